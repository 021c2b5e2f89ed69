// The application-wide settings of the model (section "SystemApplication"), with the upgrade
// rule: settings written by a version older than 1.7.2 are backed up when loaded and cleared at
// the first save.
#pragma once

#include <array>
#include <deque>

#include <QString>
#include <QStringView>

#include "model/systemobject.h"
#include "model/uri.h"
#include "platform/thread/handle.h"

struct IApplication {
    virtual ~IApplication() = default;
    virtual void SetText1(QStringView text) = 0;
    virtual const QString& GetText1() = 0;
    virtual void SetDefaultRecordingFolder(QStringView folder) = 0;
    virtual void SetText2(QStringView text) = 0;
    virtual void SetKeyloDevice(HANDLE device) = 0;
    virtual void SetKeyloPort(unsigned port) = 0;
    virtual void ClearKeyloPort() = 0;
    virtual void SetRecording(QStringView folder, int limitMiB, bool overwrite) = 0;
    // The recording folder; when empty, the default recording folder if it is an absolute path;
    // otherwise the "Recording" data sub-folder of the documents folder, kept from then on.
    virtual const QString& GetRecordingFolder() = 0;
    virtual int GetRecordingLimit() = 0;
    virtual bool GetRecordingOverwrite() = 0;
    virtual const QString& GetText2() = 0;
    virtual bool HasKeylo() = 0;
    virtual bool HasKeyloPort() = 0;
    virtual unsigned GetKeyloPort() = 0;
    virtual unsigned GetStoredKeyloPort() = 0;
    virtual unsigned GetKeyloPortSetting() = 0;
    virtual void ApplyKeyloPort() = 0;
    virtual bool HasKeyloDevice() = 0;
    virtual HANDLE GetKeyloDevice() = 0;
    virtual const QString& GetLastLogon() = 0;
    virtual void SetLastLogon(const QString& name) = 0;
    // Moves (or adds) the address to the front; at most 10 are kept. Addresses are kept without
    // their password.
    virtual void AddLastLogonUrl(const QString& url) = 0;
    virtual const std::deque<QString>& GetLastLogonUrls() = 0;
    virtual const CUri& GetLogonUrl() = 0;
    virtual void SetLogonUrl(const CUri& url) = 0;
    virtual void SetLogonUser(const QString& user) = 0;
    virtual void SetLogonPassword(const QString& password) = 0;
    virtual bool GetAnimateWindows() = 0;
    virtual void SetFlagA(bool value) = 0;
    virtual bool GetFlagA() = 0;
    virtual void SetStartOptions(unsigned options) = 0;
    virtual unsigned GetStartOptions() = 0;
    virtual bool IsStartOption1() = 0;
    virtual bool IsStartOption0() = 0;
    virtual bool GetFlagB() = 0;
    virtual void SetFlagB(bool value) = 0;
    virtual bool IsStartOption3() = 0;
    virtual void SetSpotMonitor(int monitor) = 0;
    virtual int GetSpotMonitor() = 0;
    virtual void SetInterDigitTimeout(int milliseconds) = 0;
    virtual int GetInterDigitTimeout() = 0;
    virtual void SetKioskMode(bool value) = 0;
    virtual bool GetKioskMode() = 0;
    virtual void SetDisclaimer(bool value) = 0;
    virtual bool GetDisclaimer() = 0;
    // A word of export options, 0 until set; not kept in the settings file. Bit 4: the export
    // log file is not written.
    virtual void SetExportOptions(int options) = 0;
    virtual int GetExportOptions() = 0;
};

// A settings version: up to four decimal numbers separated by one character each; missing
// parts are 0, so an unreadable text is 0.0.0.0.
using SettingsVersion = std::array<unsigned, 4>;
SettingsVersion ParseSettingsVersion(QStringView text);

// The address as it may be kept: without the password of its credentials.
QString WithoutPassword(const QString& url);

class CSystemApplication : public CSystemObject, public IApplication {
public:
    static constexpr const char16_t* kCurrentVersion = u"1.7.2";
    static constexpr int kMaxLogonUrls = 10;

    // Loads the settings from the store (nothing without one).
    explicit CSystemApplication(IAttributeStore* store);
    ~CSystemApplication() override = default;

    void Save() override;

    virtual void SetRememberPreset(bool value) { m_bRememberPreset = value; }
    virtual bool GetRememberPreset() { return m_bRememberPreset; }

    // Set by the load when the stored settings are older than this version, cleared by the
    // first save; the system root reads it while it is built.
    bool IsSettingsOlder() const { return m_bSettingsOlder; }

    void SetText1(QStringView text) override { m_strText1 = text.toString(); }
    const QString& GetText1() override { return m_strText1; }
    void SetDefaultRecordingFolder(QStringView folder) override { m_strDefaultRecordingFolder = folder.toString(); }
    void SetText2(QStringView text) override { m_strText2 = text.toString(); }
    void SetKeyloDevice(HANDLE device) override { m_hKeyloDevice = device; }
    void SetKeyloPort(unsigned port) override { m_nKeyloPort = port; }
    void ClearKeyloPort() override { m_nKeyloPort = 0; }
    void SetRecording(QStringView folder, int limitMiB, bool overwrite) override;
    const QString& GetRecordingFolder() override;
    int GetRecordingLimit() override { return m_nRecordingLimit; }
    bool GetRecordingOverwrite() override { return m_bRecordingOverwrite; }
    const QString& GetText2() override { return m_strText2; }
    bool HasKeylo() override { return HasKeyloPort() || HasKeyloDevice(); }
    bool HasKeyloPort() override { return m_nKeyloPort != 0; }
    unsigned GetKeyloPort() override { return m_nKeyloPort; }
    unsigned GetStoredKeyloPort() override { return m_nStoredKeyloPort; }
    unsigned GetKeyloPortSetting() override { return m_nStoredKeyloPort; }
    void ApplyKeyloPort() override { m_nStoredKeyloPort = m_nKeyloPort; }
    bool HasKeyloDevice() override { return m_hKeyloDevice != nullptr; }
    HANDLE GetKeyloDevice() override { return m_hKeyloDevice; }
    const QString& GetLastLogon() override { return m_strLastLogon; }
    void SetLastLogon(const QString& name) override { m_strLastLogon = name; }
    void AddLastLogonUrl(const QString& url) override;
    const std::deque<QString>& GetLastLogonUrls() override { return m_lastLogonUrls; }
    const CUri& GetLogonUrl() override { return m_logonUrl; }
    void SetLogonUrl(const CUri& url) override { m_logonUrl = url; }
    void SetLogonUser(const QString& user) override { m_logonUrl.m_strUser = user; }
    void SetLogonPassword(const QString& password) override { m_logonUrl.m_strPassword = password; }
    bool GetAnimateWindows() override { return m_bAnimateWindows; }
    void SetFlagA(bool value) override { m_bFlagA = value; }
    bool GetFlagA() override { return m_bFlagA; }
    void SetStartOptions(unsigned options) override { m_nStartOptions = options; }
    unsigned GetStartOptions() override { return m_nStartOptions; }
    bool IsStartOption1() override { return (m_nStartOptions & 2) != 0; }
    bool IsStartOption0() override { return (m_nStartOptions & 1) != 0; }
    bool GetFlagB() override { return m_bFlagB; }
    void SetFlagB(bool value) override { m_bFlagB = value; }
    bool IsStartOption3() override { return (m_nStartOptions & 8) != 0; }
    void SetSpotMonitor(int monitor) override { m_nSpotMonitor = monitor; }
    int GetSpotMonitor() override { return m_nSpotMonitor; }
    void SetInterDigitTimeout(int milliseconds) override { m_nInterDigitTimeout = milliseconds; }
    int GetInterDigitTimeout() override { return m_nInterDigitTimeout; }
    void SetKioskMode(bool value) override { m_bKioskMode = value; }
    bool GetKioskMode() override { return m_bKioskMode; }
    void SetDisclaimer(bool value) override { m_bDisclaimer = value; }
    bool GetDisclaimer() override { return m_bDisclaimer; }
    void SetExportOptions(int options) override { m_nExportOptions = options; }
    int GetExportOptions() override { return m_nExportOptions; }

private:
    void Load();
    void RemoveStoredPasswords();
    int ReadSigned(QStringView key, int current) const;

    SettingsVersion m_version;
    bool m_bSettingsOlder = false;
    QString m_strText1;
    QString m_strDefaultRecordingFolder;
    QString m_strRecordingFolder;
    int m_nRecordingLimit = 10;
    bool m_bRecordingOverwrite = false;
    QString m_strText2;
    unsigned m_nKeyloPort = 0;
    unsigned m_nStoredKeyloPort = 0;
    HANDLE m_hKeyloDevice = nullptr;
    QString m_strLastLogon;
    bool m_bAnimateWindows = false;
    std::deque<QString> m_lastLogonUrls;
    CUri m_logonUrl;
    bool m_bFlagA = true;
    unsigned m_nStartOptions = 0;
    int m_nSpotMonitor = -1;
    int m_nInterDigitTimeout = 1000;
    bool m_bKioskMode = false;
    bool m_bRememberPreset = true;
    bool m_bDisclaimer = false;
    bool m_bFlagB = false;
    int m_nExportOptions = 0;
};
