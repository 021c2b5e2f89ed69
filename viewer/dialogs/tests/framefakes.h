// Stand-ins for what the frame information record reads: the still of a tile's control with
// its frame information, each member answering a set value or a set failure, and a model whose
// devices, cameras and tracks a test fills in.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QImage>

#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "platform/ui/picture.h"
#include "tarnix/cameo.h"
#include "testsupport/cameostub.h"
#include "testsupport/sdkfakes.h"
#include "viewer/dialogs/frameinfo.h"

namespace framefake {

// Which member fails (E_FAIL) instead of answering.
enum Member : int {
    kTimeZoneOffset,
    kAuthenticationStatus,
    kDeviceName,
    kMacAddress,
    kCameraName,
    kTime,
    kUniqueID,
    kCompressionRatio,
    kCoding,
    kFlags,
    // The image itself answers for these two in its resolution getters; the members above are read
    // through the frame information object.
    kWidth,
    kHeight
};

// What the fake still and its frame information answer, preset to a frame where every call
// succeeds. An unset optional string means the call succeeds with a null string, which is
// different from a member listed in failing. The fakes copy the whole struct, so a change made
// after an image is built needs a new image.
struct Facts {
    LONG timeZoneOffset = 0;
    // The record tests read 2 as authentic, 1 as not authentic and 0 as unknown.
    LONG authenticity = 2;
    std::optional<QString> deviceName = QStringLiteral("Recorder A");
    std::optional<QString> macAddress = QStringLiteral("00:1a:2b:3c:4d:5e");
    std::optional<QString> cameraName = QStringLiteral("Entrance");
    // A DATE counts days, so the fraction .573 is 13:45:07.
    DATE time = 45296.573;
    std::optional<QString> uniqueId = QStringLiteral("UID-7");
    double compressionRatio = 0.05;
    LONG coding = 5;
    ULONG flags = 0;
    LONG width = 704;
    LONG height = 576;
    // Holds Member values; several members can fail at once, and an empty set lets every call
    // succeed.
    std::set<int> failing;
};

// Detach hands the new string to the caller, who must free it. An unset value still returns S_OK,
// so the reader has to cope with a null string after a successful call.
inline HRESULT Text(const std::optional<QString>& value, BSTR* out)
{
    *out = value ? CComBSTR(*value).Detach() : nullptr;
    return S_OK;
}

// Strings and numbers fail in different ways here: a failing string getter returns E_FAIL and
// leaves the out pointer as it was, while a failing number getter goes through Answer and writes a
// value first.
class FakeFrameInformation final : public vt::UnknownImpl<TNX::IFrameInformation> {
public:
    explicit FakeFrameInformation(const Facts& facts) : f(facts) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_TimeZoneOffset(LONG* p) override { return Answer(kTimeZoneOffset, p, f.timeZoneOffset); }
    HRESULT get_AuthenticationStatus(LONG* p) override { return Answer(kAuthenticationStatus, p, f.authenticity); }
    HRESULT get_DeviceName(BSTR* p) override { return Fails(kDeviceName) ? E_FAIL : Text(f.deviceName, p); }
    HRESULT get_MacAddress(BSTR* p) override { return Fails(kMacAddress) ? E_FAIL : Text(f.macAddress, p); }
    HRESULT get_CameraName(BSTR* p) override { return Fails(kCameraName) ? E_FAIL : Text(f.cameraName, p); }
    HRESULT get_Time(DATE* p) override { return Answer(kTime, p, f.time); }
    HRESULT get_UniqueID(BSTR* p) override { return Fails(kUniqueID) ? E_FAIL : Text(f.uniqueId, p); }
    HRESULT get_CompressionRatio(double* p) override { return Answer(kCompressionRatio, p, f.compressionRatio); }
    HRESULT get_Coding(LONG* p) override { return Answer(kCoding, p, f.coding); }
    HRESULT get_Flags(ULONG* p) override { return Answer(kFlags, p, f.flags); }

private:
    bool Fails(int member) const { return f.failing.count(member) != 0; }
    // T is deduced from both the out pointer and the value, so the field in Facts must have
    // exactly the type of the interface's out parameter. The 77 makes a reader that ignores the
    // HRESULT show a wrong value instead of passing by luck.
    template <class T> HRESULT Answer(int member, T* out, T value)
    {
        // A failing member writes garbage, as a careless server might.
        *out = Fails(member) ? static_cast<T>(77) : value;
        return Fails(member) ? E_FAIL : S_OK;
    }
    Facts f;
};

// The still: its picture (a plain colour of the set size unless a picture is given) and,
// unless withInfo is off, its frame information.
class FakeCameoImage final : public vt::UnknownImpl<TNX::ICameoImage> {
public:
    // With withInfo off, get_FrameInformation still succeeds but gives null; picture and
    // resolution go on answering.
    explicit FakeCameoImage(const Facts& facts, bool withInfo = true) : f(facts), info(withInfo) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Picture(IPictureDisp** pp) override
    {
        *pp = nullptr;
        // A picture set by the test wins, and its size may differ from the width and height in the
        // facts. That lets a test tell which of the two sources a size was read from.
        QImage still = picture;
        if (still.isNull()) {
            still = QImage(f.width, f.height, QImage::Format_RGB32);
            still.fill(Qt::darkGreen);
        }
        return vt::ui::CreatePictureFromImage(still, vt::uuidof<IPictureDisp>(), reinterpret_cast<void**>(pp));
    }
    // Each call makes a new object, whose first reference passes to the caller.
    HRESULT get_FrameInformation(TNX::IFrameInformation** pp) override
    {
        *pp = info ? new FakeFrameInformation(f) : nullptr;
        return S_OK;
    }
    // A failing resolution getter writes 0, not the 77 of the frame information, and the image
    // size case for a failing width expects that 0 in its text.
    HRESULT get_VideoResolutionHeight(LONG* p) override
    {
        *p = f.failing.count(kHeight) ? 0 : f.height;
        return f.failing.count(kHeight) ? E_FAIL : S_OK;
    }
    HRESULT get_VideoResolutionWidth(LONG* p) override
    {
        *p = f.failing.count(kWidth) ? 0 : f.width;
        return f.failing.count(kWidth) ? E_FAIL : S_OK;
    }
    QImage picture;

private:
    Facts f;
    bool info;
};

// Attach takes over the reference the new object starts with; a plain assignment would add a
// second one and the image would never be freed.
inline CComPtr<TNX::ICameoImage> Image(const Facts& facts, bool withInfo = true)
{
    CComPtr<TNX::ICameoImage> out;
    out.Attach(new FakeCameoImage(facts, withInfo));
    return out;
}

// A tile's video control whose still is the image made from the facts (none without facts),
// taken by PrepareImage as the real control does.
class FakeCameo final : public vt::testing::CameoStub {
public:
    // Read only by PrepareImage, so a change here shows in get_Image after the next PrepareImage
    // and not before.
    std::optional<Facts> facts;
    QImage picture;
    std::vector<LONG> prepared;
    HRESULT PrepareImage(LONG flags) override
    {
        prepared.push_back(flags);
        // The old still goes first, so without facts the control ends up with no image rather than
        // a stale one.
        still.Release();
        if (facts) {
            auto* image = new FakeCameoImage(*facts);
            image->picture = picture;
            still.Attach(image);
        }
        return S_OK;
    }
    HRESULT get_Image(TNX::ICameoImage** pp) override
    {
        *pp = still;
        // The caller receives its own reference beside the one kept in still. Before the first
        // PrepareImage the answer is null with S_OK.
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }

private:
    CComPtr<TNX::ICameoImage> still;
};

// A model a test fills in; what is not entered is not there.
struct FakeSources final : IFrameInfoSources {
    // Live cameras by their full ID; the two device maps below are keyed by text.
    std::map<CameraId, Camera> cameras;
    std::map<QString, Device> connected;
    std::map<QString, Device> modelDevices;
    // Media databases by device text, each with its tracks: number -> (name, device address,
    // camera input).
    struct Track {
        QString name;
        QString deviceAddress;
        int input = 0;
    };
    // The key alone makes a database exist: an entry with an empty track map still counts as one
    // for HasMediaDatabase.
    std::map<QString, std::map<ULONG, Track>> databases;
    bool showDeviceTime = false;

    std::optional<Camera> FindCamera(const CameraId& camera) override
    {
        auto it = cameras.find(camera);
        return it == cameras.end() ? std::nullopt : std::optional<Camera>(it->second);
    }
    std::optional<Device> FindConnectedDevice(const QString& device) override { return Find(connected, device); }
    std::optional<Device> FindModelDevice(const QString& key) override { return Find(modelDevices, key); }
    QString ModelDeviceInputName(const QString& key, int input) override
    {
        // The count check comes first because operator[] would otherwise add an empty device for
        // an unknown key. A device named Encoder and input 2 give "Encoder input 2"; an unknown
        // key gives an empty string.
        return modelDevices.count(key) ? QStringLiteral("%1 input %2").arg(modelDevices[key].name).arg(input)
                                       : QString();
    }
    bool HasMediaDatabase(const CameraId& camera) override { return databases.count(camera.DeviceText()) != 0; }
    std::vector<ULONG> CameraTracks(const CameraId& camera) override
    {
        // The numbers come out ascending, since the map is ordered by track number.
        std::vector<ULONG> out;
        for (const auto& [number, track] : Tracks(camera))
            out.push_back(number);
        return out;
    }
    // An unknown database or track falls back to a default Track, so the name and address are
    // empty and the input is 0.
    QString TrackName(const CameraId& camera, ULONG track) override { return TrackOf(camera, track).name; }
    QString TrackDeviceAddress(const CameraId& camera, ULONG track) override
    {
        return TrackOf(camera, track).deviceAddress;
    }
    int TrackCameraInput(const CameraId& camera, ULONG track) override { return TrackOf(camera, track).input; }
    bool ShowDeviceTime() override { return showDeviceTime; }

private:
    static std::optional<Device> Find(const std::map<QString, Device>& in, const QString& key)
    {
        auto it = in.find(key);
        return it == in.end() ? std::nullopt : std::optional<Device>(it->second);
    }
    std::map<ULONG, Track> Tracks(const CameraId& camera) const
    {
        auto it = databases.find(camera.DeviceText());
        return it == databases.end() ? std::map<ULONG, Track>() : it->second;
    }
    Track TrackOf(const CameraId& camera, ULONG track) const
    {
        // Tracks returns a copy, so it is held in a local that lives as long as the iterator into
        // it.
        const std::map<ULONG, Track> tracks = Tracks(camera);
        auto it = tracks.find(track);
        return it == tracks.end() ? Track() : it->second;
    }
};

} // namespace framefake
