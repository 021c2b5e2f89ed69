// The device resolver: idle without a finder; with one, the devices it reports bring the model
// devices of the same MAC address in line and teach the catalogue their names.
#include <gtest/gtest.h>

#include "model/device.h"
#include "sdk_fakes.h"
#include "sdkaccess/devicerecord.h"
#include "sdkaccess/deviceresolver.h"
#include "sdkaccess/devicetypes.h"

namespace {

class InfoEx final : public vt::UnknownImpl<TNX::IDeviceInfoEx> {
public:
    VARIANT_BOOL flag = VARIANT_FALSE;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_SerialNumber(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_HardwareVersion(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_InfoFlag(VARIANT_BOOL* v) override
    {
        *v = flag;
        return S_OK;
    }
};

class Info final : public vt::UnknownImpl<TNX::IDeviceInfo> {
public:
    QString name, url, ip, mac, description;
    LONG type = 0, subType = 0;
    HRESULT failing = S_OK; // every getter answers this when it fails
    CComPtr<InfoEx> more;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && riid == vt::uuidof<TNX::IDeviceInfoEx>() && more)
            return more->QueryInterface(riid, ppv);
        return vt::UnknownImpl<TNX::IDeviceInfo>::QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Give(const QString& s, BSTR* out)
    {
        if (FAILED(failing))
            return failing;
        *out = vt::ToBstr(s);
        return S_OK;
    }
    HRESULT get_Name(BSTR* v) override { return Give(name, v); }
    HRESULT get_IPAddress(BSTR* v) override { return Give(ip, v); }
    HRESULT get_MacAddress(BSTR* v) override { return Give(mac, v); }
    HRESULT get_URL(BSTR* v) override { return Give(url, v); }
    HRESULT get_ProgID(BSTR* v) override { return Give(QString(), v); }
    HRESULT get_Type(LONG* v) override
    {
        *v = type;
        return failing;
    }
    HRESULT get_SubType(LONG* v) override
    {
        *v = subType;
        return failing;
    }
    HRESULT get_Description(BSTR* v) override { return Give(description, v); }
    HRESULT get_Audio(VARIANT_BOOL*) override { return E_NOTIMPL; }
};

class Finder final : public vt::RefCountedObject<vt::InterfaceMap<TNX::IDeviceFinder, IConnectionPointContainer>,
                                                 TNX::IDeviceFinder, vt::ConnectionPointContainerImpl> {
public:
    Finder() { AddConnectionPoint(events); }
    int starts = 0, stops = 0;
    HRESULT startResult = S_OK;
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::IDeviceFinder*>(this),
                                          vt::uuidof<TNX::_IDeviceFinderEvents>()};
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Start(LONG) override
    {
        ++starts;
        return startResult;
    }
    HRESULT Stop() override
    {
        ++stops;
        return S_OK;
    }
};

class Record final : public CModelDevice, public IDeviceRecord {
public:
    Record(int type, int subType)
        : CModelDevice(nullptr, CUri(QStringLiteral("http://h")), QString(), QString(), QStringLiteral("00:aa"), type),
          m_type(type), m_subType(subType)
    {
    }
    int GetTypeCode() const override { return m_type; }
    int GetSubType() const override { return m_subType; }
    void SetType(int code) override
    {
        if (code != 0)
            m_type = code;
    }
    void SetSubType(int code) override
    {
        if (code != 0)
            m_subType = code;
    }
    void SetDeviceInfoFlag(bool on) override { flag = on; }
    bool flag = false;

private:
    int m_type;
    int m_subType;
};

struct Changes : IDeviceResolverEvents {
    std::vector<IDevice*> changed;
    void OnDeviceChanged(IDevice* d) override { changed.push_back(d); }
};

class Resolving : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeviceTypeCatalogueForTesting();
        info.Attach(new Info);
        info->mac = QStringLiteral("00:AA");
        info->url = QStringLiteral("http://u:w@cam.local:80");
        finder.Attach(new Finder);
        resolver = std::make_unique<CDeviceResolver>(
            [this](const QString& mac) {
                macs.push_back(mac);
                std::vector<IDevice*> out;
                for (Record* r : devices)
                    out.push_back(r);
                return out;
            },
            finder);
        resolver->AttachObserver(&changes);
    }
    void TearDown() override
    {
        resolver.reset();
        ResetDeviceTypeCatalogueForTesting();
    }
    void Report()
    {
        vt::FireDispatchEvent(finder->events, TNX::_IDeviceFinderEvents::Dispid::DeviceDetected,
                              {CComVariant(static_cast<IDispatch*>(info.p))});
    }

    CComPtr<Info> info;
    CComPtr<Finder> finder;
    std::vector<Record*> devices;
    std::vector<QString> macs;
    Changes changes;
    std::unique_ptr<CDeviceResolver> resolver;
};

TEST(DeviceInformation, CopiesTheFieldsWithTheHostAsAddressAndALowerCaseMac)
{
    CComPtr<Info> info;
    info.Attach(new Info);
    info->name = QStringLiteral("Cam");
    info->url = QStringLiteral("http://u:w@cam.local:8080");
    info->ip = QStringLiteral("10.0.0.9");
    info->mac = QStringLiteral("00:1B:AA");
    info->description = QStringLiteral("Model X");
    info->type = 35;
    info->subType = 2;
    info->more.Attach(new InfoEx);
    info->more->flag = VARIANT_TRUE;
    const CDeviceInfo copy(static_cast<TNX::IDeviceInfo*>(info.p));
    EXPECT_EQ(copy.m_strName, QStringLiteral("Cam"));
    EXPECT_EQ(copy.m_strAddress, QStringLiteral("cam.local:8080"));
    EXPECT_EQ(copy.m_strMacAddress, QStringLiteral("00:1b:aa"));
    EXPECT_EQ(copy.m_strDescription, QStringLiteral("Model X"));
    EXPECT_EQ(copy.m_nType, 35);
    EXPECT_EQ(copy.m_nSubType, 2);
    EXPECT_TRUE(copy.m_bInfoFlag);

    info->url.clear();
    EXPECT_EQ(CDeviceInfo(static_cast<TNX::IDeviceInfo*>(info.p)).m_strAddress, QStringLiteral("10.0.0.9"));
    info->failing = E_FAIL;
    const CDeviceInfo empty(static_cast<TNX::IDeviceInfo*>(info.p));
    EXPECT_TRUE(empty.m_strName.isEmpty());
    EXPECT_EQ(empty.m_nType, 0);
}

TEST(DeviceResolverIdle, WithoutAFinderStartAndStopDoNothing)
{
    int asked = 0;
    CDeviceResolver resolver([&](const QString&) {
        ++asked;
        return std::vector<IDevice*>();
    });
    resolver.Start();
    resolver.Stop();
    resolver.Stop();
    EXPECT_EQ(asked, 0);
}

TEST_F(Resolving, StartsAndStopsTheFinder)
{
    resolver->Start();
    EXPECT_EQ(finder->starts, 1);
    finder->startResult = E_FAIL;
    resolver->Start();
    resolver->Stop();
    EXPECT_EQ(finder->stops, 1);
}

TEST_F(Resolving, AMatchedDeviceTakesTypeAndSubtypeAndItsObserversHear)
{
    Record device(35, 1);
    devices = {&device};
    info->type = 5000;
    info->subType = 4;
    info->description = QStringLiteral("Field model");
    Report();
    EXPECT_EQ(macs, std::vector<QString>{QStringLiteral("00:aa")});
    EXPECT_EQ(device.GetTypeCode(), 5000);
    EXPECT_EQ(device.GetSubType(), 4);
    EXPECT_EQ(changes.changed, std::vector<IDevice*>{&device});
    // The catalogue learned the reported model name for the new code.
    EXPECT_EQ(GetDeviceTypeName(5000), QStringLiteral("Field model"));
}

TEST_F(Resolving, ARecordingManagerAndAGatewayReportedAs0xFCKeepTheirTypes)
{
    Record manager(252, 0), gateway(0x310, 0);
    devices = {&manager, &gateway};
    info->type = 0xFC;
    info->subType = 3;
    Report();
    EXPECT_EQ(manager.GetTypeCode(), 252);
    EXPECT_EQ(gateway.GetTypeCode(), 0x310);
    EXPECT_EQ(gateway.GetSubType(), 3);
    EXPECT_EQ(changes.changed.size(), 2u); // the subtypes changed
}

TEST_F(Resolving, TheInformationFlagAloneNotifiesNobodyAndNoMatchChangesNothing)
{
    Record device(35, 1);
    devices = {&device};
    info->type = 35;
    info->subType = 1;
    info->more.Attach(new InfoEx);
    info->more->flag = VARIANT_TRUE;
    Report();
    EXPECT_TRUE(device.flag);
    EXPECT_TRUE(changes.changed.empty());

    devices.clear();
    info->type = 40;
    Report();
    EXPECT_TRUE(changes.changed.empty());
}

TEST_F(Resolving, AnInformationWhoseQueriesFailStillCountsAsAChange)
{
    Record device(35, 1);
    devices = {&device};
    info->failing = E_FAIL;
    Report();
    EXPECT_EQ(device.GetTypeCode(), 35); // 0 is ignored
    EXPECT_EQ(changes.changed.size(), 1u);
}

} // namespace
