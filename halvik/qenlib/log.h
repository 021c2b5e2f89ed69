// The library's own log entry point: messages go to one replaceable process-wide callback.
#pragma once

#include <cstdarg>
#include <string>

namespace qenlib {

class LogCallback {
public:
    virtual ~LogCallback() = default;
    virtual void log(int level, const char* source, const char* text) = 0;
};

// Installs the callback (null removes it); returns the previous one.
LogCallback* setLogCallback(LogCallback* callback);

// Formats into at most 255 characters; without a callback the message is dropped. Never throws.
void log(int level, const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));

// vsnprintf into a string of at most `limit` characters.
std::string formatLimited(std::size_t limit, const char* format, va_list args);

} // namespace qenlib
