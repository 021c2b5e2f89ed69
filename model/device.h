// The model's devices as the system model sees them, and what the model asks of the device
// layer built on top of it (device records, the type catalogue, connected devices, decoders).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <utility>

#include <QString>

#include "model/systemobject.h"
#include "model/uri.h"

struct ISite;
class CVisibleItem;
struct ISDKDeviceProxy;
struct ISDKVideoOutput;
class CameraId;

// Item kinds of devices and of the model's item sets.
enum ItemKind : int { kItemContact = 0, kItemRelay = 1, kItemVideoInput = 2 };

// Type-code families.
bool IsRecorderFamilyType(int typeCode); // 1536 to 1541
bool IsRecordingServerType(int typeCode); // 768 or 769
bool IsRecordingManagerType(int typeCode); // 248, 249 or 252
bool IsPrimaryRecorderType(int typeCode); // 0x600 or 0x601
bool IsIpDeviceType(int typeCode); // 1 to 254, 258 to 527, and 784
bool IsDewarpingType(int typeCode); // 0x85 or 0x86

// What the model keeps with every device, whichever layer made the device record: its place in
// the group trees, its items (owned by the item sets), the filter's match flag and the values
// the recording manager and the recorder deliver.
struct DeviceModelLinks {
    // Levels separated by '|'; at most 256 characters are used.
    QString groupPath;
    // Written by the filter's worker while the UI thread reads it.
    std::atomic<bool> matches{true};
    // Attribute name (lower case) to value, which the tree filter tests.
    std::map<QString, QString> attributes;
    // The names of the device's contacts and relays by number, from the device's catalogue.
    std::array<std::map<int, QString>, 3> itemNames;
    // The device's items by kind and number.
    std::array<std::map<int, CVisibleItem*>, 3> items;
    // Camera number to its configured flag, as the recording manager reported it.
    std::map<int, bool> cameras;
    // Camera number to its controller's model and configuration text.
    std::map<int, std::pair<QString, QString>> controllers;
    // Video input number to its connected flag, as the recorder reported it.
    std::map<int, bool> connected;
    // Video inputs the device offers beyond its own count.
    int reservedInputs = 0;
    // A value the device layer keeps with the device.
    int tag = 0;
};

struct CParsedFilter;

// A device of the model. The system root owns it and deletes it through ISystemObject.
struct IDevice : public virtual ISystemObject {
    IDevice() = default;
    IDevice(const IDevice&) = delete;
    IDevice& operator=(const IDevice&) = delete;

    virtual const QString& GetIdentifier() const = 0;
    // The object path: scheme and authority of the URL.
    const QString& GetKey() const { return GetPath(); }
    virtual const CUri& GetAddressRecord() const = 0;
    virtual QString GetConnectionUrl() const = 0;
    virtual const QString& GetMacAddress() const = 0;
    virtual int GetTypeCode() const = 0;
    // The key of the device through which this one is reached; empty when none.
    virtual void SetManagingDevice(const QString& key) = 0;
    virtual const QString& GetManagingDeviceKey() const = 0;
    bool HasManagingDevice() const { return !GetManagingDeviceKey().isEmpty(); }
    virtual bool IsManager() const = 0;
    virtual const QString& GetManagerPrefix() const = 0;
    // The key the device had in the user profiles of older settings (its MAC address for most
    // devices).
    virtual QString GetLegacyKey() const = 0;
    virtual int GetItemCount(int kind) const = 0;
    virtual int GetContactCount() const = 0;
    virtual int GetRelayCount() const = 0;
    virtual void SetInputNumber(int input, int value) = 0;
    virtual void SetPreferredStream(int input, int stream) = 0;
    virtual int GetPreferredStream(int input) const = 0;
    // The aspect code kept for an input; 12 when none.
    virtual int GetInputType(int input) const = 0;
    // Keeps the aspect code a camera's video reported for an input; records that keep none
    // ignore it.
    virtual void SetInputType(int /*input*/, int /*code*/) {}
    // The name of a video input as the device reports it, and its controller value and
    // connected flag; records that keep none ignore them.
    virtual void SetInputName(int /*input*/, const QString& /*name*/) {}
    virtual void SetInputFlags(int /*input*/, int /*controllerValue*/, bool /*connected*/) {}
    // The family the device layer marks as encoder-only.
    virtual bool IsEncoderOnly() const = 0;
    // A recorder, or a device without video inputs of its own.
    virtual bool IsRecorderOrWithoutInputs() const = 0;
    virtual bool GetMarker() const = 0;
    virtual void SetMarker(bool on) = 0;
    // The site is not owned.
    virtual void SetSite(ISite* site) = 0;
    virtual ISite* GetSite() const = 0;
    bool HasSite() const { return GetSite() != nullptr; }
    void ClearSite() { SetSite(nullptr); }
    // The device through which this one is reached (a transcoder whose track search revealed
    // it); not owned, null when the device is reached directly.
    virtual void SetParent(IDevice* parent) { m_pParent = parent; }
    virtual IDevice* GetParent() const { return m_pParent; }
    bool HasParent() const { return GetParent() != nullptr; }

    DeviceModelLinks& Links() { return m_links; }
    const DeviceModelLinks& Links() const { return m_links; }
    QString GetGroupPath() const { return m_links.groupPath.left(256); }
    void SetGroupPath(const QString& path) { m_links.groupPath = path; }
    int GetTag() const { return m_links.tag; }
    void SetTag(int value) { m_links.tag = value; }
    const std::map<QString, QString>& GetAttributes() const { return m_links.attributes; }
    void SetAttributes(const std::map<QString, QString>& attributes)
    {
        if (&attributes != &m_links.attributes)
            m_links.attributes = attributes;
    }
    bool IsFilterMatch() const { return m_links.matches.load(std::memory_order_relaxed); }
    void SetFilterMatch() { m_links.matches.store(true, std::memory_order_relaxed); }
    // The tree filter on the device: its attributes and its placed video inputs' names; a
    // matching device marks its site.
    void ApplyFilter(const CParsedFilter& filter);
    // The number of video inputs the model lists for the device.
    int GetVideoInputCount() const { return std::max(GetItemCount(2), m_links.reservedInputs); }

private:
    DeviceModelLinks m_links;
    IDevice* m_pParent = nullptr;
};

// True when the lower-cased scheme of the device's URL is "http" or "https".
bool IsHttpDevice(const IDevice& device);

// The device record the model keeps while no device layer supplies its own: identity, links and
// the per-input values the model sets. It stores nothing of its own in the settings file.
class CModelDevice : public CSystemObject, public IDevice {
public:
    CModelDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                 const QString& mac, int typeCode);
    ~CModelDevice() override = default;

    void Save() override {}

    const QString& GetIdentifier() const override { return m_strIdentifier; }
    const CUri& GetAddressRecord() const override { return m_url; }
    QString GetConnectionUrl() const override { return m_url.ToString(); }
    const QString& GetMacAddress() const override { return m_strMac; }
    int GetTypeCode() const override { return m_nTypeCode; }
    void SetManagingDevice(const QString& key) override { m_strManagingDevice = key; }
    const QString& GetManagingDeviceKey() const override { return m_strManagingDevice; }
    bool IsManager() const override { return false; }
    const QString& GetManagerPrefix() const override { return m_strManagerPrefix; }
    QString GetLegacyKey() const override { return m_strMac; }
    int GetItemCount(int kind) const override;
    int GetContactCount() const override { return m_nCounts[kItemContact]; }
    int GetRelayCount() const override { return m_nCounts[kItemRelay]; }
    void SetInputNumber(int, int) override {}
    void SetPreferredStream(int input, int stream) override;
    int GetPreferredStream(int input) const override;
    int GetInputType(int) const override { return 12; }
    bool IsEncoderOnly() const override { return false; }
    bool IsRecorderOrWithoutInputs() const override;
    bool GetMarker() const override { return m_bMarker; }
    void SetMarker(bool on) override { m_bMarker = on; }
    void SetSite(ISite* site) override { m_pSite = site; }
    ISite* GetSite() const override { return m_pSite; }

    // The numbers of items of a kind the device offers.
    void SetItemCount(int kind, int count);

private:
    CUri m_url;
    QString m_strIdentifier;
    QString m_strMac;
    int m_nTypeCode;
    QString m_strManagingDevice;
    QString m_strManagerPrefix;
    int m_nCounts[3] = {0, 0, 0};
    std::map<int, int> m_preferredStreams;
    bool m_bMarker = false;
    ISite* m_pSite = nullptr;
};

// What the model asks of the device layer. The device layer installs its implementation at
// start-up; without one the model keeps CModelDevice records and knows no connection.
struct IDeviceLayer {
    virtual ~IDeviceLayer() = default;
    // The layer's record of a new device (owned by the system root); null leaves it to the model.
    virtual IDevice* CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier,
                                  const QString& name, const QString& mac, int typeCode, bool upgrade) = 0;
    // The catalogue's type code of a model name; a name it lacks is registered with code 0.
    virtual int TypeCodeOfName(const QString& name) = 0;
    // The device manager forgets a removed device.
    virtual void ForgetDevice(const QString& key) = 0;
    // The connected device of a model device, or null.
    virtual ISDKDeviceProxy* FindConnectedDevice(const QString& key) = 0;
    // Closes the connected device of the key when it is marked to be closed (state 7).
    virtual void CloseFinishedConnection(const QString& key) = 0;
    // A device the model added on a recording manager's word: the device manager keeps a
    // connected-device object for it, not yet connected.
    virtual void AnnounceDevice(IDevice* /*device*/) {}
    // The output with the number on the decoder the MAC address names; null when none.
    virtual ISDKVideoOutput* FindWallOutput(const QString& mac, int number) = 0;
    // The camera source's refusal tests and the decoder's stream test.
    virtual bool OutputAcceptsCamera(ISDKVideoOutput* output, const CameraId& camera) = 0;
    virtual bool OutputAcceptsLayout(ISDKVideoOutput* output, int layout) = 0;
};

void SetDeviceLayer(IDeviceLayer* layer);
IDeviceLayer* GetDeviceLayer();
