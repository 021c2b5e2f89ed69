// A fresh system model per test: the shared settings file written beforehand, the singletons
// deleted afterwards, and fakes of the parts built on top of the root.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/appfolders.h"
#include "model/device.h"
#include "model/system.h"
#include "model/systemsetup.h"
#include "model/usersetup.h"
#include "model_test_support.h"
#include "view/tnxview.h"

namespace model_test {

using namespace Qt::StringLiterals;

// A device whose manager flags, input aspects and connection a test chooses.
class TestDevice : public CModelDevice {
public:
    using CModelDevice::CModelDevice;
    bool IsManager() const override { return manager; }
    const QString& GetManagerPrefix() const override { return prefix; }
    int GetInputType(int input) const override
    {
        const auto it = aspects.find(input);
        return it == aspects.end() ? 12 : it->second;
    }
    bool IsEncoderOnly() const override { return encoderOnly; }
    void Save() override { ++saves; }
    void SetInputName(int input, const QString& name) override { inputNames[input] = name; }
    void SetInputFlags(int input, int controllerValue, bool connected) override
    {
        inputFlags[input] = {controllerValue, connected};
    }

    bool manager = false;
    QString prefix;
    std::map<int, int> aspects;
    std::map<int, QString> inputNames;
    std::map<int, std::pair<int, bool>> inputFlags;
    bool encoderOnly = false;
    int saves = 0;
};

// Creates TestDevices and answers for connections and decoders from tables.
class FakeDeviceLayer : public IDeviceLayer {
public:
    IDevice* CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                          const QString& mac, int typeCode, bool) override
    {
        auto* device = new TestDevice(store, url, identifier, name, mac, typeCode);
        created.push_back(device);
        return device;
    }
    int TypeCodeOfName(const QString& name) override
    {
        const auto it = typeNames.find(name);
        return it == typeNames.end() ? 0 : it->second;
    }
    void ForgetDevice(const QString& key) override { forgotten.push_back(key); }
    ISDKDeviceProxy* FindConnectedDevice(const QString& key) override
    {
        const auto it = connections.find(key);
        return it == connections.end() ? nullptr : it->second;
    }
    void CloseFinishedConnection(const QString& key) override { closed.push_back(key); }
    void AnnounceDevice(IDevice* device) override { announced.push_back(device->GetKey()); }
    ISDKVideoOutput* FindWallOutput(const QString& device, int number) override
    {
        const auto it = outputs.find({device, number});
        return it == outputs.end() ? nullptr : it->second;
    }
    bool OutputAcceptsCamera(ISDKVideoOutput*, const CameraId& camera) override
    {
        return !refusedCameras.count(camera.DeviceText());
    }
    bool OutputAcceptsLayout(ISDKVideoOutput*, int layout) override { return !refusedLayouts.count(layout); }

    std::vector<TestDevice*> created;
    std::map<QString, int> typeNames;
    std::vector<QString> forgotten;
    std::vector<QString> closed;
    std::vector<QString> announced;
    std::map<QString, ISDKDeviceProxy*> connections;
    std::map<std::pair<QString, int>, ISDKVideoOutput*> outputs;
    std::set<QString> refusedCameras;
    std::set<int> refusedLayouts;
};

// Opaque handles for the pointers the model only passes on.
template <class T> T* Handle(std::uintptr_t n)
{
    return reinterpret_cast<T*>(n * 16);
}

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_ = fs::path(GetAttributeStorePath().toStdString());
        WriteSettings(settings_, "[SystemApplication]\nVersion=1.7.2\n");
        SetDeviceLayer(&layer_);
    }
    void TearDown() override
    {
        DestroySystemSetup();
        SetDeviceLayer(nullptr);
        g_bNoWrite = false;
    }
    CSystemSetup& System() { return *GetSystemSetupObject(); }
    IDevice* Add(const char* url, const char* id = "", const char* mac = "", int type = 0)
    {
        return System().AddDevice(CUri(QString::fromUtf8(url)), QString::fromUtf8(id), QStringLiteral("name"),
                                  QString::fromUtf8(mac), type);
    }
    TestDevice* Test(IDevice* device) { return dynamic_cast<TestDevice*>(device); }

    fs::path settings_;
    FakeDeviceLayer layer_;
};

} // namespace model_test
