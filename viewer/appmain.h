// The viewer's application object: start-up (outside libraries, command line, language module,
// system model, main frame, built-in user, first file) and shut-down in the reverse order, the
// open dialog's remembered folder, the about box and the help document's name.
#pragma once

#include <atomic>

#include <QString>
#include <QStringList>

#include "ui/toolkit/kivapp.h"

class CFrmMain;

// The command line: the first plain argument is the file; switches begin with "-", or with "/"
// when the argument's first path part does not exist (so "/home/me/a.qzt" stays a file):
// l<code> the language, d<folder> the open dialog's start folder, t<anything> accepted.
class CMyCommandLineInfo {
public:
    void ParseParam(const QString& param, bool isSwitch, bool last);
    // Every argument after the program's name.
    void Parse(const QStringList& arguments);
    static bool IsSwitch(const QString& argument);

    QString m_strFileName;
    QString m_strLanguage;
    QString m_strStartFolder;
};

class CAppMain : public CKivApp {
public:
    struct Options {
        // The program's folder with a trailing "/"; empty: the folder of the running program.
        QString programFolder;
        // Loaded relative to the program folder before anything else; one missing ends start-up.
        // The SDK's core comes first: loading it makes its classes (the device connector, the
        // video control) creatable, as its installation does where classes live in a registry.
        QStringList outsideLibraries{QStringLiteral("Zolvo.Tarnix5.Core/tarnix.dll"),
                                     QStringLiteral("../lib/vorpp4.dll"), QStringLiteral("../lib/walpa2.dll")};
        // The arguments after the program's name.
        QStringList arguments;
        // Whether a failure is shown in a message box (off in tests: the text is kept).
        bool showFailures = true;
    };

    CAppMain();
    explicit CAppMain(Options options);
    ~CAppMain() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    // The shut-down steps of the viewer itself (ExitInstance runs them, then the toolkit's); the
    // frame's window must be gone. Returns the exit code.
    int Shutdown();
    // Before InitInstance (tests start the application object more than once).
    void SetOptions(Options options) { m_options = std::move(options); }

    // The chosen file's full path, or empty when the user cancels.
    virtual QString OpenExportDialog();
    // A path as the user gave it, made absolute against the current folder and clean (no ".",
    // "..", doubled or trailing "/"); empty stays empty. Symbolic links are kept: an export is
    // a set of files found beside its catalogue under the name the user chose, and a message
    // names the file as the user knows it.
    static QString AbsolutePath(const QString& path);
    // "Vantrel_" and the language code.
    QString GetHelpDocumentName() const;
    // The about box of the application command and the frame's system menu.
    void ShowAbout(const QString& prefix);
    // The application's own commands (the about command); false for any other.
    bool OnAppCommand(UINT id);
    // "<prefix> <version>" as the about box shows it.
    static QString AboutText(const QString& prefix);

    CFrmMain* GetMainFrame() const;
    const QString& GetLanguage() const { return m_strLanguage; }
    const QString& GetStartFolder() const { return m_strStartFolder; }
    const QString& GetOpenFolder() const { return m_strOpenFolder; }
    // The reason start-up failed, empty when it did not.
    const QString& GetFailure() const { return m_strFailure; }
    int GetExitCode() const { return m_nExitCode; }

    static CAppMain* Instance();
    // The program's folder with a trailing "/" (its "lang/" folder holds the help documents).
    QString ProgramFolder() const;

protected:
    // The dialog itself: the chosen path, empty when cancelled (the open dialog by default).
    virtual QString RunOpenDialog(const QString& folder);

private:
    bool LoadOutsideLibraries();
    void Fail(const QString& text);

    Options m_options;
    QString m_strOpenFolder;
    std::vector<HMODULE> m_modules;
    HINSTANCE m_hLanguage = nullptr;
    short m_nExitCode = 0;
    QString m_strLanguage = QStringLiteral("EN");
    QString m_strStartFolder;
    QString m_strFailure;
    // What keeps the settings from being read or saved, held until the start is done.
    void TellSettingsTrouble(const QString& text);
    std::atomic<bool> m_bTellSettingsNow{false};
    QStringList m_settingsTrouble;
    bool m_bStarted = false;
};
