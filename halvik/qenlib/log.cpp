/*
 * Formats printf-style messages, cuts them to a limit and passes them to the callback held in one
 * atomic pointer.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qenlib {

namespace {
std::atomic<LogCallback*> g_callback{nullptr};
}

LogCallback* setLogCallback(LogCallback* callback)
{
    return g_callback.exchange(callback);
}

std::string formatLimited(std::size_t limit, const char* format, va_list args)
{
    std::vector<char> buffer(limit + 1);
    // vsnprintf returns the untruncated length, so a 300-character message yields 300 and is cut
    // to 255 below.
    const int n = std::vsnprintf(buffer.data(), buffer.size(), format ? format : "", args);
    if (n < 0)
        return {};
    return std::string(buffer.data(), std::min<std::size_t>(std::size_t(n), limit));
}

void log(int level, const char* source, const char* format, ...)
{
    try {
        // Loaded once, so the null check and the call use the same pointer.
        LogCallback* callback = g_callback.load();
        if (!callback)
            return;
        va_list args;
        va_start(args, format);
        const std::string text = formatLimited(255, format, args);
        va_end(args);
        callback->log(level, source ? source : "", text.c_str());
    } catch (...) {
        // A log message is never worth a failure of its caller.
    }
}

} // namespace qenlib
