/*
 * Turns the end of an export job into log entries. The logger observes the recorder, attaches
 * itself to each writer the recorder announces and waits there for a final status, then detaches
 * from that writer and logs it. Logging walks the writer's cameras: one with a name gives a line
 * in the text file, if that is wanted and could be opened, and a note for the recorder's own log.
 * The two targets are independent, so a file that cannot be opened does not stop the notes.
 */
#include "export/exportlog.h"

#include <QFile>
#include <QFileInfo>

#include "common/timeutils.h"
#include "common/trace.h"
#include "export/jobwriter.h"
#include "export/recorderenv.h"
#include "platform/base/nativepath.h"
#include "platform/text/codepage.h"
#include "platform/time/datetext.h"

namespace {

constexpr LCID kUserDefaultLocale = 0x0400;

// U+2028 and U+2029 lie outside the control ranges but separate lines and paragraphs, so a reader
// could break a log line at them.
bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

CExportLogger::CExportLogger(IRecorder* recorder, const QString& folder) : m_recorder(recorder)
{
    if (m_recorder)
        m_recorder->AttachObserver(this);
    SetFolder(folder);
}

CExportLogger::~CExportLogger()
{
    if (m_recorder)
        m_recorder->DetachObserver(this);
}

void CExportLogger::SetFolder(const QString& folder)
{
    m_folder = folder;
    // The member is either empty or ends in a separator, which lets LogFilePath join by plain
    // appending.
    if (!m_folder.isEmpty() && !m_folder.endsWith(u'/') && !m_folder.endsWith(u'\\'))
        m_folder += u'/';
}

QString CExportLogger::LogFilePath() const
{
    return m_folder + QStringLiteral("ExportLog") + QStringLiteral(".txt");
}

void CExportLogger::OnWriterAdded(ISDKMediaFileWriter* writer)
{
    if (writer)
        writer->AttachObserver(this);
}

void CExportLogger::OnStatus(ISDKMediaFileWriter* writer, int status)
{
    if (!writer || !IsFinalWriterStatus(status))
        return;
    // A job ends once; it is logged once.
    writer->DetachObserver(this);
    Log(writer, status);
}

QString CExportLogger::DateText(DATE date)
{
    // The "T" stands where the time follows the date: a locale whose date holds blanks of its own
    // ("14. 12. 2026") keeps them.
    const QString text = vt::DateToLocaleText(date, 0, kUserDefaultLocale);
    // The day alone shows where it ends in the full text: "5/6/2026 10:15:00" has its blank at
    // index 8, the length of "5/6/2026", and becomes "5/6/2026T10:15:00".
    const QString day = vt::DateToLocaleText(date, VAR_DATEVALUEONLY, kUserDefaultLocale);
    if (!day.isEmpty() && text.size() > day.size() && text.startsWith(day) && text.at(day.size()) == u' ')
        return day + u'T' + text.mid(day.size() + 1);
    return text;
}

bool CExportLogger::IsCompletedStatus(int status)
{
    return status == 3 || status == 8;
}

QString CExportLogger::Escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (const std::optional<unsigned char> byte = vt::EscapedByteAt(text, i))
            out += QStringLiteral("\\x") + QString::number(*byte, 16).toUpper(); // a name's byte that is no text
        else if (IsControl(c.unicode()))
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
        else
            out += c;
    }
    return out;
}

void CExportLogger::Log(ISDKMediaFileWriter* writer, int status)
{
    RecorderEnvironment& env = GetRecorderEnvironment();
    const QString path = LogFilePath();
    const bool toFile = (env.ExportOptions() & kNoLogFile) == 0;
    if (toFile && !QFileInfo::exists(path)) {
        QFile created(path);
        // NewOnly fails when the file has appeared since the check, so a mark is never written
        // over a log that another process began.
        if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            created.write("\xFF\xFE", 2);
    }
    QFile file(path);
    bool open = false;
    if (toFile) {
        // ExistingOnly keeps this open from creating a file that would lack the mark; the seek
        // puts the new lines after the old ones.
        open = file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && file.seek(file.size());
        if (!open)
            VT_TRACE(TRACE_ERROR, u"CExportLogger::OnStatus",
                     u"Export could not be added to Log file. Error: file could not be opened");
    }
    const COleDateTime now = CTimeUtils::GetCurrentGmt();
    const QString nowText = DateText(now);
    const DATE start = writer->GetStartTime();
    const QString startText = DateText(start);
    QString user = env.CurrentUserName();
    if (user.isEmpty())
        user = QStringLiteral("Unknown");
    // A job that did not complete is logged as such, with the range it was asked for and only
    // the files it left; its cameras' last times and the wall clock would pose as an export's end.
    const bool completed = IsCompletedStatus(status);
    auto* job = dynamic_cast<IJobWriter*>(writer);
    const DATE askedEnd = job ? job->GetEndTime() : 0;
    const QString outcome = completed     ? QString()
                            : status == 2 ? QStringLiteral(" Status: cancelled")
                                          : QStringLiteral(" Status: failed");
    for (const CameraId& camera : writer->GetCameras()) {
        DATE end = writer->GetTrackTime(camera);
        if (!completed && askedEnd != 0)
            end = askedEnd;
        // Without any known end, a completed job ends now and another one at its start, a range of
        // no length.
        if (end == 0)
            end = completed ? DATE(now) : start;
        const QString name = env.LoggedCameraName(camera);
        // A camera without a name to log is left out of both the file and the recorder's log.
        if (name.isEmpty())
            continue;
        if (open) {
            QString fileName = writer->GetTrackFileName(camera, true);
            if (!completed && !vt::StatPath(fileName).isFile)
                fileName.clear();
            // One arg call with all the texts replaces the markers in a single pass, so a "%1"
            // inside a camera or file name stays as it is.
            const QString line =
                QStringLiteral("%1 (UTC) Start time: %2 (UTC) End time: %3 (UTC) Camera: %4 "
                               "Filename: %5 User: %6%7\r\n")
                    .arg(nowText, startText, DateText(end), Escape(name), Escape(fileName), Escape(user), outcome);
            const QByteArray bytes = vt::ToUtf16Le(line);
            if (file.write(bytes) != bytes.size())
                VT_TRACE(TRACE_ERROR, u"CExportLogger::OnStatus",
                         u"Export could not be added to Log file. Error code: %d", static_cast<int>(file.error()));
        }
        const LONG type = camera.GetType();
        const ULONG number = type >= CameraId::typeVideo && type <= CameraId::typeSource ? camera.GetNumber() : 0;
        // One bit per camera number: 0 gives 1, 5 gives 32, 30 gives the highest bit a positive
        // int holds. From 31 on the mask is 0, as the shift would reach the sign bit.
        const int mask = number < 31 ? 1 << number : 0;
        const std::optional<bool> noted = env.AddToRecorderLog(camera.DeviceText(), start, end, mask);
        // An empty result is no failure; only an explicit false is traced.
        if (noted && !*noted)
            VT_TRACE(TRACE_ERROR, u"CExportLogger::OnStatus", u"Export could not be added to DVR export log.");
    }
}
