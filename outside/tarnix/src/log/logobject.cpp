/*
 * Writes log messages received through COM as lines of one shared file. LogMessage drops a message
 * above the shared level, otherwise builds its line and passes it to AppendLine, which opens the
 * file on demand and writes under a lock. Path, open file and level live in one process-wide sink,
 * while the COM classes hold no state, so a level set through one object applies to them all.
 * SetPath only closes the file; the next line opens the new one.
 */
#include "log/logobject.h"

#include <atomic>
#include <mutex>

#include <QDateTime>
#include <QFile>
#include <QString>

#include "platform/base/bstr.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/log.h"

namespace TNX {
namespace {

// The lock guards path and file together. The level is atomic and stays outside the lock, so a
// message that is filtered out never waits for another thread's disk write.
struct Sink {
    std::mutex lock;
    std::filesystem::path path; // empty: the default
    QFile file; // open on the current path, or closed
    std::atomic<LONG> level{0};
};

// A function-local static is built on first use, thread-safely, so the sink is ready even for a
// call made during static initialisation.
Sink& TheSink()
{
    static Sink sink;
    return sink;
}

std::filesystem::path DefaultPath()
{
    return vt::WritableLocation(vt::Writable::Logs) / "tarnix.log";
}

// Replaces one character by one blank, so the length stays the same: a tab, CR, LF run of three
// becomes three blanks.
QString Field(BSTR text)
{
    QString s = vt::FromBstr(text);
    for (QChar& c : s)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    return s;
}

HRESULT AppendLine(const QByteArray& line)
{
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    // A failed open leaves the file closed, so the next line tries again instead of failing for
    // good.
    if (!sink.file.isOpen()) {
        const std::filesystem::path path = sink.path.empty() ? DefaultPath() : sink.path;
        sink.file.setFileName(QString::fromStdString(path.string()));
        if (!sink.file.open(QIODevice::WriteOnly | QIODevice::Append))
            return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
    }
    // QFile buffers writes, so a full disk may show only at the flush. Flushing each line also
    // means it has left the process's buffer when the call returns.
    if (sink.file.write(line) != line.size() || !sink.file.flush())
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    return S_OK;
}

class CLog : public CComObjectRootEx<CComMultiThreadModel>, public vt::DispatchImpl<CLog, ILog> {
public:
    using ComInterfaces = vt::InterfaceMap<ILog, vt::Via<IDispatch, ILog>>;
    static const vt::DispatchTable<CLog> kDispatchTable;

    HRESULT LogMessage(BSTR className, BSTR methodName, BSTR zone, LONG level, BSTR message) override
    {
        // With the level at 2, a message of level 2 is written and one of level 3 gets S_FALSE, a
        // success code, so callers testing with FAILED see no error.
        if (level > LogFile::Level())
            return S_FALSE;
        QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        line += u'\t';
        line += QString::number(GetCurrentThreadId());
        line += u'\t';
        line += Field(zone);
        line += u'\t';
        line += Field(className);
        line += u"::";
        line += Field(methodName);
        line += u'\t';
        line += Field(message);
        line += u'\n';
        return AppendLine(line.toUtf8());
    }

    HRESULT get_Level(LONG* pLevel) override
    {
        if (!pLevel)
            return E_POINTER;
        *pLevel = LogFile::Level();
        return S_OK;
    }
};

const vt::DispMember<CLog> kLogMembers[] = {
    {ILog::Dispid::LogMessage, u"LogMessage", DISPATCH_METHOD, vt::DispFn<&ILog::LogMessage>},
    {ILog::Dispid::Level, u"Level", DISPATCH_PROPERTYGET, vt::DispFn<&ILog::get_Level>},
};
const vt::DispatchTable<CLog> CLog::kDispatchTable{kLogMembers, {}, u"Tnx.Log"};

class CLogSettings : public CComObjectRootEx<CComMultiThreadModel>,
                     public vt::DispatchImpl<CLogSettings, ILogSettings> {
public:
    using ComInterfaces = vt::InterfaceMap<ILogSettings, vt::Via<IDispatch, ILogSettings>>;
    static const vt::DispatchTable<CLogSettings> kDispatchTable;

    HRESULT get_Level(LONG* pLevel) override
    {
        if (!pLevel)
            return E_POINTER;
        *pLevel = LogFile::Level();
        return S_OK;
    }
    HRESULT put_Level(LONG level) override
    {
        LogFile::SetLevel(level);
        return S_OK;
    }
};

// Both entries share one dispid and name; only the property-get or property-put flag tells them
// apart.
const vt::DispMember<CLogSettings> kLogSettingsMembers[] = {
    {ILogSettings::Dispid::Level, u"Level", DISPATCH_PROPERTYGET, vt::DispFn<&ILogSettings::get_Level>},
    {ILogSettings::Dispid::Level, u"Level", DISPATCH_PROPERTYPUT, vt::DispFn<&ILogSettings::put_Level>},
};
const vt::DispatchTable<CLogSettings> CLogSettings::kDispatchTable{kLogSettingsMembers, {}, u"Tnx.LogSettings"};

template <class T> vt::ClassCreator Creator()
{
    return [](REFIID riid, void** ppv) { return vt::CreateComInstance<T>(nullptr, riid, ppv); };
}

const vt::ClassRegistration g_logClass(CLSID_Log, Creator<CLog>(),
                                       {QStringLiteral("Tnx.Log.1"), QStringLiteral("Tnx.Log")});
const vt::ClassRegistration g_logSettingsClass(CLSID_LogSettings, Creator<CLogSettings>(),
                                               {QStringLiteral("Tnx.LogSettings.1"),
                                                QStringLiteral("Tnx.LogSettings")});

} // namespace

std::filesystem::path LogFile::Path()
{
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    return sink.path.empty() ? DefaultPath() : sink.path;
}

// Without the close, AppendLine would find the file open and go on writing to the old path. No
// file is created here.
void LogFile::SetPath(const std::filesystem::path& file)
{
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    sink.file.close();
    sink.path = file;
}

LONG LogFile::Level()
{
    // Relaxed order is enough because no other data is published through the level.
    return TheSink().level.load(std::memory_order_relaxed);
}

void LogFile::SetLevel(LONG level)
{
    TheSink().level.store(level, std::memory_order_relaxed);
}

} // namespace TNX
