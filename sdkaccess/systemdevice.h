// The device layer's persistent record of one device of the installation: identity as the
// device reports it, names of its inputs, contacts and relays, per-input settings, panoramic
// views, and the texts with which the connected-device layer reaches the device.
//
// Passwords stay in the URL record's own field: the object path and every stored or traced
// text are built without them. GetConnString is the one text that carries a password, and only
// the SDK's connector receives it.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QString>

#include "model/device.h"
#include "model/systemobject.h"
#include "model/uri.h"
#include "sdkaccess/devicerecord.h"

// Item kinds: 0 alarm contacts, 1 relay outputs, 2 video inputs.
inline constexpr int kKindContact = 0;
inline constexpr int kKindRelay = 1;
inline constexpr int kKindVideoInput = 2;

struct DewarpedView {
    double x = 0.0;
    double y = 0.0;
    double z = 1.0;
    bool operator==(const DewarpedView&) const = default;
};
// "{x,y,z}" with two decimals, always with a decimal point whatever the process's locale.
QString FormatDewarpedView(const DewarpedView& view);
// False (view unchanged) unless three numbers follow "{", separated by ",".
bool ParseDewarpedView(const QString& text, DewarpedView& view);

// Family tests by type code t and subtype s.
namespace devicefamily {
bool IsTavikA(int t);
bool IsTavikB(int t);
bool IsTavikE(int t);
bool IsTavikRecorder(int t);
bool IsKelta(int t);
bool IsFenwo(int t);
bool IsIntermediateDevice(int t);
bool IsSorv(int t);
bool IsType784(int t);
bool IsType251(int t);
bool IsSorvOrIntermediate(int t);
bool IsDecoder(int t, int s);
bool IsWallDecoder(int t);
bool IsPanoramic(int t);
} // namespace devicefamily

// The daily token of live URLs: 32 upper-case hexadecimal digits of the MD5 digest of the
// date (year as two bytes, high first, month, day) followed by the 9-byte shared value. Empty
// when the shared value is not exactly 9 bytes.
QString ConnectionToken(const QDate& date, const QByteArray& sharedValue);
// The shared value comes from configuration: the environment variable
// "VANTREL_LIVE_TOKEN_SECRET" (18 hexadecimal digits) unless the program sets it here. Without
// one no token is made and live URLs go without it.
void SetConnectionTokenSecret(const QByteArray& sharedValue);
QByteArray GetConnectionTokenSecret();
// The system-wide device password text (the system root's); empty when none.
void SetSystemPasswordProvider(std::function<QString()> provider);

struct SoftwareVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
};

class CSystemDevice : public CSystemObject, public IDevice, public IDeviceRecord {
public:
    // migrate: the stored values come from the legacy section named by the MAC address.
    CSystemDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                  const QString& mac, int typeCode, bool migrate = false);
    ~CSystemDevice() override = default;

    // ---- ISystemObject
    void Save() override;

    // ---- IDevice of the model
    const QString& GetIdentifier() const override { return m_strIdentifier; }
    const CUri& GetAddressRecord() const override { return m_url; }
    // The connection URL without its password.
    QString GetConnectionUrl() const override { return m_url.ToRedactedString(); }
    const QString& GetMacAddress() const override { return m_strMac; }
    int GetTypeCode() const override { return m_nType; }
    void SetManagingDevice(const QString& key) override { m_strManagingDevice = key; }
    const QString& GetManagingDeviceKey() const override { return m_strManagingDevice; }
    bool IsManager() const override { return false; }
    const QString& GetManagerPrefix() const override { return m_strManagerPrefix; }
    QString GetLegacyKey() const override { return GetProfileKey(); }
    int GetItemCount(int kind) const override;
    int GetContactCount() const override { return GetItemCount(kKindContact); }
    int GetRelayCount() const override { return GetItemCount(kKindRelay); }
    void SetInputNumber(int input, int value) override { m_inputValues[input] = value; }
    // The value SetInputNumber stored for the video input; 0 when none.
    int GetVideoInputValue(int input) const
    {
        const auto it = m_inputValues.find(input);
        return it == m_inputValues.end() ? 0 : it->second;
    }
    void SetPreferredStream(int input, int stream) override { SetLiveStream(input, stream); }
    int GetPreferredStream(int input) const override { return GetLiveStream(input); }
    int GetInputType(int input) const override;
    void SetInputType(int input, int code) override { m_inputKinds[input] = code; }
    void SetInputName(int input, const QString& name) override { SetItemName(kKindVideoInput, input, name); }
    void SetInputFlags(int input, int controllerValue, bool connected) override
    {
        m_controllerValues[input] = controllerValue;
        SetVideoInputConnected(input, connected);
    }
    bool IsEncoderOnly() const override { return false; }
    bool IsRecorderOrWithoutInputs() const override { return HasNoOwnCameras(); }
    bool GetMarker() const override { return m_bMarker; }
    void SetMarker(bool on) override { m_bMarker = on; }
    void SetSite(ISite* site) override { m_pSite = site; }
    ISite* GetSite() const override { return m_pSite; }

    // ---- IDeviceRecord
    int GetSubType() const override { return m_nSubType; }
    void SetType(int code) override;
    void SetSubType(int code) override;
    void SetDeviceInfoFlag(bool on) override { m_bDeviceInfoFlag = on; }

    // ---- the record's own operations
    bool GetDeviceInfoFlag() const { return m_bDeviceInfoFlag; }
    const QString& GetAddress() const { return m_url.m_strAuthority; }
    void SetAddress(const QString& host) { m_url.SetHost(host); }
    const QString& GetUserName() const { return m_url.m_strUser; }
    const QString& GetPassword() const { return m_url.m_strPassword; }
    quint16 GetHttpPort() const { return m_nHttpPort; }
    void SetHttpPort(quint16 port) { m_nHttpPort = port; }
    // Asks the device over the remote-control protocol for its HTTP port; a device that does
    // not answer keeps the port it had (traced).
    void SyncHttpPort();

    // What the current user may do with video input n; nothing without a current user.
    bool MayPositionVideoInput(int n) const;
    bool MayControlVideoInput(int n) const;
    // A controller is configured for input n, or the connected input says it can be moved.
    bool IsVideoInputControllable(int n) const;
    // The connected flag of input n; true while none is stored.
    bool IsVideoInputConnected(int n) const;
    void SetVideoInputConnected(int n, bool connected) { Links().connected[n] = connected; }
    // (number, value) records: an input without a stored flag takes value != 0; from the last
    // record to the first, so the last record of a number decides.
    void SetVideoInputsConnected(const std::vector<std::pair<int, int>>& records);
    int GetControllerValue(int n) const
    {
        const auto it = m_controllerValues.find(n);
        return it == m_controllerValues.end() ? 0 : it->second;
    }

    // The number of items of a kind the device has (the model's item vectors).
    void SetItemCount(int kind, int count);
    // Items above count are no longer offered by the device; the vector keeps its length.
    void RefreshItemsFrom(int kind, int count);
    int GetAvailableItemCount(int kind) const;
    // Name of item n: the stored name, else "authority/n" (relays and contacts ignore stored
    // names of absent items as the model has them).
    QString GetItemName(int kind, int n) const;
    void SetItemName(int kind, int n, const QString& name);
    const std::map<int, QString>& GetItemNames(int kind) const;

    SoftwareVersion GetSoftwareVersion() const { return m_version; }
    void SetSoftwareVersion(int major, int minor, int build) { m_version = {major, minor, build}; }
    bool IsLegacyFirmware() const;

    bool GetRusqelFlag() const { return m_bRusqel; }
    void SetRusqelFlag(bool on) { m_bRusqel = on; }
    // 2 while the Rusqel flag is set.
    void SetLiveStream(int n, int stream);
    int GetLiveStream(int n) const;

    bool IsPanoramic() const { return devicefamily::IsPanoramic(m_nType); }
    DewarpedView GetDewarpedView() const { return m_dewarpedView; }
    void SetDewarpedView(const DewarpedView& view) { m_dewarpedView = view; }
    bool SetDewarpedViewAt(int n, const DewarpedView& view);
    bool GetDewarpedViewAt(int n, DewarpedView& view) const;
    void RemoveDewarpedViewAt(int n);

    void SetParent(IDevice* parent) override { m_pParent = parent; }
    IDevice* GetParent() const override { return m_pParent; }
    bool HasParent() const { return m_pParent != nullptr; }
    bool HasNoOwnCameras() const;

    // The URL the SDK's connector connects; for an encoder with inputs and no parent it ends in
    // ":ipw=" and the password (the URL's when its user is "user", else the system-wide one).
    QString GetConnString() const;
    // The live URL: the connection URL without password; for the "quarm" scheme with the site's
    // scheme spelling and "?" and the daily token when one can be made.
    QString GetLiveUrl() const;
    // The device's web address as a record (user and password in their own fields).
    CUri GetHttpUrl() const;
    QString GetProfileKey() const;

private:
    struct KindKeys {
        const char16_t* count;
        QString (*itemKey)(int);
    };
    static const KindKeys& Keys(int kind);
    void Load(bool migrate);
    // A value from the own section, else from the legacy section, where it is then deleted.
    bool ReadValue(const QString& key, QString& value, bool legacy, bool& foundInLegacy);
    bool ReadViewValue(const QString& key, DewarpedView& view, bool legacy, bool& foundInLegacy);

    CUri m_url;
    int m_nType;
    int m_nSubType = 0;
    QString m_strIdentifier;
    QString m_strMac;
    QString m_strManagingDevice;
    QString m_strManagerPrefix;
    ISite* m_pSite = nullptr;
    IDevice* m_pParent = nullptr;
    quint16 m_nHttpPort = 80;
    std::array<int, 3> m_itemCounts{0, 0, 0};
    std::array<int, 3> m_availableCounts{-1, -1, -1};
    std::array<std::map<int, QString>, 3> m_itemNames;
    std::map<int, int> m_inputValues;
    std::map<int, int> m_controllerValues;
    mutable std::map<int, int> m_inputKinds;
    std::map<int, int> m_liveStreams;
    bool m_bRusqel = false;
    bool m_bDeviceInfoFlag = false;
    bool m_bMarker = false;
    DewarpedView m_dewarpedView;
    std::map<int, DewarpedView> m_dewarpedViews;
    SoftwareVersion m_version;
};
