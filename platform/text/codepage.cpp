/*
 * Converts text between UTF-16 and byte code pages, for the Win32-style calls and for the Qt
 * helpers at the end. A code page number is first resolved to a page description; UTF-8 is then
 * computed by arithmetic, while the other pages go through lookup tables built on first use and
 * kept for the life of the process. The decoders and encoders write through a small sink that
 * either fills a bounded buffer or just counts, so measuring and converting run the same code.
 * Shared state is the table cache and the current ANSI code page, which the symbolic page numbers
 * are resolved against.
 */
#include "platform/text/codepage.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char16_t kNone = 0xFFFF; // no character for this byte (sequence)
constexpr std::uint16_t kUnmapped = 0xFFFF; // no byte (sequence) for this character

// A code page as lookup tables. Encoded values are one byte (< 0x100) or lead << 8 | trail.
struct Page {
    UINT number = 0;
    bool utf8 = false;
    bool dbcs = false;
    // In a double-byte page a lead byte holds kNone here, since it means nothing alone.
    std::array<char16_t, 256> single{};
    // Set only for bytes that start at least one valid pair.
    std::array<bool, 256> lead{};
    std::vector<char16_t> pairs; // dbcs: indexed by lead << 8 | trail
    // Holds 0x10000 entries in a table page, so every char16_t is a valid index; in 1252,
    // encode[0x20AC] is 0x80. Stays empty for UTF-8.
    std::vector<std::uint16_t> encode; // indexed by UTF-16 unit

    char16_t Pair(std::uint8_t l, std::uint8_t t) const { return pairs[(l << 8) | t]; }
    // The utf8 test has to come first, because that page has no encode table to index.
    bool CanEncode(char16_t u) const { return utf8 || (!IsSurrogate(u) && encode[u] != kUnmapped); }
    static bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
};

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Windows-1252: Latin-1 except 0x80-0x9F; the five holes there map to the C1 controls.
constexpr std::array<char16_t, 32> k1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Inverts the single-byte table. Bytes are visited in ascending order and a filled entry is kept,
// so when two bytes decode to one character the lower byte is used for encoding.
void FillEncode(Page& page)
{
    page.encode.assign(0x10000, kUnmapped);
    for (int b = 0; b < 256; ++b)
        if (page.single[b] != kNone && page.encode[page.single[b]] == kUnmapped)
            page.encode[page.single[b]] = static_cast<std::uint16_t>(b);
}

Page* Build1252()
{
    auto* page = new Page;
    page->number = 1252;
    // Byte 0x80 takes entry 0 of the table, U+20AC, while 0xE9 lies outside the range and stays
    // U+00E9.
    for (int b = 0; b < 256; ++b)
        page->single[b] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
    FillEncode(*page);
    return page;
}

// U+FFFD is what the decoder puts in for bad input, and kNone would be mistaken for the "no
// character" mark if it were stored in a table.
bool Usable(char16_t u)
{
    return u != 0xFFFD && u != kNone && !Page::IsSurrogate(u);
}

// One character from ICU for a byte sequence, or kNone. ICU's substitute for some pages is
// U+001A, which only byte 0x1A really means.
char16_t IcuDecodeOne(const char* name, QByteArrayView bytes)
{
    // The decoder keeps state between calls, so each sequence gets a new one; an unfinished lead
    // byte would otherwise join the next sequence.
    QStringDecoder dec(name);
    const QString s = dec.decode(bytes);
    // A lone lead byte yields no character yet and so ends up as kNone, which is how the page
    // builder finds candidate lead bytes. Sequences that decode to several units are refused as
    // well, since a table entry holds just one.
    if (dec.hasError() || s.size() != 1)
        return kNone;
    const char16_t u = s.at(0).unicode();
    if (!Usable(u) || (u == 0x1A && !(bytes.size() == 1 && bytes[0] == 0x1A)))
        return kNone;
    return u;
}

// Fills the row of pairs for one lead byte and marks the byte as a lead only if some pair proves
// valid. A byte with no valid pair stays an ordinary unmapped byte.
void IcuDecodeTrails(const char* name, Page& page, std::uint8_t l)
{
    constexpr int kFirstTrail = 0x40; // no page here has a trail byte below 0x40
    constexpr int kCount = 0x100 - kFirstTrail;
    // All pairs in one call, each followed by '\n' (never a trail byte) so that an invalid
    // pair cannot swallow its neighbour; per-pair decoding if ICU resynchronises otherwise.
    QByteArray batch;
    batch.reserve(kCount * 3);
    for (int t = kFirstTrail; t < 0x100; ++t) {
        batch.append(static_cast<char>(l));
        batch.append(static_cast<char>(t));
        batch.append('\n');
    }
    QStringDecoder dec(name);
    const QString all = dec.decode(batch);
    const auto parts = QStringView(all).split(u'\n');
    // The 192 pairs are each closed by a newline, so a clean split gives 193 parts, the last one
    // empty. Part 0 then belongs to trail 0x40 and part 1 to trail 0x41; with another count the
    // parts can't be matched to their trails.
    const bool aligned = parts.size() == kCount + 1;
    for (int t = kFirstTrail; t < 0x100; ++t) {
        char16_t u = kNone;
        if (aligned) {
            const QStringView part = parts[t - kFirstTrail];
            // An invalid pair can come out as a replacement plus the trail as its own character,
            // so the length is checked as well as the value.
            if (part.size() == 1 && Usable(part[0].unicode()) && part[0].unicode() != 0x1A)
                u = part[0].unicode();
        } else {
            const char pair[2] = {static_cast<char>(l), static_cast<char>(t)};
            u = IcuDecodeOne(name, QByteArrayView(pair, 2));
        }
        if (u != kNone) {
            page.pairs[(l << 8) | t] = u;
            page.lead[l] = true;
        }
    }
}

// Builds the tables by probing the converter with each byte and, for double-byte pages, each pair.
// The order counts: lead bytes are recognised by gaps in the finished single-byte table, and
// encoding entries are derived from the decoding ones.
Page* BuildFromIcu(UINT number, const char* name, bool dbcs)
{
    // A converter that is not available gives null, which the callers treat like an unknown page
    // number.
    if (!QStringDecoder(name).isValid() || !QStringEncoder(name).isValid())
        return nullptr;
    auto* page = new Page;
    page->number = number;
    page->dbcs = dbcs;
    page->single.fill(kNone);
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        page->single[b] = IcuDecodeOne(name, QByteArrayView(&c, 1));
    }
    // Windows keeps the C0 controls and DEL as themselves in every page (ICU's IBM pages
    // rotate 0x1A/0x1C/0x7F).
    for (int b = 0; b < 0x20; ++b)
        page->single[b] = static_cast<char16_t>(b);
    page->single[0x7F] = 0x7F;
    if (dbcs) {
        page->pairs.assign(0x10000, kNone);
        // Just the upper bytes that do not decode alone are tried as lead bytes, so a byte is
        // never both a character and a lead.
        for (int l = 0x80; l < 0x100; ++l)
            if (page->single[l] == kNone)
                IcuDecodeTrails(name, *page, static_cast<std::uint8_t>(l));
    }
    // Run before the pairs are added, so a character that has a single-byte code keeps it.
    FillEncode(*page);
    if (dbcs) {
        // Where several pairs decode to one character, the page's own encoder names the
        // preferred one (a Windows page lists it first, ICU keeps that choice).
        std::vector<char16_t> contested;
        // Lead bytes start at 0x80, so lower codes hold no pairs. Ascending order makes the lowest
        // pair the provisional choice for a character.
        for (int code = 0x8000; code < 0x10000; ++code) {
            const char16_t u = page->pairs[code];
            if (u == kNone)
                continue;
            if (page->encode[u] == kUnmapped)
                page->encode[u] = static_cast<std::uint16_t>(code);
            else
                contested.push_back(u);
        }
        QStringEncoder enc(name);
        for (char16_t u : contested) {
            const QChar ch(u);
            const QByteArray b = enc.encode(QStringView(&ch, 1));
            // Without a two-byte answer the choice made above stands, including a single-byte
            // code.
            if (enc.hasError() || b.size() != 2)
                continue;
            const auto l = static_cast<std::uint8_t>(b[0]);
            const auto t = static_cast<std::uint8_t>(b[1]);
            // The encoder's pair is taken only if the decoding table maps it back to the same
            // character, which keeps both directions consistent.
            if (page->lead[l] && page->Pair(l, t) == u)
                page->encode[u] = static_cast<std::uint16_t>((l << 8) | t);
        }
    }
    return page;
}

struct Known {
    UINT number;
    const char* icuName; // null: own table
    bool dbcs;
    UINT oem; // the OEM page Windows pairs with this ANSI page
};

// A page's position here is also its index in the cache of built tables. Pages that are not ANSI
// pages name themselves as their OEM page.
constexpr Known kKnown[] = {
    {1252, nullptr, false, 437},        {1250, "windows-1250", false, 852}, {1251, "windows-1251", false, 866},
    {1253, "windows-1253", false, 737}, {1254, "windows-1254", false, 857}, {1255, "windows-1255", false, 862},
    {1256, "windows-1256", false, 720}, {1257, "windows-1257", false, 775}, {1258, "windows-1258", false, 1258},
    {874, "windows-874", false, 874},   {932, "windows-31j", true, 932},    {936, "windows-936", true, 936},
    {949, "windows-949", true, 949},    {950, "windows-950", true, 950},    {437, "IBM437", false, 437},
    {720, "IBM720", false, 720},        {737, "IBM737", false, 737},        {775, "IBM775", false, 775},
    {850, "IBM850", false, 850},        {852, "IBM852", false, 852},        {857, "IBM857", false, 857},
    {862, "IBM862", false, 862},        {866, "IBM866", false, 866},
};
constexpr std::size_t kKnownCount = std::size(kKnown);

// A failed build leaves the pointer null with the flag already used up, so it is not tried again.
struct Slot {
    std::once_flag once;
    const Page* page = nullptr; // built once, kept for the process
};

// Relaxed access is enough, since it carries only a number; the tables are published by call_once.
std::atomic<UINT> g_ansiCodePage{1252};

const Page* Utf8Page()
{
    static const Page page = [] {
        Page p;
        p.number = CP_UTF8;
        p.utf8 = true;
        return p;
    }();
    return &page;
}

// Returns null for a number not in the list or a page that could not be built. Threads asking for
// the same page at the same time wait for one build, while different pages can be built side by
// side.
const Page* KnownPage(UINT number)
{
    static std::array<Slot, kKnownCount> built;
    for (std::size_t i = 0; i < kKnownCount; ++i) {
        if (kKnown[i].number != number)
            continue;
        Slot& slot = built[i];
        std::call_once(slot.once, [&] {
            const Known& k = kKnown[i];
            slot.page = k.icuName ? BuildFromIcu(k.number, k.icuName, k.dbcs) : Build1252();
        });
        return slot.page;
    }
    return nullptr;
}

// For example 1251 gives 866. A number that is not in the list falls back to 437.
UINT OemFor(UINT ansi)
{
    if (ansi == CP_UTF8)
        return CP_UTF8;
    for (const Known& k : kKnown)
        if (k.number == ansi)
            return k.oem;
    return 437;
}

// Replaces the symbolic numbers by real ones before the lookup: with 1252 as the ANSI page,
// CP_OEMCP becomes 437. The thread page is the process-wide ANSI page here.
const Page* Resolve(UINT codePage)
{
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP)
        codePage = g_ansiCodePage.load(std::memory_order_relaxed);
    else if (codePage == CP_OEMCP)
        codePage = OemFor(g_ansiCodePage.load(std::memory_order_relaxed));
    if (codePage == CP_UTF8)
        return Utf8Page();
    return KnownPage(codePage);
}

// Writes into a caller's buffer, or only counts when there is none.
template <class T> class Sink {
public:
    Sink(T* dst, std::size_t capacity) : dst_(dst), capacity_(capacity) {}
    // Without a buffer the capacity is ignored and the count just grows. With one, a full buffer
    // gives false, and what was written before stays there.
    bool Put(T v)
    {
        if (dst_) {
            if (count_ == capacity_)
                return false;
            dst_[count_] = v;
        }
        ++count_;
        return true;
    }
    std::size_t Count() const { return count_; }

private:
    T* dst_;
    std::size_t capacity_;
    std::size_t count_ = 0;
};

enum class Outcome { Done, Overflow, Invalid };

// UTF-8 per the Unicode rules: each maximal invalid subsequence becomes one U+FFFD.
Outcome DecodeUtf8(const std::uint8_t* p, std::size_t n, bool strict, Sink<char16_t>& out)
{
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            if (!out.Put(b))
                return Outcome::Overflow;
            ++i;
            continue;
        }
        int need = 0;
        // Bounds for the next continuation byte, narrowed only for the first one after certain
        // leads. After E0 and F0 the higher minimum shuts out overlong forms, after ED the lower
        // maximum shuts out surrogates, and after F4 it stops at U+10FFFF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        // Bytes that cannot start a sequence (0x80 to 0xC1 and 0xF5 upwards) match no branch,
        // leave need at 0 and are treated as invalid.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        }
        std::size_t j = i + 1;
        bool ok = need > 0;
        for (int k = 0; ok && k < need; ++k, ++j) {
            if (j >= n || p[j] < lo || p[j] > hi) {
                ok = false;
                break;
            }
            // For E2 82 AC, cp starts at 2, becomes 0x82 after the second byte and 0x20AC after
            // the third.
            cp = (cp << 6) | (p[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (!ok) {
            if (strict)
                return Outcome::Invalid;
            if (!out.Put(0xFFFD))
                return Outcome::Overflow;
            // E2 82 41 gives one U+FFFD and then "A". As j is at least i + 1, the loop moves
            // forward even on a stray byte.
            i = j; // resume at the byte that broke the sequence
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction; its upper bits 0x3D give D83D and its lower
        // ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            if (!out.Put(static_cast<char16_t>(0xD800 + (cp >> 10))) ||
                !out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))))
                return Outcome::Overflow;
        } else if (!out.Put(static_cast<char16_t>(cp))) {
            return Outcome::Overflow;
        }
        i = j;
    }
    return Outcome::Done;
}

Outcome DecodeTable(const Page& page, const std::uint8_t* p, std::size_t n, bool strict, Sink<char16_t>& out)
{
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = p[i];
        char16_t u;
        if (page.dbcs && page.lead[b]) {
            // The bounds test comes before the table lookup, so a lead byte at the very end is not
            // paired with memory past the input.
            if (i + 1 < n && (u = page.Pair(b, p[i + 1])) != kNone) {
                if (!out.Put(u))
                    return Outcome::Overflow;
                i += 2;
                continue;
            }
            u = kNone; // a lead byte without a valid trail; the next byte starts afresh
        } else {
            u = page.single[b];
        }
        if (u == kNone) {
            if (strict)
                return Outcome::Invalid;
            // Table pages show an undecodable byte as a question mark, unlike the U+FFFD of the
            // UTF-8 path. For a lead byte with an invalid trail "A" the result is "?A", because
            // only the lead is consumed.
            u = u'?';
        }
        if (!out.Put(u))
            return Outcome::Overflow;
        ++i;
    }
    return Outcome::Done;
}

Outcome Decode(const Page& page, const std::uint8_t* p, std::size_t n, bool strict, Sink<char16_t>& out)
{
    return page.utf8 ? DecodeUtf8(p, n, strict, out) : DecodeTable(page, p, n, strict, out);
}

Outcome EncodeUtf8(const char16_t* p, std::size_t n, bool strict, Sink<char>& out)
{
    auto put = [&](char32_t v) { return out.Put(static_cast<char>(v)); };
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = p[i];
        // A high and a low surrogate are joined into one code point and the extra unit is skipped.
        // A surrogate without its partner falls to the next branch.
        if (IsHigh(p[i]) && i + 1 < n && IsLow(p[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (Page::IsSurrogate(p[i])) {
            if (strict)
                return Outcome::Invalid;
            cp = 0xFFFD;
        }
        bool ok;
        // The chained calls stop at the first byte that does not fit, so the start of a character
        // may already be in the buffer on overflow. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 |
        // 0x29.
        if (cp < 0x80)
            ok = put(cp);
        else if (cp < 0x800)
            ok = put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            ok = put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
        else
            ok = put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) && put(0x80 | ((cp >> 6) & 0x3F)) &&
                 put(0x80 | (cp & 0x3F));
        if (!ok)
            return Outcome::Overflow;
    }
    return Outcome::Done;
}

struct DefaultChar {
    char bytes[2] = {'?', 0};
    int size = 1;
};

// The second byte is used only when the first is a lead byte of a double-byte page, so "AB" on a
// single-byte page means just "A". Without a given default it is a question mark.
DefaultChar MakeDefault(const Page& page, const char* given)
{
    DefaultChar d;
    if (!given)
        return d;
    d.bytes[0] = given[0];
    if (page.dbcs && page.lead[static_cast<std::uint8_t>(given[0])] && given[1] != 0) {
        d.bytes[1] = given[1];
        d.size = 2;
    }
    return d;
}

bool IsNonSpacing(char16_t u)
{
    return QChar(u).category() == QChar::Mark_NonSpacing;
}

// Encodes UTF-16 for the table pages, and is not meant for UTF-8, which has no encode table. It
// keeps references to the page, the default and the sink, so these must outlive it.
class TableEncoder {
public:
    TableEncoder(const Page& page, DWORD flags, const DefaultChar& def, Sink<char>& out)
        : page_(page), flags_(flags), def_(def), out_(out)
    {
    }

    Outcome Run(const char16_t* p, std::size_t n)
    {
        const bool composite = flags_ & WC_COMPOSITECHECK;
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = p[i];
            // With WC_COMPOSITECHECK a character and the non-spacing mark behind it are tried as
            // one: "e" plus U+0301 composes to U+00E9, which 1252 writes as the single byte 0xE9.
            if (composite && !Page::IsSurrogate(c) && i + 1 < n && IsNonSpacing(p[i + 1])) {
                const QChar pair[2] = {QChar(c), QChar(p[i + 1])};
                const QString composed = QString(pair, 2).normalized(QString::NormalizationForm_C);
                if (composed.size() == 1 && page_.CanEncode(composed.at(0).unicode())) {
                    if (!PutCode(page_.encode[composed.at(0).unicode()]))
                        return Outcome::Overflow;
                    ++i;
                    continue;
                }
                // The whole pair is replaced by one default, so the mark is skipped too.
                if (flags_ & WC_DEFAULTCHAR) {
                    if (!PutDefault())
                        return Outcome::Overflow;
                    ++i;
                    continue;
                }
                // Drops the mark and keeps the base. If neither this flag nor WC_DEFAULTCHAR is
                // given, control falls through: the base is written alone and the mark gets its
                // own turn in the next round.
                if (flags_ & WC_DISCARDNS) {
                    if (!Discardable(c) && !PutChar(c))
                        return Outcome::Overflow;
                    ++i;
                    continue;
                }
            }
            if (IsHigh(c) && i + 1 < n && IsLow(p[i + 1])) {
                ++i; // one character beyond the page's reach, one default for it
                if (!PutDefault())
                    return Outcome::Overflow;
                continue;
            }
            // Catches marks that were not consumed with a base, such as the second of two marks on
            // one letter; otherwise they would come out as defaults.
            if (Discardable(c))
                continue;
            // An unpaired surrogate also ends here and becomes the default, since no table page
            // can encode it.
            if (!PutChar(c))
                return Outcome::Overflow;
        }
        return Outcome::Done;
    }

    bool UsedDefault() const { return usedDefault_; }

private:
    // A mark that the page has its own code for is kept, even with WC_DISCARDNS.
    bool Discardable(char16_t c) const
    {
        return (flags_ & WC_COMPOSITECHECK) && (flags_ & WC_DISCARDNS) && IsNonSpacing(c) && !page_.CanEncode(c);
    }
    bool PutCode(std::uint16_t code)
    {
        // Values below 0x100 are one byte; 0x82A0 goes out as 0x82 and then 0xA0.
        if (code < 0x100)
            return out_.Put(static_cast<char>(code));
        return out_.Put(static_cast<char>(code >> 8)) && out_.Put(static_cast<char>(code & 0xFF));
    }
    bool PutChar(char16_t c) { return page_.CanEncode(c) ? PutCode(page_.encode[c]) : PutDefault(); }
    bool PutDefault()
    {
        // Set before any byte is written, so it is also reported when only counting or when the
        // buffer overflows.
        usedDefault_ = true;
        for (int k = 0; k < def_.size; ++k)
            if (!out_.Put(def_.bytes[k]))
                return false;
        return true;
    }

    const Page& page_;
    DWORD flags_;
    const DefaultChar& def_;
    Sink<char>& out_;
    bool usedDefault_ = false;
};

int Fail(DWORD err)
{
    SetLastError(err);
    return 0;
}

int Finish(Outcome outcome, std::size_t count)
{
    if (outcome == Outcome::Overflow)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (outcome == Outcome::Invalid)
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    // Reachable when only counting, as a buffer's capacity is itself an int: a billion units of
    // three UTF-8 bytes each would need more than an int can hold.
    if (count > static_cast<std::size_t>(INT_MAX))
        return Fail(ERROR_INVALID_PARAMETER);
    return static_cast<int>(count);
}

std::size_t Utf16Length(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// The alternatives for a pair that does not compose; at most one of them may be passed.
constexpr DWORD kSeparation = WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR;

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst)
{
    // Zero is not a valid source length; -1 stands for terminated text. A zero destination size
    // asks for the needed size, and the pointer may then be null.
    if (!src || cbSrc == 0 || cbSrc < -1 || cchDst < 0 || (cchDst > 0 && !dst))
        return Fail(ERROR_INVALID_PARAMETER);
    const Page* page = Resolve(codePage);
    if (!page)
        return Fail(ERROR_INVALID_PARAMETER);
    // MB_PRECOMPOSED is accepted for table pages but refused for UTF-8.
    const DWORD allowed = page->utf8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
    if (flags & ~allowed)
        return Fail(ERROR_INVALID_FLAGS);
    // With -1 the terminator is converted and counted too, so "abc" gives 4. With an explicit
    // length no terminator is added.
    const std::size_t n = cbSrc == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(cbSrc);
    Sink<char16_t> out(cchDst > 0 ? dst : nullptr, static_cast<std::size_t>(cchDst));
    const Outcome outcome =
        Decode(*page, reinterpret_cast<const std::uint8_t*>(src), n, flags & MB_ERR_INVALID_CHARS, out);
    return Finish(outcome, out.Count());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst, LPCSTR defaultChar,
                        BOOL* usedDefault)
{
    if (!src || cchSrc == 0 || cchSrc < -1 || cbDst < 0 || (cbDst > 0 && !dst))
        return Fail(ERROR_INVALID_PARAMETER);
    const Page* page = Resolve(codePage);
    if (!page)
        return Fail(ERROR_INVALID_PARAMETER);
    if (page->utf8) {
        if (flags & ~WC_ERR_INVALID_CHARS)
            return Fail(ERROR_INVALID_FLAGS);
        // Bad input in UTF-8 becomes U+FFFD, so a caller's default character, or a question about
        // its use, has no meaning there.
        if (defaultChar || usedDefault)
            return Fail(ERROR_INVALID_PARAMETER);
    } else {
        if (flags & ~(WC_COMPOSITECHECK | kSeparation | WC_NO_BEST_FIT_CHARS))
            return Fail(ERROR_INVALID_FLAGS);
        const DWORD sep = flags & kSeparation;
        // Clearing the lowest set bit leaves something only if two or more flags were set: binary
        // 110 & 101 is 100, while 100 & 011 is 0.
        if (sep & (sep - 1)) // more than one way to treat an uncomposable pair
            return Fail(ERROR_INVALID_FLAGS);
    }
    const std::size_t n = cchSrc == -1 ? Utf16Length(src) + 1 : static_cast<std::size_t>(cchSrc);
    Sink<char> out(cbDst > 0 ? dst : nullptr, static_cast<std::size_t>(cbDst));
    if (page->utf8) {
        const Outcome outcome = EncodeUtf8(src, n, flags & WC_ERR_INVALID_CHARS, out);
        return Finish(outcome, out.Count());
    }
    const DefaultChar def = MakeDefault(*page, defaultChar);
    TableEncoder encoder(*page, flags, def, out);
    const Outcome outcome = encoder.Run(src, n);
    // Stored before the outcome is checked, so it is filled in on overflow as well, but not when
    // the arguments were refused above.
    if (usedDefault)
        *usedDefault = encoder.UsedDefault() ? TRUE : FALSE;
    return Finish(outcome, out.Count());
}

UINT GetACP()
{
    return g_ansiCodePage.load(std::memory_order_relaxed);
}

UINT GetOEMCP()
{
    return OemFor(GetACP());
}

namespace vt {

// The symbolic numbers are refused because they are resolved through the value stored here and
// would lead to no page. The check with KnownPage also builds the table, so a page whose converter
// is missing is turned down and the old setting stays.
bool SetAnsiCodePage(UINT codePage)
{
    if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP)
        return false;
    if (codePage != CP_UTF8 && !KnownPage(codePage))
        return false;
    g_ansiCodePage.store(codePage, std::memory_order_relaxed);
    return true;
}

QByteArray ToCodePage(UINT codePage, QStringView text)
{
    const Page* page = Resolve(codePage);
    if (!page || text.isEmpty())
        return {};
    // At most three bytes per UTF-16 unit (UTF-8), two for the other pages.
    const auto n = static_cast<std::size_t>(text.size());
    // A surrogate pair takes four UTF-8 bytes for two units, well within the six reserved. The
    // buffer therefore cannot overflow, and as strict mode is off the outcome needs no check.
    QByteArray result(static_cast<qsizetype>(n * (page->utf8 ? 3 : 2)), Qt::Uninitialized);
    Sink<char> out(result.data(), static_cast<std::size_t>(result.size()));
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    if (page->utf8) {
        EncodeUtf8(p, n, false, out);
    } else {
        const DefaultChar def{};
        TableEncoder(*page, 0, def, out).Run(p, n);
    }
    result.truncate(static_cast<qsizetype>(out.Count()));
    return result;
}

// Bad bytes are replaced, not reported. An unknown page and empty input both give an empty string,
// so a caller cannot tell them apart by the result.
QString FromCodePage(UINT codePage, QByteArrayView bytes)
{
    const Page* page = Resolve(codePage);
    if (!page || bytes.isEmpty())
        return {};
    // No byte yields more than one unit: even a four-byte UTF-8 sequence becomes just two. The
    // size is cut to the real count at the end.
    QString result(bytes.size(), Qt::Uninitialized);
    Sink<char16_t> out(reinterpret_cast<char16_t*>(result.data()), static_cast<std::size_t>(result.size()));
    Decode(*page, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()), false,
           out);
    result.truncate(static_cast<qsizetype>(out.Count()));
    return result;
}

// Splits each unit by shifting, so the result does not depend on the machine's byte order: U+20AC
// becomes AC 20. No byte order mark is added.
QByteArray ToUtf16Le(QStringView text)
{
    QByteArray result(text.size() * 2, Qt::Uninitialized);
    char* d = result.data();
    for (QChar c : text) {
        const char16_t u = c.unicode();
        *d++ = static_cast<char>(u & 0xFF);
        *d++ = static_cast<char>(u >> 8);
    }
    return result;
}

// Bytes are combined one by one, so the input needs no alignment. A leftover byte becomes a final
// U+FFFD: 41 00 42 gives "A" and the replacement.
QString FromUtf16Le(QByteArrayView bytes)
{
    const qsizetype units = bytes.size() / 2;
    const bool odd = bytes.size() % 2 != 0;
    QString result(units + (odd ? 1 : 0), Qt::Uninitialized);
    QChar* d = result.data();
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (qsizetype i = 0; i < units; ++i)
        d[i] = QChar(static_cast<char16_t>(s[2 * i] | (s[2 * i + 1] << 8)));
    if (odd)
        d[units] = QChar(0xFFFD);
    return result;
}

} // namespace vt
