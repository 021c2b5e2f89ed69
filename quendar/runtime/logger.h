// The library's logger: formats messages and hands them to the SDK's logging object.
//
// One global logger lives from the core's start-up to its shut-down; every log call takes a
// counted reference to it, so a call that is running while the core shuts down stays safe.
#pragma once

#include <memory>

#include <QString>

#include "platform/base/loglevel.h"
#include "platform/com/ptr.h"
#include "platform/text/format.h"
#include "tarnix/log.h"

namespace Quendar {

class CRL_Logger {
public:
    // Creates the SDK's two logging objects; when they cannot be created, logging is off.
    explicit CRL_Logger(const QString& name);
    ~CRL_Logger();
    CRL_Logger(const CRL_Logger&) = delete;
    CRL_Logger& operator=(const CRL_Logger&) = delete;

    bool IsActive() const { return m_log != nullptr; }

    // level: a vt::LogLevel. The method-trace form: "Thread <id> (<hex id>): " before the
    // message, zone "None".
    // `place` is "Class::Method".
    template <class... Args> void Trace(const char* place, LONG level, const char16_t* format, const Args&... args)
    {
        if (Wants(level))
            WriteTrace(place, level, vt::FormatW(format, args...));
    }
    template <class... Args>
    void Log(const char* place, const char16_t* zone, LONG level, const char16_t* format, const Args&... args)
    {
        if (Wants(level))
            Write(place, QString::fromUtf16(zone), level, vt::FormatW(format, args...));
    }

    // Whether the logging object wants messages of this level now.
    bool Wants(LONG level) const;
    void WriteTrace(const char* place, LONG level, const QString& message);
    void Write(const char* place, const QString& zone, LONG level, const QString& message);

    // The class text of an entry: "<logger>::<class>", kept to 49 characters (the logger name
    // to 22 of them when the whole would be longer).
    static QString ClassText(const QString& loggerName, const QString& className);

    static constexpr int kMaxMessage = 511;
    static constexpr int kMaxClassText = 49;

private:
    CComPtr<TNX::ILog> m_log;
    CComPtr<TNX::ILogSettings> m_settings; // held for the logger's lifetime, not called
    QString m_name;
};

// The global logger.
void StartLogging(const QString& name);
void StopLogging();
std::shared_ptr<CRL_Logger> GlobalLogger();

// Whether a line of this level would be written now: for callers whose arguments cost more to
// make than the line (dates to text), so nothing is made for a line that is not written.
bool TraceWanted(LONG level);

template <class... Args> void Trace(const char* place, LONG level, const char16_t* format, const Args&... args)
{
    if (const auto logger = GlobalLogger())
        logger->Trace(place, level, format, args...);
}
template <class... Args>
void Log(const char* place, const char16_t* zone, LONG level, const char16_t* format, const Args&... args)
{
    if (const auto logger = GlobalLogger())
        logger->Log(place, zone, level, format, args...);
}

} // namespace Quendar
