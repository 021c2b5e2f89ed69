/*
 * Counts the live ambient objects and ties the lifetime of one shared default font object to them.
 * The object is created on first request under a mutex, and callers get a plain pointer that they
 * must not keep beyond the last ambient object.
 */
#include "ui/toolkit/ambient.h"

#include <atomic>
#include <mutex>

#include "ui/toolkit/fontcache.h"

namespace {

std::atomic<int> g_liveAmbients{0};
std::mutex g_defaultFontMutex;
CKivDefaultFont* g_defaultFont = nullptr; // a plain pointer: safe to reach from static destructors

} // namespace

CKivAmbient::CKivAmbient()
{
    FillArialFont(m_logFont, -12, FW_MEDIUM);
    m_hFont = GetCachedFont(m_logFont);
    g_liveAmbients.fetch_add(1);
}

CKivAmbient::~CKivAmbient()
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last live
    // object.
    if (g_liveAmbients.fetch_sub(1) == 1) {
        std::lock_guard guard(g_defaultFontMutex);
        delete g_defaultFont;
        g_defaultFont = nullptr;
    }
}

int CKivAmbient::GetLiveCount()
{
    return g_liveAmbients.load();
}

void CKivDefaultFont::GetDefaultLogFont()
{
    m_hFont = DefaultToolkitFont(&m_logFont);
}

CKivDefaultFont* GetSharedDefaultFont()
{
    std::lock_guard guard(g_defaultFontMutex);
    if (!g_defaultFont) {
        g_defaultFont = new CKivDefaultFont;
        g_defaultFont->GetDefaultLogFont();
    }
    return g_defaultFont;
}

bool HasSharedDefaultFont()
{
    std::lock_guard guard(g_defaultFontMutex);
    return g_defaultFont != nullptr;
}
