// The help button's launcher: finds the help document in the program's "lang/" folder (the HTML
// page "<name>.html", else a compiled help file "<name>.chm") and opens it with the program
// registered for its file type (HKEY_CLASSES_ROOT\<extension>, then the ProgID's
// Shell\Open\Command), as a child process that ends when the launcher is released or another
// document is opened. An HTML page without such a registration opens with the desktop's program
// for web pages (xdg-open); an opener that fails at once (no such program installed) gives
// HELP_LAUNCH_START_FAILED, as a viewer that cannot be started.
//
// The document travels to the viewing program as one argument of its own, never spliced into
// a command string, so paths with blanks or quotes reach it whole.
#pragma once

#include <memory>

#include <QString>
#include <QStringView>

#include "common/objecttracker.h"
#include "platform/base/types.h"

namespace vt {
class Process;
}

constexpr LONG HELP_LAUNCH_OK = 0;
constexpr LONG HELP_LAUNCH_NO_DOCUMENT = 1;
constexpr LONG HELP_LAUNCH_NO_HANDLER = 2;
constexpr LONG HELP_LAUNCH_START_FAILED = 3;

struct IHelpLauncher {
    // Chooses the document "<name>.html", else "<name>.chm", when it exists and is not empty;
    // otherwise nothing changes. suffix (may be null) is appended to the document's path when launching.
    virtual void SetDocument(LPCWSTR name, LPCWSTR suffix) = 0;
    virtual bool IsAvailable() const = 0;
    // HELP_LAUNCH_OK, HELP_LAUNCH_NO_DOCUMENT (the chosen document is gone),
    // HELP_LAUNCH_NO_HANDLER or HELP_LAUNCH_START_FAILED.
    virtual LONG Launch() = 0;
    // Ends the child process, if any.
    virtual void Close() = 0;
    virtual ~IHelpLauncher() = default;
};

// A language code from the command line is used only when it is a plain code: 1 to 10 ASCII
// letters and hyphens ("de", "en-GB"), never anything that could name a path.
bool IsPlainLanguageCode(QStringView code);
// "Vantrel_<code>" for a plain code, empty otherwise.
QString HelpDocumentName(QStringView languageCode);

class CProcess : public CObjectTracker, public IHelpLauncher {
public:
    CProcess() = default;
    ~CProcess() override;

    bool IsAvailable() const override { return !m_path.isEmpty(); }
    void Close() override;

    // The document, relative to the "lang/" folder; empty until one is chosen.
    const QString& DocumentPath() const { return m_path; }
    // The running child's process id, 0 when there is none.
    long ChildProcessId() const;

protected:
    QString m_path;
    std::shared_ptr<vt::Process> m_process;
};

class CTypedFile : public CProcess {
public:
    // baseFolder holds "lang/"; the program's folder by default.
    explicit CTypedFile(QString baseFolder = {});

    void SetDocument(LPCWSTR name, LPCWSTR suffix) override;
    LONG Launch() override;

private:
    QString m_baseFolder;
    QString m_extension;
    QString m_suffix;
};

class CHelpLauncher : public CObjectTracker, public IHelpLauncher {
public:
    // baseFolder holds "lang/"; the program's folder by default.
    explicit CHelpLauncher(QString baseFolder = {});
    ~CHelpLauncher() override;

    void SetDocument(LPCWSTR name, LPCWSTR suffix) override;
    bool IsAvailable() const override;
    LONG Launch() override;
    void Close() override;

private:
    std::unique_ptr<CTypedFile> m_pFile;
};
