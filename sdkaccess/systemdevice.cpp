/*
 * Keeps one device's stored record and derives from it the texts that reach the device. The
 * constructor fills name, type, item names and panoramic views from the attribute store, and Save
 * writes them back; until then the setters for these values change memory only. Item counts are
 * not restored on loading: SetItemCount has to supply them before Save, which would otherwise
 * store 0 and make the next load delete the names. Connection text, live URL and web address are
 * built on demand from the same URL record. The token secret and the password provider are shared
 * by the whole process.
 */
#include "sdkaccess/systemdevice.h"

#include <charconv>
#include <cstdlib>

#include <QCryptographicHash>

#include "common/cameraid.h"
#include "common/trace.h"
#include "model/numberedkeys.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "outside/vorpp4/vorpclient.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/devicetypes.h"
#include "sdkaccess/facade.h"

namespace devicefamily {
bool IsTavikA(int t)
{
    return t == 0x600 || t == 0x601;
}
bool IsTavikB(int t)
{
    return t == 0x602 || t == 0x603;
}
bool IsTavikE(int t)
{
    return t == 0x604 || t == 0x605;
}
bool IsTavikRecorder(int t)
{
    return IsTavikA(t) || IsTavikB(t) || IsTavikE(t);
}
bool IsKelta(int t)
{
    return IsIpDeviceType(t);
}
bool IsFenwo(int t)
{
    return t == 0x300 || t == 0x301;
}
bool IsIntermediateDevice(int t)
{
    return t == 78 || t == 118 || t == 784;
}
bool IsSorv(int t)
{
    return IsRecordingManagerType(t);
}
bool IsType784(int t)
{
    return t == 784;
}
bool IsType251(int t)
{
    return t == 251;
}
bool IsSorvOrIntermediate(int t)
{
    return IsSorv(t) || IsIntermediateDevice(t);
}
// A subtype of 2 or 3 makes a device of whatever type a decoder; the type codes alone decide
// otherwise.
bool IsDecoder(int t, int s)
{
    return t == 3 || t == 73 || t == 19 || t == 254 || t == 84 || s == 2 || s == 3;
}
// Not a subset of IsDecoder: 144 is in this list only, so such a device passes IsDecoder only
// through its subtype.
bool IsWallDecoder(int t)
{
    return t == 73 || t == 254 || t == 144 || t == 84;
}
bool IsPanoramic(int t)
{
    return t == 133 || t == 134;
}
} // namespace devicefamily

namespace {

// The environment is read once, on first use; later changes to the variable have no effect, while
// SetConnectionTokenSecret overwrites the value through this reference.
QByteArray& TokenSecret()
{
    static QByteArray secret = [] {
        const QByteArray hex = qgetenv("VANTREL_LIVE_TOKEN_SECRET").trimmed();
        const QByteArray bytes = QByteArray::fromHex(hex);
        // fromHex skips characters that are no hexadecimal digits, so the text length is tested as
        // well: nine pairs joined by colons give 9 bytes but have 26 characters and are refused.
        // An empty result turns the tokens off.
        return hex.size() == 18 && bytes.size() == 9 ? bytes : QByteArray();
    }();
    return secret;
}

std::function<QString()>& PasswordProvider()
{
    static std::function<QString()> provider;
    return provider;
}

void AppendNumber(std::string& out, double value)
{
    // std::to_chars ignores the locale, so 1.5 becomes "1.50" everywhere and a comma in the stored
    // text can only be a separator.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    out.append(buf, r.ptr);
}

bool ReadNumber(const std::string& token, double& value)
{
    // As strtod in the C locale: leading blanks skipped, conversion ends at the first character
    // that is no part of a number.
    std::size_t at = token.find_first_not_of(" \t");
    if (at == std::string::npos)
        return false;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
    // first.
    if (token[at] == '+')
        ++at;
    const auto r = std::from_chars(token.data() + at, token.data() + token.size(), value);
    return r.ec == std::errc();
}

QString VideoInputKey(int n)
{
    return FormatVideoInputKey(n);
}
QString ContactKey(int n)
{
    return NumberedKey(u"Contact", n);
}
QString RelayKey(int n)
{
    return NumberedKey(u"RelayOutput", n);
}

QString NameKey(QString itemKey)
{
    return itemKey + QStringLiteral(".Name");
}

QString ViewKey(int n)
{
    return NumberedKey(u"DewarpedView", n);
}

// Bounds the accessors as well as the loops in Load and Save; Save touches this many keys for each
// panoramic device.
constexpr int kMaxDewarpedViews = 100;

} // namespace

QString FormatDewarpedView(const DewarpedView& view)
{
    std::string out = "{";
    AppendNumber(out, view.x);
    out += ',';
    AppendNumber(out, view.y);
    out += ',';
    AppendNumber(out, view.z);
    out += '}';
    return QString::fromStdString(out);
}

// The first two numbers end at a comma and the third takes the rest of the text. In
// "{0.00,0.50,1.00}" the last token is "1.00}", and ReadNumber stops at the brace, so the closing
// brace is not required.
bool ParseDewarpedView(const QString& text, DewarpedView& view)
{
    if (text.isEmpty())
        return false;
    const std::string s = text.toStdString();
    const std::size_t brace = s.find('{');
    if (brace == std::string::npos)
        return false;
    double values[3];
    std::size_t from = brace + 1;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? s.find(',', from) : s.size();
        if (comma == std::string::npos)
            return false;
        const std::string token = s.substr(from, comma - from);
        if (token.empty() || !ReadNumber(token, values[i]))
            return false;
        from = comma + 1;
    }
    // Written only after all three numbers are read, which keeps the caller's view unchanged on
    // failure.
    view = {values[0], values[1], values[2]};
    return true;
}

QString ConnectionToken(const QDate& date, const QByteArray& sharedValue)
{
    if (sharedValue.size() != 9 || !date.isValid())
        return {};
    // The date goes in as four binary bytes, not as digits: the year 2000 gives 07 D0, then one
    // byte each for month and day. With the shared value the block has 13 bytes, and their order
    // determines the digest.
    QByteArray block;
    block.append(static_cast<char>((date.year() >> 8) & 0xFF));
    block.append(static_cast<char>(date.year() & 0xFF));
    block.append(static_cast<char>(date.month()));
    block.append(static_cast<char>(date.day()));
    block.append(sharedValue);
    return QString::fromLatin1(QCryptographicHash::hash(block, QCryptographicHash::Md5).toHex().toUpper());
}

void SetConnectionTokenSecret(const QByteArray& sharedValue)
{
    // A value of the wrong length also discards the one taken from the environment, so tokens stop
    // until a valid one is set.
    TokenSecret() = sharedValue.size() == 9 ? sharedValue : QByteArray();
}

QByteArray GetConnectionTokenSecret()
{
    return TokenSecret();
}

void SetSystemPasswordProvider(std::function<QString()> provider)
{
    // Replaced without a lock, so no other thread may be in GetConnString at that moment.
    PasswordProvider() = std::move(provider);
}

CSystemDevice::CSystemDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                             const QString& mac, int typeCode, bool migrate)
    : CSystemObject(store, url.GetBaseUrl(), name), m_url(url), m_nType(typeCode), m_strIdentifier(identifier),
      m_strMac(mac)
{
    // Runs last because it needs the MAC address and the store; a stored name or type replaces the
    // one passed to the constructor.
    Load(migrate);
}

const CSystemDevice::KindKeys& CSystemDevice::Keys(int kind)
{
    // Indexed by the item kind, so the rows must stay in the order of the kKind constants. The
    // index is not checked here; callers pass 0 to 2.
    static const KindKeys keys[3] = {
        {u"ContactCount", &ContactKey},
        {u"RelayCount", &RelayKey},
        {u"CameraCount", &VideoInputKey},
    };
    return keys[kind];
}

// With legacy set, the own section is not consulted at all. foundInLegacy is only ever set to
// true, never cleared, so one flag can collect the outcome of many reads.
bool CSystemDevice::ReadValue(const QString& key, QString& value, bool legacy, bool& foundInLegacy)
{
    if (!m_pStore)
        return false;
    if (!legacy && GetValue(key, value))
        return true;
    if (m_strMac.isEmpty())
        return false;
    KeyValuePair pair(key);
    if (!m_pStore->Get(m_strMac, pair))
        return false;
    value = pair.value;
    // The value is moved, not copied: from here on it exists only in memory until Save writes it
    // to the own section.
    m_pStore->Delete(m_strMac, key);
    foundInLegacy = true;
    return true;
}

bool CSystemDevice::ReadViewValue(const QString& key, DewarpedView& view, bool legacy, bool& foundInLegacy)
{
    QString text;
    return ReadValue(key, text, legacy, foundInLegacy) && ParseDewarpedView(text, view);
}

// When migrating, values come from the legacy section and are deleted there as they are read, so
// Save has to follow or they are lost. The counts read here only tell how many names to load;
// m_itemCounts stays as it was.
void CSystemDevice::Load(bool migrate)
{
    bool legacyUsed = false;
    // Without migration only the dewarped views fall back to the legacy section.
    auto read = [&](const QString& key, QString& value) {
        if (!migrate)
            return GetValue(key, value);
        return ReadValue(key, value, true, legacyUsed);
    };
    auto remove = [&](const QString& key) {
        if (!migrate) {
            DeleteValue(key);
            return;
        }
        if (m_pStore && !m_strMac.isEmpty() && m_pStore->Delete(m_strMac, key))
            legacyUsed = true;
    };

    QString text;
    if (read(QStringLiteral("Name"), text))
        m_strName = text;
    if (read(QStringLiteral("DeviceType"), text))
        m_nType = text.trimmed().toInt();
    for (int kind : {kKindVideoInput, kKindContact, kKindRelay}) {
        const KindKeys& keys = Keys(kind);
        int count = 0;
        // A missing or unreadable count leaves 0, and the cleanup below then starts at item 1.
        if (read(QString::fromUtf16(keys.count), text))
            count = std::max(0, text.trimmed().toInt());
        for (int n = 1; n <= count; ++n) {
            QString name;
            read(NameKey(keys.itemKey(n)), name);
            // An item without a stored name still gets an empty entry, so the map runs from 1 to
            // count without gaps.
            m_itemNames[kind][n] = name;
        }
        // Names left over from a larger count.
        for (int n = count + 1;; ++n) {
            // With a count of 2 and names stored for 1 to 4, items 3 and 4 are deleted and the
            // missing 5 ends the loop. The test only looks; remove does the deleting and records
            // that the legacy section was used.
            const QString key = NameKey(keys.itemKey(n));
            QString probe;
            const bool present = migrate ? (m_pStore && !m_strMac.isEmpty() &&
                                            [&] {
                                                KeyValuePair pair(key);
                                                return m_pStore->Get(m_strMac, pair);
                                            }())
                                         : GetValue(key, probe);
            if (!present)
                break;
            remove(key);
        }
    }
    // Tested only now because the stored type read above may have changed the answer.
    if (IsPanoramic()) {
        ReadViewValue(QStringLiteral("DewarpedView"), m_dewarpedView, migrate, legacyUsed);
        for (int n = 1; n <= kMaxDewarpedViews; ++n) {
            DewarpedView view;
            if (!ReadViewValue(ViewKey(n), view, migrate, legacyUsed))
                break;
            m_dewarpedViews[n] = view;
        }
    }
    // Clears the section under the object path so that older values there do not mix with the
    // migrated ones. The test of migrate matters: a view can come from the legacy section in a
    // normal load too, and the section just read must then stay.
    if (migrate && legacyUsed && m_pStore)
        m_pStore->DeleteSection(m_strPath);
}

void CSystemDevice::Save()
{
    SetValue(u"Name", m_strName);
    SetValue(u"DeviceType", m_nType);
    SetValue(u"CameraCount", static_cast<unsigned>(GetItemCount(kKindVideoInput)));
    SetValue(u"ContactCount", static_cast<unsigned>(GetItemCount(kKindContact)));
    SetValue(u"RelayCount", static_cast<unsigned>(GetItemCount(kKindRelay)));
    for (int kind : {kKindContact, kKindRelay, kKindVideoInput}) {
        const KindKeys& keys = Keys(kind);
        for (const auto& [n, name] : m_itemNames[kind])
            SetValue(NameKey(keys.itemKey(n)), name);
        // Type 251 drops names above the count at once: with 2 items and 4 names, 3 and 4 are
        // deleted after the loop above wrote them, so this step must come second. The map's size
        // serves as the highest number, which holds for names numbered from 1 without gaps.
        if (devicefamily::IsType251(m_nType)) {
            const int stored = static_cast<int>(m_itemNames[kind].size());
            for (int n = GetItemCount(kind) + 1; n <= stored; ++n)
                DeleteValue(NameKey(keys.itemKey(n)));
        }
    }
    if (IsPanoramic()) {
        SetValue(u"DewarpedView", FormatDewarpedView(m_dewarpedView));
        // Goes through every possible number, so that a view removed in memory also disappears
        // from the store.
        for (int n = 1; n <= kMaxDewarpedViews; ++n) {
            const auto it = m_dewarpedViews.find(n);
            if (it != m_dewarpedViews.end())
                SetValue(ViewKey(n), FormatDewarpedView(it->second));
            else
                DeleteValue(ViewKey(n));
        }
    }
}

int CSystemDevice::GetItemCount(int kind) const
{
    return kind >= 0 && kind < 3 ? m_itemCounts[kind] : 0;
}

void CSystemDevice::SetItemCount(int kind, int count)
{
    if (kind >= 0 && kind < 3)
        m_itemCounts[kind] = std::max(0, count);
}

void CSystemDevice::RefreshItemsFrom(int kind, int count)
{
    // Negative counts become 0, so once a device has reported, the initial -1 for "not reported"
    // does not return.
    if (kind >= 0 && kind < 3)
        m_availableCounts[kind] = std::max(0, count);
}

int CSystemDevice::GetAvailableItemCount(int kind) const
{
    if (kind < 0 || kind >= 3)
        return 0;
    // With 8 items, a report of 4 gives 4 and a report of 12 still gives 8; without a report all 8
    // count as available.
    return m_availableCounts[kind] < 0 ? m_itemCounts[kind] : std::min(m_availableCounts[kind], m_itemCounts[kind]);
}

QString CSystemDevice::GetItemName(int kind, int n) const
{
    if (kind < 0 || kind >= 3)
        return {};
    const auto& names = m_itemNames[kind];
    const auto it = names.find(n);
    // Video inputs may use a stored name beyond the current count; contact 5 of a device with 4
    // contacts falls back to the address text.
    const bool usable = it != names.end() && (kind == kKindVideoInput || n <= m_itemCounts[kind]);
    return usable ? it->second : QStringLiteral("%1/%2").arg(GetAddress()).arg(n);
}

void CSystemDevice::SetItemName(int kind, int n, const QString& name)
{
    if (kind >= 0 && kind < 3 && n >= 1)
        m_itemNames[kind][n] = name;
}

const std::map<int, QString>& CSystemDevice::GetItemNames(int kind) const
{
    static const std::map<int, QString> none;
    return kind >= 0 && kind < 3 ? m_itemNames[kind] : none;
}

// The first answer for an input is kept, so a later SetType does not change it; SetInputType does.
// The method is const but writes the map, so concurrent calls need the same protection as a
// writer.
int CSystemDevice::GetInputType(int input) const
{
    const auto it = m_inputKinds.find(input);
    if (it != m_inputKinds.end())
        return it->second;
    const int kind = GetDeviceTypeKind(m_nType);
    m_inputKinds[input] = kind;
    return kind;
}

void CSystemDevice::SetType(int code)
{
    // Code 0 leaves the known type in place.
    if (code != 0)
        m_nType = code;
}

void CSystemDevice::SetSubType(int code)
{
    if (code != 0)
        m_nSubType = code;
}

bool CSystemDevice::IsLegacyFirmware() const
{
    const QString scheme = m_url.m_strScheme.toLower();
    const bool concerned = devicefamily::IsType784(m_nType) ||
                           (devicefamily::IsSorv(m_nType) && (scheme == u"http" || scheme == u"https"));
    // True below version 3.11: 3.10 is legacy, 3.11 and 4.0 are not. Until SetSoftwareVersion is
    // called the version is 0.0, which counts as legacy for the devices concerned.
    return concerned && (m_version.major < 3 || (m_version.major == 3 && m_version.minor < 11));
}

void CSystemDevice::SetLiveStream(int n, int stream)
{
    // The flag counts at the moment of the call; switching it later leaves streams already stored
    // as they are.
    m_liveStreams[n] = m_bRusqel ? 2 : stream;
}

int CSystemDevice::GetLiveStream(int n) const
{
    const auto it = m_liveStreams.find(n);
    return it == m_liveStreams.end() ? 0 : it->second;
}

bool CSystemDevice::SetDewarpedViewAt(int n, const DewarpedView& view)
{
    if (n < 1 || n > kMaxDewarpedViews)
        return false;
    m_dewarpedViews[n] = view;
    return true;
}

bool CSystemDevice::GetDewarpedViewAt(int n, DewarpedView& view) const
{
    const auto it = m_dewarpedViews.find(n);
    if (n < 1 || n > kMaxDewarpedViews || it == m_dewarpedViews.end())
        return false;
    view = it->second;
    return true;
}

void CSystemDevice::RemoveDewarpedViewAt(int n)
{
    if (n >= 1 && n <= kMaxDewarpedViews)
        m_dewarpedViews.erase(n);
}

bool CSystemDevice::HasNoOwnCameras() const
{
    using namespace devicefamily;
    // The last test makes this true for every device until SetItemCount has given it a video
    // input.
    return IsTavikRecorder(m_nType) || IsFenwo(m_nType) || IsIntermediateDevice(m_nType) ||
           IsDecoder(m_nType, m_nSubType) || IsSorv(m_nType) || GetItemCount(kKindVideoInput) == 0;
}

QString CSystemDevice::GetConnString() const
{
    QString out = m_url.ToString();
    if (devicefamily::IsKelta(m_nType) && GetItemCount(kKindVideoInput) > 0 && !HasParent()) {
        QString password;
        if (m_url.m_strUser == u"user")
            password = m_url.m_strPassword;
        else if (PasswordProvider())
            password = PasswordProvider()();
        if (!password.isEmpty())
            out += QStringLiteral(":ipw=") + password;
    }
    return out;
}

QString CSystemDevice::GetLiveUrl() const
{
    // Works on a copy, so clearing the password leaves the record's own password intact.
    CUri live = m_url;
    live.m_strPassword.clear();
    if (live.m_strScheme.trimmed().toLower() != u"quarm")
        return live.ToString();
    QString out;
    if (HasSite()) {
        // With a site the URL is rebuilt from user and authority alone, with the scheme in lower
        // case; without one the record's own spelling is kept.
        out = QStringLiteral("quarm://");
        if (!live.m_strUser.isEmpty())
            out += live.m_strUser + u'@';
        out += live.m_strAuthority;
    } else {
        out = live.ToString();
    }
    // Uses this computer's local date, so a URL kept past midnight still carries the previous
    // day's token; build it anew for each use.
    const QString token = ConnectionToken(QDate::currentDate(), GetConnectionTokenSecret());
    if (!token.isEmpty())
        out += u'?' + token;
    return out;
}

CUri CSystemDevice::GetHttpUrl() const
{
    QString host = GetAddress();
    // Without a parent the port in the address is replaced by the HTTP port: "host:1756" becomes
    // "host:80". With a parent the address is used unchanged.
    if (!HasParent()) {
        const qsizetype colon = host.lastIndexOf(u':');
        if (colon >= 0)
            host.truncate(colon);
        host += u':' + QString::number(m_nHttpPort);
    }
    CUri out;
    out.m_strScheme = QStringLiteral("http");
    out.SetHost(host);
    out.m_strUser = m_url.m_strUser;
    out.m_strPassword = m_url.m_strPassword;
    return out;
}

QString CSystemDevice::GetProfileKey() const
{
    if (HasParent() && m_pParent && devicefamily::IsIntermediateDevice(m_pParent->GetTypeCode()))
        return GetAddress();
    // The port keeps apart records of this type that share a MAC address.
    if (devicefamily::IsType251(m_nType))
        return m_strMac + u':' + m_url.m_strPort;
    return m_strMac;
}

namespace {
constexpr std::uint32_t kHttpPortRequest = 0x09540230;
constexpr int kHttpPortTimeoutMs = 50;
} // namespace

void CSystemDevice::SyncHttpPort()
{
    try {
        vorpplus::VorpClient client(m_url.ToString().toStdString(), 65001, 0);
        vorpplus::VorpInputStream response;
        client.sendRequestSync(kHttpPortTimeoutMs, kHttpPortRequest, vorpplus::VorpOutputStream(), response);
        // Reached only when the request succeeded; an exception from the request or from reading
        // leaves the old port in place.
        m_nHttpPort = response.readUShort();
    } catch (const std::exception& e) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CSystemDevice::SyncHttpPort", u"VORPP request failed: %S",
                        e.what());
    }
}

bool CSystemDevice::MayPositionVideoInput(int n) const
{
    IUserSetup* users = GetExistingUserSetup();
    IUser* user = users ? users->GetCurrentUser() : nullptr;
    return user && user->CanPositionVideoInput(CDeviceItem(GetPath(), static_cast<ULONG>(n), 0));
}

bool CSystemDevice::MayControlVideoInput(int n) const
{
    IUserSetup* users = GetExistingUserSetup();
    IUser* user = users ? users->GetCurrentUser() : nullptr;
    return user && user->CanControlVideoInput(CDeviceItem(GetPath(), static_cast<ULONG>(n), 0));
}

bool CSystemDevice::IsVideoInputControllable(int n) const
{
    // A configured controller answers first, so the input counts as controllable even when no
    // facade or connected input is there to ask.
    const auto& controllers = Links().controllers;
    if (const auto it = controllers.find(n); it != controllers.end() && !it->second.first.isEmpty())
        return true;
    ISDKFacade* facade = FindFacade();
    ISDKVideoInput* input =
        facade ? facade->FindCamera(CameraId(GetPath(), static_cast<ULONG>(n), CameraId::typeVideo, 0)) : nullptr;
    return input && input->GetIsControllable(0);
}

bool CSystemDevice::IsVideoInputConnected(int n) const
{
    const auto& connected = Links().connected;
    const auto it = connected.find(n);
    return it == connected.end() || it->second;
}

void CSystemDevice::SetVideoInputsConnected(const std::vector<std::pair<int, int>>& records)
{
    auto& connected = Links().connected;
    // try_emplace never overwrites, so going backwards lets the last record win: (1,0) followed by
    // (1,5) gives true for input 1. A flag stored earlier, for example through
    // SetVideoInputConnected, stays as it is.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        connected.try_emplace(it->first, it->second != 0);
}
