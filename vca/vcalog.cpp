/*
 * Writes printf-style diagnostics to one file per VcaLog, gated by a level that the registered
 * reader supplies. Open takes the settings and sets m_active, a lock-free hint that lets Wants and
 * Write return early; m_lock guards the file and the level themselves. The reader has to be set
 * before the first Open, because that call fixes the folder for good, even an absent one.
 */
#include "vca/vcalog.h"

#include <atomic>
#include <cstdarg>

namespace vca {

namespace {

std::atomic<VcaLogSettingsReader> g_reader{nullptr};

// The folder of the first read holds for the life of the process.
const VcaLogSettings& Folder()
{
    static const VcaLogSettings first = [] {
        const VcaLogSettingsReader reader = g_reader.load();
        return reader ? reader() : VcaLogSettings{};
    }();
    return first;
}

} // namespace

void SetVcaLogSettingsReader(VcaLogSettingsReader reader)
{
    g_reader.store(reader);
}

void VcaLog::Open(const std::string& fileName, bool reopen)
{
    const VcaLogSettingsReader reader = g_reader.load();
    const std::uint32_t level = reader ? reader().level : 0;
    const VcaLogSettings& folder = Folder();
    std::lock_guard lock(m_lock);
    m_level = level;
    if (reopen && m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // Mode "w" empties an existing file, so a reopen starts afresh; a folder of one character
    // counts as none.
    if (!m_file && folder.hasFolder && folder.folder.size() > 1)
        m_file = std::fopen((folder.folder + "/" + fileName).c_str(), "w");
    m_active.store(m_file && (m_level & kLogSwitch));
}

void VcaLog::Close()
{
    std::lock_guard lock(m_lock);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_active.store(false);
}

bool VcaLog::Wants(std::uint32_t bits) const
{
    if (!m_active.load(std::memory_order_relaxed))
        return false;
    std::lock_guard lock(m_lock);
    return m_file && (m_level & kLogSwitch) && (m_level & bits);
}

void VcaLog::Write(std::uint32_t bits, const char* format, ...)
{
    if (!m_active.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(m_lock);
    // Tested again under the lock, since Close or Open may have run after the unlocked check.
    if (!m_file || !(m_level & kLogSwitch) || !(m_level & bits))
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_file, format, args);
    va_end(args);
    std::fflush(m_file);
}

VcaLog& ConfigSearchLog()
{
    static VcaLog log;
    return log;
}

VcaLog& ForensicSearchLog()
{
    static VcaLog log;
    return log;
}

} // namespace vca
