#include "model/systemapplication.h"

#include <algorithm>
#include <limits>

#include <QDir>

#include "common/appfolders.h"
#include "platform/text/format.h"

namespace {

constexpr const char16_t* kPath = u"SystemApplication";
constexpr const char16_t* kName = u"Orvane";
constexpr const char16_t* kRecordingFolderName = u"Recording";

QString LogonUrlKey(int index)
{
    return vt::FormatW(u"%s%i", u"LastLogonUrl", index);
}

// Signed settings were once written as unsigned text ("%u"): 4294967295 stands for -1. Such
// text is taken back to its signed value; anything else reads as the store's integers do.
int ReadWrappedSigned(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    qsizetype digits = i;
    unsigned long long v = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9' && v <= 0xFFFFFFFFull) {
        v = v * 10 + (text[digits].unicode() - u'0');
        ++digits;
    }
    const bool unsignedForm = digits > i && v > static_cast<unsigned long long>(std::numeric_limits<int>::max()) &&
                              v <= 0xFFFFFFFFull &&
                              (digits == text.size() || text[digits] < u'0' || text[digits] > u'9');
    if (unsignedForm)
        return static_cast<int>(static_cast<unsigned>(v));
    return ParseSettingsInt(text);
}

} // namespace

SettingsVersion ParseSettingsVersion(QStringView text)
{
    SettingsVersion v{0, 0, 0, 0};
    qsizetype pos = 0;
    for (unsigned& part : v) {
        if (pos >= text.size())
            break;
        qsizetype i = pos;
        while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
            ++i;
        if (i < text.size() && text[i] == u'+')
            ++i;
        const qsizetype digits = i;
        unsigned long long n = 0;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            n = std::min<unsigned long long>(n * 10 + (text[i].unicode() - u'0'), 0xFFFFFFFFull);
        // Nothing read leaves the number 0 and moves on by one character.
        const qsizetype end = i > digits ? i : pos;
        part = static_cast<unsigned>(n);
        pos = end + 1;
    }
    return v;
}

QString WithoutPassword(const QString& url)
{
    CUri uri(url);
    if (uri.m_strPassword.isEmpty())
        return url;
    uri.m_strPassword.clear();
    return uri.ToString();
}

CSystemApplication::CSystemApplication(IAttributeStore* store)
    : CSystemObject(store, QString::fromUtf16(kPath), QString::fromUtf16(kName)),
      m_version(ParseSettingsVersion(kCurrentVersion))
{
    Load();
}

int CSystemApplication::ReadSigned(QStringView key, int current) const
{
    QString text;
    return GetValue(key, text) ? ReadWrappedSigned(text) : current;
}

void CSystemApplication::Load()
{
    if (!m_pStore)
        return;
    // Before anything copies the file (the backup of older settings), so no copy keeps them.
    RemoveStoredPasswords();
    QString version;
    GetValue(u"Version", version);
    m_bSettingsOlder = ParseSettingsVersion(version) < m_version;
    if (m_bSettingsOlder && !m_pStore->HoldsSettings()) {
        // Nothing to keep or to clear: the file learns its version now, so that the next start
        // finds it current instead of backing the empty file up again.
        m_bSettingsOlder = false;
        if (!m_pStore->IsReadOnly())
            SetValue(u"Version", QStringView(kCurrentVersion));
    } else if (m_bSettingsOlder) {
        m_pStore->Backup();
    }

    GetValue(u"LastLogon", m_strLastLogon);
    GetValue(u"AnimateWindows", m_bAnimateWindows);
    m_nSpotMonitor = ReadSigned(u"EnableSpotMonitor", m_nSpotMonitor);
    m_nInterDigitTimeout = ReadSigned(u"InterDigitTimeout", m_nInterDigitTimeout);
    GetValue(u"KioskMode", m_bKioskMode);
    GetValue(u"RememberPreset", m_bRememberPreset);
    int port = static_cast<int>(m_nStoredKeyloPort);
    GetValue(u"KeyloPort", port);
    m_nStoredKeyloPort = static_cast<unsigned>(port);
    GetValue(u"Disclaimer", m_bDisclaimer);

    for (int n = 0; n < kMaxLogonUrls; ++n) {
        QString url;
        if (!GetValue(LogonUrlKey(n), url))
            break;
        url = WithoutPassword(url);
        if (std::find(m_lastLogonUrls.begin(), m_lastLogonUrls.end(), url) == m_lastLogonUrls.end())
            m_lastLogonUrls.push_back(url);
    }
}

void CSystemApplication::RemoveStoredPasswords()
{
    // The viewer never saves these settings, so a password read from the file would stay in it:
    // each address keeps its key and loses only its password, in one replacement of the file.
    if (m_pStore->IsReadOnly())
        return;
    CAttributeStoreUpdate update(m_pStore);
    for (int n = 0; n < kMaxLogonUrls; ++n) {
        QString url;
        if (!GetValue(LogonUrlKey(n), url))
            continue; // keys beyond a gap are not loaded, but their passwords go as well
        const QString kept = WithoutPassword(url);
        if (kept != url)
            SetValue(LogonUrlKey(n), kept);
    }
}

void CSystemApplication::Save()
{
    if (!m_pStore)
        return;
    CAttributeStoreUpdate update(m_pStore);
    if (m_bSettingsOlder) {
        m_bSettingsOlder = false;
        m_pStore->Clear();
    }
    SetValue(u"Version", QStringView(kCurrentVersion));
    SetValue(u"LastLogon", m_strLastLogon);
    // Written signed, so that -1 reads back as -1.
    SetValue(u"EnableSpotMonitor", m_nSpotMonitor);
    SetValue(u"InterDigitTimeout", m_nInterDigitTimeout);
    SetValue(u"KioskMode", m_bKioskMode ? 1 : 0);
    SetValue(u"RememberPreset", m_bRememberPreset ? 1 : 0);
    SetValue(u"Disclaimer", m_bDisclaimer ? 1 : 0);
    if (m_nKeyloPort != 0)
        SetValue(u"KeyloPort", m_nKeyloPort);
    else
        DeleteValue(u"KeyloPort");

    int n = 0;
    for (const QString& url : m_lastLogonUrls)
        SetValue(LogonUrlKey(n++), url);
    for (; n < kMaxLogonUrls; ++n)
        DeleteValue(LogonUrlKey(n));
}

void CSystemApplication::SetRecording(QStringView folder, int limitMiB, bool overwrite)
{
    m_strRecordingFolder = folder.toString();
    m_nRecordingLimit = limitMiB;
    m_bRecordingOverwrite = overwrite;
}

const QString& CSystemApplication::GetRecordingFolder()
{
    if (m_strRecordingFolder.isEmpty()) {
        // Only an absolute path is a folder: the start-up stores a placeholder text here.
        if (QDir::isAbsolutePath(m_strDefaultRecordingFolder))
            m_strRecordingFolder = m_strDefaultRecordingFolder;
        if (m_strRecordingFolder.isEmpty())
            m_strRecordingFolder = GetDataSubFolder(QString::fromUtf16(kRecordingFolderName));
    }
    return m_strRecordingFolder;
}

void CSystemApplication::AddLastLogonUrl(const QString& url)
{
    const QString kept = WithoutPassword(url);
    std::erase(m_lastLogonUrls, kept);
    if (static_cast<int>(m_lastLogonUrls.size()) > kMaxLogonUrls - 1)
        m_lastLogonUrls.pop_back();
    m_lastLogonUrls.push_front(kept);
}
