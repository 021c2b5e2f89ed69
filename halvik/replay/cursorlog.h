// The log of the compatibility cursor and of the cursor monitor: every message goes to the
// module log (category Kelta_Replay, level 1, method "log") and, while the file is open, to its
// own file with the local time; errors and warnings are counted by their "Error:" and
// "Warning:" marks, and a separator line (characters 0-9 repeated as 10-19) goes to the file
// only.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace Kelta {

class CursorLog {
public:
    explicit CursorLog(std::string className) : m_className(std::move(className)) {}
    ~CursorLog() { close(); }
    CursorLog(const CursorLog&) = delete;
    CursorLog& operator=(const CursorLog&) = delete;

    // Opens "<folder>/<prefix>_%08X.log" (truncated) in the options' log folder; a failure goes
    // to the module log as "Failed to open log file %s".
    bool open(const std::string& prefix, std::uint32_t identity);
    bool isOpen() const;
    // Writes "LOG END" and the counters and closes the file.
    void close();

    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void write(const std::string& message);

    // Lines written to the file since the last call (the monitor's current-call text).
    std::string takeCallText();
    void clearCallText();

    unsigned long errors() const;
    unsigned long warnings() const;
    std::string fileName() const;

    static bool IsSeparator(const std::string& message);
    // A line of 44 `c`.
    static std::string Separator(char c) { return std::string(44, c); }

private:
    std::string m_className;
    mutable std::mutex m_lock;
    std::ofstream m_file;
    std::string m_fileName;
    bool m_open = false;
    unsigned long m_errors = 0, m_warnings = 0;
    std::string m_callText;
};

// A time in seconds since 2000 as "%Y-%m-%d %H:%M:%S.mmm" in UTC.
std::string FormatUtc(double seconds);

} // namespace Kelta
