#include "common/helplauncher.h"

#include <new>

#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "common/appfolders.h"
#include "platform/system/process.h"
#include "platform/system/registry.h"
#include "platform/system/shell.h"
#include "platform/text/format.h"

bool IsPlainLanguageCode(QStringView code)
{
    if (code.isEmpty() || code.size() > 10)
        return false;
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'-'))
            return false;
    }
    return true;
}

QString HelpDocumentName(QStringView languageCode)
{
    return IsPlainLanguageCode(languageCode) ? QStringLiteral("Vantrel_") + languageCode.toString() : QString();
}

// ---- CProcess ------------------------------------------------------------------------------

CProcess::~CProcess()
{
    Close();
}

void CProcess::Close()
{
    if (!m_process)
        return;
    // Waits for the end, so nothing of the old viewer is left when a new one starts.
    m_process->terminate(0);
    m_process.reset();
}

long CProcess::ChildProcessId() const
{
    return m_process && !m_process->hasEnded() ? static_cast<long>(m_process->id()) : 0;
}

// ---- CTypedFile ----------------------------------------------------------------------------

namespace {

// A document name names a file inside "lang/" and nothing else.
bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QChar(0));
}

// xdg-open tells that no program for web pages is installed only by its exit status, within a
// moment; a run beyond that moment is a started viewer (xdg-open may stay as long as it runs).
constexpr DWORD kDesktopVerdictMs = 3000;

LONG OpenWithDesktopProgram(const QString& target)
{
    // A path must not read as an option.
    const QString argument = target.startsWith(u'-') ? QStringLiteral("./") + target : target;
    const std::shared_ptr<vt::Process> opener = vt::StartProcess(QStringLiteral("xdg-open"), {argument});
    if (!opener)
        return HELP_LAUNCH_START_FAILED;
    if (opener->waitFor(kDesktopVerdictMs) && opener->exitCode().value_or(1) != 0)
        return HELP_LAUNCH_START_FAILED;
    return HELP_LAUNCH_OK;
}

} // namespace

CTypedFile::CTypedFile(QString baseFolder)
    : m_baseFolder(baseFolder.isEmpty() ? GetProgramFolder() : std::move(baseFolder)),
      m_extension(vt::FormatW(u".%s", u"html"))
{
    if (!m_baseFolder.isEmpty() && !m_baseFolder.endsWith(u'/'))
        m_baseFolder += u'/';
}

void CTypedFile::SetDocument(LPCWSTR name, LPCWSTR suffix)
{
    const QString base = name ? QString::fromUtf16(name) : QString();
    if (!IsPlainFileName(base))
        return;
    // The program ships its help as HTML; a compiled help file of the same name serves too.
    for (const QString& extension : {m_extension, QStringLiteral(".chm")}) {
        const QString candidate = base + extension;
        const QFileInfo file(m_baseFolder + QStringLiteral("lang/") + candidate);
        if (!file.isFile() || file.size() < 1 || file.size() > 0xFFFFFFFELL)
            continue;
        m_path = candidate;
        m_suffix = suffix ? QString::fromUtf16(suffix) : QString();
        return;
    }
}

LONG CTypedFile::Launch()
{
    // A viewer handed a document that went away after it was chosen would show nothing useful.
    const QString document = m_baseFolder + QStringLiteral("lang/") + m_path + m_suffix;
    if (m_path.isEmpty() || !QFileInfo(m_baseFolder + QStringLiteral("lang/") + m_path).isFile())
        return HELP_LAUNCH_NO_DOCUMENT;
    const QString extension = m_path.mid(m_path.lastIndexOf(u'.'));
    const std::optional<QString> progid = vt::RegQueryString(HKEY_CLASSES_ROOT, extension, QString());
    if (!progid || progid->isEmpty()) {
        // A web page needs no registration of ours: the desktop has a program for it.
        if (extension != m_extension)
            return HELP_LAUNCH_NO_HANDLER;
        Close();
        const QString target =
            m_suffix.isEmpty()
                ? document
                : QUrl::fromLocalFile(document.left(document.size() - m_suffix.size())).toString() + m_suffix;
        return OpenWithDesktopProgram(target);
    }
    const std::optional<QString> command =
        vt::RegQueryString(HKEY_CLASSES_ROOT, *progid + QStringLiteral("\\Shell\\Open\\Command"), QString());
    if (!command)
        return HELP_LAUNCH_NO_HANDLER;
    QStringList words = vt::SplitCommandLine(vt::ExpandEnvironment(*command));
    if (words.isEmpty() || words.front().isEmpty())
        return HELP_LAUNCH_NO_HANDLER;

    const QString program = words.takeFirst();
    bool placed = false;
    for (QString& word : words) {
        if (word.contains(u"%1")) {
            word.replace(QStringLiteral("%1"), document);
            placed = true;
        }
    }
    if (!placed)
        words.append(document);

    Close();
    m_process = vt::StartProcess(program, words, m_baseFolder);
    return m_process ? HELP_LAUNCH_OK : HELP_LAUNCH_START_FAILED;
}

// ---- CHelpLauncher -------------------------------------------------------------------------

CHelpLauncher::CHelpLauncher(QString baseFolder) : m_pFile(new (std::nothrow) CTypedFile(std::move(baseFolder)))
{
}

CHelpLauncher::~CHelpLauncher() = default;

void CHelpLauncher::SetDocument(LPCWSTR name, LPCWSTR suffix)
{
    if (m_pFile)
        m_pFile->SetDocument(name, suffix);
}

bool CHelpLauncher::IsAvailable() const
{
    return m_pFile && m_pFile->IsAvailable();
}

LONG CHelpLauncher::Launch()
{
    return m_pFile ? m_pFile->Launch() : HELP_LAUNCH_START_FAILED;
}

void CHelpLauncher::Close()
{
    if (m_pFile)
        m_pFile->Close();
}
