/*
 * Messages given in printf style pass through vlog, which formats them, gets the process-wide
 * sink, made on demand, and calls it after the sink's lock is let go. Small helpers derive class
 * and method names and turn failed results and library messages into such log calls. PrivateLogger
 * writes its own numbered text files instead, and its functions ending in Locked expect the caller
 * to hold the logger's lock.
 */
#include "log.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <typeinfo>

#include "qenlib/tasks.h"
#include "qenlib/text.h"

namespace Kelta {

namespace {

// Made on first use, which is the module's load code installing the factory from another file's
// static initialiser: so the state outlives the module's unload code, which releases the sink.
struct SinkState {
    std::mutex lock;
    std::shared_ptr<ILogSink> sink;
    std::function<std::unique_ptr<ILogSink>()> factory;
};

SinkState& State()
{
    static SinkState state;
    return state;
}

std::shared_ptr<ILogSink> Sink()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    // The factory runs under the lock, so two first messages cannot make two sinks; for the same
    // reason it must not log through this module itself. After a null result the next message asks
    // it again.
    if (!state.sink && state.factory) {
        state.sink = state.factory();
        qenlib::scheduleMemoryStats();
    }
    // The copy shares ownership, so a release() on another thread cannot destroy the sink while
    // vlog is still calling it.
    return state.sink;
}

} // namespace

const char* CategoryName(int category)
{
    static const char* const names[] = {"Kelta_MediaDatabase", "Kelta_Streaming", "Kelta_Device",
                                        "Kelta_Instances",     "Kelta_Replay",    "Kelta_Qenlib"};
    return category >= 0 && category < 6 ? names[category] : "";
}

std::string ClassNameOf(const std::string& typeName)
{
    const auto blank = typeName.find(' ');
    return blank == std::string::npos ? typeName : typeName.substr(blank + 1);
}

std::string TypeNameOf(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A name that cannot be demangled is used as it is; free accepts the null pointer of that
    // case.
    std::string result = status == 0 && name ? name : type.name();
    std::free(name);
    return ClassNameOf(result);
}

std::string MethodNameOf(const char* qualified)
{
    if (!qualified)
        return {};
    const std::string s(qualified);
    const auto colon = s.rfind(':');
    return colon == std::string::npos ? s : s.substr(colon + 1);
}

void ModuleLog::setSinkFactory(std::function<std::unique_ptr<ILogSink>()> factory)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.factory = std::move(factory);
}

void ModuleLog::release()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    // The factory stays installed, so a later message makes a new sink.
    state.sink.reset();
}

void ModuleLog::vlog(const LogSource& source, int category, int level, const char* format, va_list args)
{
    try {
        const std::string message = qenlib::formatLimited(255, format, args);
        if (auto sink = Sink())
            sink->LogMessage(source.className, source.method, CategoryName(category), level, message);
    } catch (...) {
        // Logging runs on foreign threads and in destructors: a failure only loses the message.
    }
}

void ModuleLog::log(const LogSource& source, int category, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(source, category, level, format, args);
    va_end(args);
}

void TraceFailedResult(LPCWSTR text, HRESULT hr) noexcept
{
    // Converting the text and building the source strings can throw before vlog's own catch is
    // reached, and an exception leaving this noexcept function would end the process.
    try {
        // Going through uint32_t keeps a negative result at eight hex digits: 0x80004005 would
        // otherwise print as 0xFFFFFFFF80004005 where long has 64 bits.
        ModuleLog::log(LogSource{"noclass", "SdkSucceeded"}, Kelta_Device, 1, "%s failed (HRESULT 0x%lX)",
                       qenlib::Utf16ToUtf8(text).c_str(), static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    } catch (...) {
        // As for every message: a failure to log only loses it.
    }
}

void ModuleLog::logShort(const LogSource& source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(source, Kelta_Device, 1, format, args);
    va_end(args);
}

void QenLibLogCallback::log(int level, const char* source, const char* text)
{
    ModuleLog::log({"Kelta::QenLibLogCallback", "log"}, Kelta_Qenlib, mapLevel(level), "%s: %s", source ? source : "",
                   text ? text : "");
}

std::string StripCredentials(const std::string& text)
{
    static const std::regex userinfo(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/@\s]*@)");
    return std::regex_replace(text, userinfo, "$1");
}

bool PrivateLogger::open(const std::string& base)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return openLocked(base);
}

bool PrivateLogger::openLocked(const std::string& base)
{
    closeLocked();
    m_base = base;
    char name[16];
    std::snprintf(name, sizeof name, "-%02u.log", m_index);
    const std::string path = base + name;
    // Advances even if the open below fails, so the next try takes another number; 99 is followed
    // by 0.
    m_index = (m_index + 1) % kFiles;
    // The mask makes a new file private from its creation; it belongs to the whole process, so it
    // is put back at once. Truncation keeps the mode of an existing file, which the chmod then
    // narrows.
    const mode_t old = ::umask(077);
    m_file.open(path, std::ios::out | std::ios::trunc);
    ::umask(old);
    if (!m_file)
        return false;
    ::chmod(path.c_str(), 0600);
    m_open = true;
    m_lines = 0;
    m_bytes = 0;
    return true;
}

void PrivateLogger::write(int type, const char* format, ...)
{
    try {
        va_list args;
        va_start(args, format);
        const std::string message = qenlib::formatLimited(2047, format, args);
        va_end(args);
        writeLine(type, message);
    } catch (...) {
    }
}

void PrivateLogger::writeLine(int type, const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Counted even while no file is open and never reset, so a closing line gives totals for the
    // logger's life, including a warning that itself triggers the rotation.
    if (type == Warning)
        ++m_warnings;
    else if (type == Error)
        ++m_errors;
    if (!m_open)
        return;
    // Lines and bytes both bound a file, so that a run with debugging on keeps at most
    // kFiles * kBytesPerFile bytes per base name.
    if (m_lines >= kLinesPerFile || m_bytes >= kBytesPerFile) {
        // A failed reopen leaves the logger closed: this line and later ones are dropped until
        // open() succeeds.
        if (!openLocked(m_base))
            return;
    }
    ++m_lines;
    appendLocked(type, StripCredentials(message));
}

void PrivateLogger::appendLocked(int type, const std::string& message)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    static const char* const kinds[] = {"Info   \t", "Warning\t", "Error  \t"};
    char head[96];
    std::snprintf(head, sizeof head, "%s.%03d\t%s", stamp, int(ms), kinds[type >= 0 && type <= 2 ? type : 0]);
    const std::string line = head + message + "\n";
    m_file << line;
    m_file.flush();
    m_bytes += line.size();
}

void PrivateLogger::close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    closeLocked();
}

void PrivateLogger::closeLocked()
{
    if (!m_open)
        return;
    char text[128];
    std::snprintf(text, sizeof text, "Closing log file, warning count %lu, error count %lu.", m_warnings, m_errors);
    // Appends directly, because writeLine would lock the mutex already held here and could start
    // another rotation.
    appendLocked(Info, text);
    m_open = false;
    m_file.close();
}

} // namespace Kelta
