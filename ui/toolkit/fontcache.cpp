/*
 * Turns a LOGFONTW into a shared HFONT through a hash map guarded by a mutex. A request hashes the
 * whole record, compares candidates byte by byte and creates the font only when no equal record is
 * held. The filling functions zero the record first, so that records with the same settings are
 * the same bytes and meet in one entry.
 */
#include "ui/toolkit/fontcache.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t Fnv1a(const void* data, std::size_t size)
{
    std::uint32_t h = kFnvOffset;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

template <class T> std::uint32_t Fnv1aOf(T value)
{
    return Fnv1a(&value, sizeof value);
}

// Samples the name: 25 characters give step 25 / 10 + 1 = 3, so characters 0, 3 and so on to 24
// are hashed. Names that differ only in skipped characters collide, and Equal tells them apart.
std::uint32_t FaceHash(const WCHAR* face)
{
    std::size_t length = 0;
    while (length < LF_FACESIZE && face[length])
        ++length;
    const std::size_t step = length / 10 + 1;
    std::uint32_t h = kFnvOffset;
    for (std::size_t i = 0; i < length; i += step) {
        h *= kFnvPrime;
        h ^= face[i];
    }
    return h;
}

void Combine(std::uint32_t& seed, std::uint32_t value)
{
    seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

struct Hash {
    std::size_t operator()(const LOGFONTW& lf) const { return HashLogFont(lf); }
};

struct Equal {
    bool operator()(const LOGFONTW& a, const LOGFONTW& b) const { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// Built with the program's statics; its fonts go with them at exit.
struct FontCache {
    std::mutex mutex;
    std::unordered_map<LOGFONTW, HFONT, Hash, Equal> fonts{8};

    FontCache() { fonts.max_load_factor(1.0f); }
    ~FontCache()
    {
        for (const auto& [lf, font] : fonts)
            DeleteObject(font);
    }
};

FontCache g_cache;

} // namespace

std::uint32_t HashLogFont(const LOGFONTW& lf)
{
    std::uint32_t seed = 0;
    Combine(seed, Fnv1aOf(lf.lfHeight));
    Combine(seed, Fnv1aOf(lf.lfWeight));
    Combine(seed, FaceHash(lf.lfFaceName));
    Combine(seed, Fnv1aOf(lf.lfWidth));
    Combine(seed, Fnv1aOf(lf.lfEscapement));
    Combine(seed, Fnv1aOf(lf.lfOrientation));
    for (BYTE b : {lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet, lf.lfOutPrecision, lf.lfClipPrecision,
                   lf.lfQuality, lf.lfPitchAndFamily})
        Combine(seed, Fnv1aOf(b));
    return seed;
}

// The lock covers search, creation and insertion, so two threads asking for one record cannot
// create it twice. A failed creation returns null and is not stored, so the next request tries
// again.
HFONT GetCachedFont(const LOGFONTW& lf)
{
    std::lock_guard guard(g_cache.mutex);
    auto it = g_cache.fonts.find(lf);
    if (it == g_cache.fonts.end()) {
        HFONT font = CreateFontIndirectW(&lf);
        if (!font)
            return nullptr;
        it = g_cache.fonts.emplace(lf, font).first;
    }
    return it->second;
}

void CopyFaceName(LOGFONTW& lf, const char16_t* face)
{
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    // Stops after index 30, so the last element keeps its zero and ends the name.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
}

void FillArialFont(LOGFONTW& lf, LONG height, LONG weight)
{
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = FF_SWISS;
    CopyFaceName(lf, u"Arial");
}

HFONT DefaultToolkitFont(LOGFONTW* record)
{
    LOGFONTW lf;
    FillArialFont(lf, -11, FW_NORMAL);
    if (record)
        *record = lf;
    return GetCachedFont(lf);
}
