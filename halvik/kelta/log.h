// The module log of the replay proxy: every class reports with its class and method name, a
// category and a level to one process-wide sink (the SDK's logging object where there is one).
// Beside it, rotating private log files for one replay connection.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/checkedcall.h"
#include "qenlib/log.h"

namespace Kelta {

enum LogCategory {
    Kelta_MediaDatabase = 0,
    Kelta_Streaming = 1,
    Kelta_Device = 2,
    Kelta_Instances = 3,
    Kelta_Replay = 4,
    Kelta_Qenlib = 5,
};
const char* CategoryName(int category);

class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void LogMessage(const std::string& className, const std::string& method, const std::string& category,
                            int level, const std::string& message) = 0;
};

struct LogSource {
    std::string className;
    std::string method;
};

// The class name of a run-time type name: the text after its first blank (a demangled name
// has none and is taken whole).
std::string ClassNameOf(const std::string& typeName);
// Demangled run-time type name of an object.
std::string TypeNameOf(const std::type_info& type);
// The text after the last ':' of a qualified method name.
std::string MethodNameOf(const char* qualified);

class ModuleLog {
public:
    // How the sink is made when a message finds none (null: there is none yet).
    static void setSinkFactory(std::function<std::unique_ptr<ILogSink>()> factory);
    // Releases the sink (module unload).
    static void release();
    // At most 255 characters of message; a message without sink is dropped. Never throws.
    static void log(const LogSource& source, int category, int level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static void logShort(const LogSource& source, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void vlog(const LogSource& source, int category, int level, const char* format, va_list args);
};

// Halvik's binding of the one check of a call's result: a failure goes to the module log
// (Kelta_Device, level 1) with `text`, the place and the call ("Class::Method HRESULT(call)").
void TraceFailedResult(LPCWSTR text, HRESULT hr) noexcept;
inline bool SdkSucceeded(LPCWSTR text, HRESULT hr) noexcept
{
    return vt::CheckedResult(&TraceFailedResult, text, hr);
}

// Forwards the library's messages into the module log, category Kelta_Qenlib.
class QenLibLogCallback : public qenlib::LogCallback {
public:
    void log(int level, const char* source, const char* text) override;
    static int mapLevel(int qenlibLevel)
    {
        return qenlibLevel == 0 ? 2 : (qenlibLevel >= 1 && qenlibLevel <= 3) ? 1 : 3;
    }
};

// Removes the user information (user:password@) of URLs in a text.
std::string StripCredentials(const std::string& text);

class PrivateLogger {
public:
    static constexpr std::uint32_t kLinesPerFile = 32766;
    static constexpr std::uint64_t kBytesPerFile = 4u << 20;
    static constexpr unsigned kFiles = 100;
    enum Type { Info = 0, Warning = 1, Error = 2 };

    ~PrivateLogger() { close(); }
    // Opens "<base>-NN.log" (NN the rotation index), replacing it; files are readable by the
    // owner only.
    bool open(const std::string& base);
    void write(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void close();

    bool isOpen() const { return m_open; }
    unsigned long warnings() const { return m_warnings; }
    unsigned long errors() const { return m_errors; }

private:
    bool openLocked(const std::string& base);
    void closeLocked();
    void writeLine(int type, const std::string& message);
    void appendLocked(int type, const std::string& message);

    std::mutex m_lock;
    std::string m_base;
    unsigned m_index = 0;
    std::ofstream m_file;
    bool m_open = false;
    std::uint32_t m_lines = 0;
    std::uint64_t m_bytes = 0;
    unsigned long m_warnings = 0, m_errors = 0;
};

} // namespace Kelta
