/*
 * Writes log messages through the SDK's log object and keeps one shared logger behind a mutex.
 * StartLogging installs it, StopLogging takes it out, and GlobalLogger returns a shared pointer
 * that keeps it alive for the length of a call, or null when none is installed. If the log object
 * cannot be created the logger still exists, but it wants no level and writes nothing.
 */
#include "quendar/runtime/logger.h"

#include <mutex>

#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"

namespace Quendar {

namespace {
std::mutex g_loggerMutex;
std::shared_ptr<CRL_Logger> g_logger;

constexpr int kShortLoggerName = 22;
} // namespace

CRL_Logger::CRL_Logger(const QString& name) : m_name(name)
{
    TNX::ILog* log = nullptr;
    if (SUCCEEDED(CoCreateInstance(TNX::CLSID_Log, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ILog>(),
                                   reinterpret_cast<void**>(&log))) &&
        log) {
        // Attach takes over the reference from CoCreateInstance without adding one.
        m_log.Attach(log);
    }
    TNX::ILogSettings* settings = nullptr;
    if (SUCCEEDED(CoCreateInstance(TNX::CLSID_LogSettings, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ILogSettings>(),
                                   reinterpret_cast<void**>(&settings))) &&
        settings) {
        m_settings.Attach(settings);
    }
}

CRL_Logger::~CRL_Logger() = default;

bool CRL_Logger::Wants(LONG level) const
{
    if (!m_log)
        return false;
    LONG current = 0;
    // A higher number means more detail: with a current level of 2, levels 1 and 2 are wanted and
    // 3 is not. A level that cannot be read counts as not wanted.
    return SUCCEEDED(m_log->get_Level(&current)) && current >= level;
}

// Neither this method nor Write tests the level; that is left to Wants and TraceWanted.
void CRL_Logger::WriteTrace(const char* place, LONG level, const QString& message)
{
    const DWORD thread = GetCurrentThreadId();
    Write(place, QStringLiteral("None"), level, vt::FormatW(u"Thread %d (%04x): ", thread, thread) + message);
}

void CRL_Logger::Write(const char* place, const QString& zone, LONG level, const QString& message)
{
    if (!m_log)
        return;
    // "Class::Method": the method starts two characters after the first colon.
    const QString text = QString::fromUtf8(place ? place : "");
    QString className;
    QString method = text;
    const qsizetype colon = text.indexOf(u':');
    // Text without a colon is all method, with an empty class name. "A::B::C" gives class "A" and
    // method "B::C".
    if (colon >= 0) {
        className = text.left(colon);
        method = text.mid(colon + 2);
    }
    CComBSTR classBstr(ClassText(m_name, className));
    CComBSTR methodBstr(method);
    CComBSTR zoneBstr(zone);
    CComBSTR messageBstr(message.left(kMaxMessage));
    m_log->LogMessage(classBstr, methodBstr, zoneBstr, level, messageBstr); // a failing sink is ignored
}

QString CRL_Logger::ClassText(const QString& loggerName, const QString& className)
{
    const QString whole = loggerName + QStringLiteral("::") + className;
    if (whole.size() <= kMaxClassText)
        return whole;
    // Only a text that is too long gets here. The logger name is cut to 22 characters, so the
    // prefix takes at most 24 and the class name gets the rest.
    const QString prefix = loggerName.left(kShortLoggerName) + QStringLiteral("::");
    return prefix + className.left(kMaxClassText - prefix.size());
}

bool TraceWanted(LONG level)
{
    const auto logger = GlobalLogger();
    return logger && logger->Wants(level);
}

void StartLogging(const QString& name)
{
    // Built before the lock is taken, so other threads asking for the logger do not wait while its
    // COM objects are created.
    auto logger = std::make_shared<CRL_Logger>(name);
    std::lock_guard lock(g_loggerMutex);
    g_logger = std::move(logger);
}

void StopLogging()
{
    std::shared_ptr<CRL_Logger> old;
    {
        std::lock_guard lock(g_loggerMutex);
        old = std::move(g_logger);
    }
    // Released outside the lock: the last reference may be held by a call in progress.
}

std::shared_ptr<CRL_Logger> GlobalLogger()
{
    std::lock_guard lock(g_loggerMutex);
    return g_logger;
}

} // namespace Quendar
