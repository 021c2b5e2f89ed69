#include "viewer/appmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>

#include <clocale>

#include "common/appfolders.h"
#include "common/helplauncher.h"
#include "model/attributestore.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/base/diagnostics.h"
#include "platform/base/nativepath.h"
#include "platform/system/module.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource.h"
#include "platform/win32/message.h"
#include "sdkaccess/deviceaccess.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/vcaapi.h"
#include "sdkfamilies/families.h"
#include "timeline/authprogress.h"
#include "ui/toolkit/aboutdlg.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "ui/toolkit/version.h"
#include "viewer/dialogs/opendialog.h"
#include "viewer/dialogs/progressdlg.h"
#include "viewer/dialogs/savedlg.h"
#include "viewer/frmmain.h"
#include "viewer/services.h"
#include "viewer/textview.h"
#include "viewer/viewerstrings.h"

namespace {

CAppMain* g_pApp = nullptr;
constexpr UINT kAppIconId = 128;
constexpr int kBuiltInUserId = 1;

// Every message of the user-interface thread meets the frame's shortcuts first, in a loop of
// the application's or in one Qt runs.
bool AppMessageFilter(MSG* msg)
{
    return g_pApp && g_pApp->PreTranslateMessage(msg) != FALSE;
}

} // namespace

bool CMyCommandLineInfo::IsSwitch(const QString& argument)
{
    if (argument.size() < 2)
        return false;
    if (argument.startsWith(u'-'))
        return true;
    if (!argument.startsWith(u'/'))
        return false;
    // A path's first part exists; a switch such as "/lDE" or "/d/home/x" names none.
    const qsizetype next = argument.indexOf(u'/', 1);
    return !vt::StatPath(next < 0 ? argument : argument.left(next)).exists;
}

void CMyCommandLineInfo::ParseParam(const QString& param, bool isSwitch, bool)
{
    if (!isSwitch) {
        if (m_strFileName.isEmpty())
            m_strFileName = param;
        return;
    }
    if (param.isEmpty())
        return;
    const QString value = param.mid(1);
    switch (param.front().unicode()) {
    case u'l':
        m_strLanguage = value;
        break;
    case u'd':
        m_strStartFolder = value;
        break;
    case u't':
        // "s", "a" or anything else: accepted, nothing depends on it.
        break;
    default:
        break;
    }
}

void CMyCommandLineInfo::Parse(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool isSwitch = IsSwitch(argument);
        ParseParam(isSwitch ? argument.mid(1) : argument, isSwitch, i + 1 == arguments.size());
    }
}

CAppMain::CAppMain() : CAppMain(Options{})
{
}

CAppMain::CAppMain(Options options) : m_options(std::move(options))
{
    g_pApp = this;
}

CAppMain::~CAppMain()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

CAppMain* CAppMain::Instance()
{
    return g_pApp;
}

CFrmMain* CAppMain::GetMainFrame() const
{
    return dynamic_cast<CFrmMain*>(m_pMainWnd);
}

QString CAppMain::ProgramFolder() const
{
    if (!m_options.programFolder.isEmpty())
        return m_options.programFolder.endsWith(u'/') ? m_options.programFolder : m_options.programFolder + u'/';
    return GetProgramFolder();
}

void CAppMain::Fail(const QString& text)
{
    m_strFailure = text;
    m_nExitCode = 1;
    vt::Diagnostic("viewer", text);
    if (m_options.showFailures)
        KivMessageBox(text, IDS_VIEWER_TITLE, MB_OK | MB_ICONHAND);
}

bool CAppMain::LoadOutsideLibraries()
{
    const QString folder = ProgramFolder();
    for (const QString& name : m_options.outsideLibraries) {
        const QString path = QDir::isAbsolutePath(name) ? name : folder + name;
        HMODULE module = LoadLibrary(reinterpret_cast<LPCWSTR>(path.utf16()));
        if (!module) {
            Fail(KivFormat(LoadKivString(IDS_VIEWER_LIBRARY_MISSING), {QDir::cleanPath(path), vt::LastModuleError()}));
            return false;
        }
        m_modules.push_back(module);
    }
    return true;
}

BOOL CAppMain::InitInstance()
{
    m_nExitCode = 0;
    m_strFailure.clear();
    m_strOpenFolder.clear();
    std::setlocale(LC_ALL, "");
    // Best effort: without the right to raise it, the thread keeps its priority.
    ::setpriority(PRIO_PROCESS, 0, -5);
    if (!LoadOutsideLibraries())
        return FALSE;

    CMyCommandLineInfo info;
    info.Parse(m_options.arguments);
    // The code becomes part of a path: anything but a plain code is no language.
    m_strLanguage = IsPlainLanguageCode(info.m_strLanguage) ? info.m_strLanguage : QStringLiteral("EN");
    // Before the open dialog makes the folder current, so that it names the folder meant.
    m_strStartFolder = AbsolutePath(info.m_strStartFolder);

    if (m_strLanguage != QStringLiteral("EN")) {
        const QString path = ProgramFolder() + QStringLiteral("lang/") + m_strLanguage + QStringLiteral(".dll");
        m_hLanguage = LoadResourceModule(reinterpret_cast<LPCWSTR>(path.utf16()));
        SetLanguageModule(m_hLanguage);
    }
    LoadLanguageCharset();

    SetFacadeServices(&GetViewerServices());
    InstallDeviceFamilies();
    InstallDeviceAccess();
    CTextView::SetSaveDialog(RunSaveDialog);
    timeline::SetAuthenticityProgress([](mediadb::ISDKMediaDatabase& manager, const std::function<void()>& start) {
        return RunAuthenticationProgress(manager, start);
    });
    // The settings are read and saved from here on: what keeps them from it is told once, from
    // the running program's loop (a box within the start would hold the start up), and never
    // stops the program.
    m_bTellSettingsNow = false;
    m_settingsTrouble.clear();
    SetSettingsTroubleListener([this](const QString& text) {
        vt::Diagnostic("viewer", text);
        if (m_bTellSettingsNow)
            TellSettingsTrouble(text);
        else
            m_settingsTrouble << text;
    });
    ISystem* system = GetSystemSetup();

    // The hooks see the frame's own creation: the components it creates are anchored and
    // hovered from their first message.
    InstallComponentHooks();
    auto* frame = new CFrmMain;
    m_pMainWnd = frame;
    const QString title = LoadKivString(IDS_VIEWER_TITLE);
    if (!frame->CreateFrame(title, CFrmMain::ComputeInitialRect())) {
        // A frame that never got its window is not deleted by its window's end.
        if (!frame->GetSafeHwnd())
            delete frame;
        m_pMainWnd = nullptr;
        Fail(LoadKivString(IDS_VIEWER_LAUNCH_FAILED));
        return FALSE;
    }
    m_bStarted = true;
    vt::SetThreadMessageFilter(&AppMessageFilter);
    CAppIcon(kAppIconId).SetIcon(frame->GetSafeHwnd());
    if (HMENU menu = ::GetSystemMenu(frame->GetSafeHwnd(), FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        const QString about = LoadKivString(IDS_VIEWER_ABOUT_ENTRY);
        AppendMenuW(menu, MF_STRING, kIdAboutCommand, reinterpret_cast<LPCWSTR>(about.utf16()));
    }
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();

    // The built-in user lives in this process only: the model keeps it in memory, nothing
    // saves it, and an empty password never logs anyone on.
    if (system) {
        IUser* user = system->AddUser(kBuiltInUserId, QStringLiteral("administrator"), QString(), -1);
        if (IApplication* application = system->GetApplication())
            application->SetText1(u"Dummy");
        IUserSetup* users = GetUserSetup();
        users->SetCurrentUser(user, system->IsUpgrade());
        users->Activate();
        if (IUserProfile* profile = users->GetCurrentProfile()) {
            profile->SetExportLocations({});
            profile->SetExportMonitorLocations({});
        }
    }

    // Resolved against the folder the program was started in, as the user's shell meant it.
    QString file = AbsolutePath(info.m_strFileName);
    if (file.isEmpty())
        file = OpenExportDialog();
    // A cancelled dialog opens nothing: the frame stays up empty.
    if (!file.isEmpty())
        frame->OpenFile(file);
    m_bTellSettingsNow = true;
    for (const QString& text : std::exchange(m_settingsTrouble, {}))
        TellSettingsTrouble(text);
    return TRUE;
}

void CAppMain::TellSettingsTrouble(const QString& text)
{
    if (!m_options.showFailures || !QCoreApplication::instance())
        return;
    // On the user-interface thread, whichever thread's save failed; the box comes from the
    // window's own message, as every box of the running program does.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, text] {
            if (CFrmMain* frame = GetMainFrame())
                frame->GetMainWindow().TellNotice(text);
        },
        Qt::QueuedConnection);
}

int CAppMain::ExitInstance()
{
    Shutdown();
    SetSettingsTroubleListener({});
    CKivApp::ExitInstance();
    return m_nExitCode;
}

int CAppMain::Shutdown()
{
    if (ISDKFacade* facade = FindFacade()) {
        if (IVcaManager* vca = facade->GetVcaManager())
            vca->SetMode(0);
        facade->DestroyVcaManager();
        if (IMediaFileManager* files = FindMediaFileManager()) {
            if (IFileManager* watcher = facade->GetFileManager())
                watcher->DetachObserver(dynamic_cast<IFileManagerEvents*>(files));
        }
        DeleteFacade();
    }
    DeleteAppl();
    for (HMODULE module : m_modules)
        FreeLibrary(module);
    m_modules.clear();
    if (m_hLanguage) {
        SetLanguageModule(nullptr);
        FreeResourceModule(m_hLanguage);
        m_hLanguage = nullptr;
    }
    if (IUserSetup* users = GetExistingUserSetup())
        users->Deactivate();
    DestroySystemSetup();
    vt::SetThreadMessageFilter(nullptr);
    m_pMainWnd = nullptr;
    m_bStarted = false;
    return m_nExitCode;
}

QString CAppMain::OpenExportDialog()
{
    if (m_strOpenFolder.isEmpty()) {
        if (!m_strStartFolder.isEmpty()) {
            QDir::setCurrent(m_strStartFolder);
            m_strOpenFolder = m_strStartFolder;
        } else {
            m_strOpenFolder = QDir::currentPath();
        }
        if (!m_strOpenFolder.endsWith(u'/'))
            m_strOpenFolder += u'/';
    }
    const QString path = AbsolutePath(RunOpenDialog(m_strOpenFolder));
    if (path.isEmpty())
        return {};
    m_strOpenFolder = QFileInfo(path).path();
    if (!m_strOpenFolder.endsWith(u'/'))
        m_strOpenFolder += u'/';
    return path;
}

QString CAppMain::AbsolutePath(const QString& path)
{
    return vt::AbsolutePath(path);
}

QString CAppMain::RunOpenDialog(const QString& folder)
{
    CDlgOpen dialog(folder);
    return dialog.DoModal() == IDOK ? dialog.GetSelectedPath() : QString();
}

QString CAppMain::GetHelpDocumentName() const
{
    return QStringLiteral("Vantrel_") + m_strLanguage;
}

QString CAppMain::AboutText(const QString& prefix)
{
    CVersionInfo version;
    return prefix + u' ' + version.GetVersionString(5);
}

bool CAppMain::OnAppCommand(UINT id)
{
    if (id != kIdAboutCommand)
        return false;
    ShowAbout(QStringLiteral("Vantrel"));
    return true;
}

void CAppMain::ShowAbout(const QString& prefix)
{
    CKivAboutDlg box(AboutText(prefix), m_pMainWnd);
    box.DoModal();
}
