/*
 * Writes a text log with two outlets: messages go to the module log, and while the log is open
 * also to its own file, stamped with local time. The printf-style log() formats and hands over to
 * write(), which counts errors and warnings and also gathers the file lines as call text for
 * takeCallText(). One mutex guards the file, the counters and the call text, so threads may share
 * a log. FormatUtc() stands apart and turns a time value into text.
 */
#include "cursorlog.h"

#include <sys/time.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include "kelta/log.h"
#include "kelta/options.h"

namespace Kelta {

std::string FormatUtc(double seconds)
{
    // Rounds to whole milliseconds first, so that seconds and fraction come from the same number.
    // Both divisions round down for negative input: -0.5 gives ms = -500, second -1 and milli 500,
    // which prints as 1999-12-31 23:59:59.500.
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    const std::time_t t = static_cast<std::time_t>(946684800 + (ms >= 0 ? ms / 1000 : (ms - 999) / 1000));
    const int milli = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03d", text, milli);
    return out;
}

bool CursorLog::IsSeparator(const std::string& m)
{
    // The size test comes first and asks for 21 characters, so a text of exactly 20 is no
    // separator.
    return m.size() >= 21 && m.compare(0, 10, m, 10, 10) == 0;
}

bool CursorLog::open(const std::string& prefix, std::uint32_t identity)
{
    std::lock_guard lock(m_lock);
    // An open log stays as it is: a second call reports success and ignores its own prefix and
    // identity.
    if (m_open)
        return true;
    std::string folder = ReadOptions().logFolder;
    if (folder.empty())
        folder = DefaultConnectionLogFolder();
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%08X.log", prefix.c_str(), identity);
    m_fileName = folder + name;
    std::error_code error;
    // A failure here does not throw; it shows when the file cannot be opened below.
    std::filesystem::create_directories(folder, error);
    m_file.open(m_fileName, std::ios::out | std::ios::trunc);
    m_open = m_file.is_open();
    // Like the connection logs: readable by the owner only.
    if (m_open)
        std::filesystem::permissions(m_fileName,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    if (!m_open)
        ModuleLog::log({m_className, "log"}, Kelta_Replay, 1, "Failed to open log file %s", m_fileName.c_str());
    return m_open;
}

bool CursorLog::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_open;
}

void CursorLog::close()
{
    std::lock_guard lock(m_lock);
    if (!m_open)
        return;
    // The counters are not reset, so they cover the object's whole life and not just this file.
    m_file << "LOG END\n" << m_errors << " errors, " << m_warnings << " warnings\n";
    m_file.close();
    m_open = false;
}

void CursorLog::log(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters before write() looks for its marks.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    write(text);
}

void CursorLog::write(const std::string& message)
{
    if (!IsSeparator(message)) {
        {
            // Held for the counters alone, so the module log is called without m_lock. Counting
            // happens whether or not the file is open.
            std::lock_guard lock(m_lock);
            if (message.find("Error:") != std::string::npos)
                ++m_errors;
            if (message.find("Warning:") != std::string::npos)
                ++m_warnings;
        }
        ModuleLog::log({m_className, "log"}, Kelta_Replay, 1, "%s", message.c_str());
    }
    std::lock_guard lock(m_lock);
    // Tested under the second lock, because close() may have run since the first one was given up.
    if (!m_open)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char line[80];
    std::snprintf(line, sizeof line, "%s.%03d\t", stamp, static_cast<int>(now.tv_usec / 1000));
    m_file << line << message << '\n';
    m_file.flush();
    m_callText += message;
    m_callText += '\n';
}

std::string CursorLog::takeCallText()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_callText, {});
}

void CursorLog::clearCallText()
{
    std::lock_guard lock(m_lock);
    m_callText.clear();
}

unsigned long CursorLog::errors() const
{
    std::lock_guard lock(m_lock);
    return m_errors;
}

unsigned long CursorLog::warnings() const
{
    std::lock_guard lock(m_lock);
    return m_warnings;
}

std::string CursorLog::fileName() const
{
    std::lock_guard lock(m_lock);
    return m_fileName;
}

} // namespace Kelta
