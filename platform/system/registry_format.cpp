/*
 * Turns the text of a registry hive into a tree of keys and back, and works out and applies the
 * layers that lie over a base hive. Parsing goes line by line: a key line leads through
 * TreeBuilder to a key that becomes the current one, and the value lines after it are stored
 * there. Subkeys are kept sorted by folded name for binary search; a parent named out of order
 * gives that up while the file is read, and finish() restores it before the tree is returned.
 * Saving walks the tree with parents before children and uses a readable form for a value when
 * that form reads back to the same bytes, and hex otherwise. ApplyLayer lays a layer over a tree,
 * and LayerBetween finds the layer that leads from one tree to another, with removal marks for
 * what the base has and the result lacks.
 */
#include "platform/system/registry_format.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace vt::reg {
namespace {
// ParseHead compares the whole first line with this, length included, so even a trailing blank
// makes a file unreadable.
constexpr char kMagic[] = "VantrelRegistry 1";
// The blank at the end belongs to the tag: the decimal number starts right after it.
constexpr char kGenerationTag[] = "Generation ";

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Returns -1 for anything that is not a hex digit, so callers test the sign before they use the
// result. Both cases are accepted, since data is written in lower case and escapes in upper case.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a scalar value and does not check for surrogates; AppendText passes joined pairs or
// single units that are not surrogates. For example, U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendHex4(std::string& out, char prefix1, char prefix2, char16_t u)
{
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(prefix1);
    if (prefix2)
        out.push_back(prefix2);
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(digits[(u >> shift) & 0xF]);
}

// UTF-16 text as code units: a string, or REG_SZ data read in place (little-endian, any
// alignment) so that saving makes no string per value.
struct Units {
    // at() reads from text when it is set and from bytes otherwise. Both are borrowed pointers, so
    // the string or array behind them must outlive this object and stay unchanged.
    const char16_t* text = nullptr;
    const char* bytes = nullptr;
    // Counted in UTF-16 units in both forms; the byte form therefore spans twice as many bytes.
    qsizetype size = 0;

    static Units Of(QStringView s) { return {s.utf16(), nullptr, s.size()}; }
    static Units OfBytes(const QByteArray& data, qsizetype units) { return {nullptr, data.constData(), units}; }
    char16_t at(qsizetype i) const
    {
        if (text)
            return text[i];
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
        // other half. Bytes 41 00 give 0x0041.
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
};

// Writes text as UTF-8; code units that cannot or should not appear raw are escaped by `escape`.
template <class Escape> void AppendText(std::string& out, Units text, Escape escape)
{
    const qsizetype n = text.size;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i);
        // Pairs are joined before `escape` is asked, so it sees only lone surrogates. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i steps over the low
        // half.
        if (IsHigh(u) && i + 1 < n && IsLow(text.at(i + 1))) {
            const char16_t lo = text.at(i + 1);
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else if (!escape(out, u)) {
            if (IsHigh(u) || IsLow(u) || u < 0x20 || u == 0x7F)
                AppendHex4(out, '\\', 'u', u); // only reached for a caller without its own rule
            else
                AppendUtf8(out, u);
        }
    }
}

// Line breaks inside the text must be escaped, because NextLine cuts the file into lines before it
// looks at quotes. LineParser::quoted undoes each escape made here.
void AppendQuoted(std::string& out, Units text)
{
    out.push_back('"');
    AppendText(out, text, [](std::string& o, char16_t u) {
        switch (u) {
        case '"':
            o.append("\\\"");
            return true;
        case '\\':
            o.append("\\\\");
            return true;
        case '\n':
            o.append("\\n");
            return true;
        case '\r':
            o.append("\\r");
            return true;
        case '\t':
            o.append("\\t");
            return true;
        default:
            break;
        }
        if (u < 0x20 || u == 0x7F || IsHigh(u) || IsLow(u)) {
            AppendHex4(o, '\\', 'u', u);
            return true;
        }
        return false;
    });
    out.push_back('"');
}

// The percent sign is escaped because it starts an escape itself. A closing bracket may stay raw,
// since the parser looks for it only at the end of the line. The name must not hold a backslash:
// that separates components and would read back as two keys.
void AppendKeyComponent(std::string& out, const QString& name)
{
    AppendText(out, Units::Of(name), [](std::string& o, char16_t u) {
        if (u == '%' || u < 0x20 || u == 0x7F || IsHigh(u) || IsLow(u)) {
            AppendHex4(o, '%', 0, u);
            return true;
        }
        return false;
    });
}

// The array must hold at least units * 2 bytes. Going through Units makes the result independent
// of the data's alignment and of the machine's byte order.
QString Utf16FromBytes(const QByteArray& data, qsizetype units)
{
    QString s(units, Qt::Uninitialized);
    const Units in = Units::OfBytes(data, units);
    for (qsizetype i = 0; i < units; ++i)
        s[i] = QChar(in.at(i));
    return s;
}

// REG_SZ / REG_EXPAND_SZ data written as text only when it reads back byte for byte: an even
// size, one terminating zero and no zero before it. *text: the units before the terminator.
bool CanonicalString(const QByteArray& data, Units* text)
{
    // Two bytes are the least that can hold the terminator. Data refused here is written in hex by
    // AppendValue, so nothing is lost.
    if (data.size() < 2 || data.size() % 2)
        return false;
    const Units all = Units::OfBytes(data, data.size() / 2);
    if (all.at(all.size - 1) != 0)
        return false;
    // Stops short of the terminator. Text followed by two zeros is refused because the parser adds
    // back exactly one, and the value would come back two bytes shorter.
    for (qsizetype i = 0; i + 1 < all.size; ++i)
        if (all.at(i) == 0)
            return false;
    *text = Units::OfBytes(data, all.size - 1);
    return true;
}

// Succeeds only for data that ParseData would rebuild exactly from the items; otherwise the value
// is written in hex. On failure *items may already hold some of the items.
bool SplitMulti(const QByteArray& data, std::vector<QString>* items)
{
    if (data.size() < 2 || data.size() % 2)
        return false;
    const qsizetype units = data.size() / 2;
    const QString s = Utf16FromBytes(data, units);
    if (s.at(units - 1).unicode() != 0)
        return false;
    items->clear();
    // A single zero unit gives no items; it is written as a bare "multi:", which the parser turns
    // back into one zero unit.
    if (units == 1)
        return true; // the empty list
    // "a\0b\0\0": every item non-empty and zero-terminated, then one more zero
    if (units < 3 || s.at(units - 2).unicode() != 0)
        return false;
    // For "a\0b\0\0" there are 5 units and i runs from 0 to 3: the zero at 1 yields "a", the one
    // at 3 yields "b". The unit before the last is known to be zero, so no unfinished item is left
    // after the loop.
    qsizetype start = 0;
    for (qsizetype i = 0; i < units - 1; ++i) {
        if (s.at(i).unicode() == 0) {
            // Two zeros in a row before the end would be an empty item, which the text form does
            // not allow.
            if (i == start)
                return false;
            items->push_back(s.mid(start, i - start));
            start = i + 1;
        }
    }
    return true;
}

// Gives "01,ff" for two bytes. Empty data writes nothing after the prefix, and hexBytes accepts
// that.
void AppendHexBytes(std::string& out, const QByteArray& data)
{
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i)
            out.push_back(',');
        const auto b = static_cast<unsigned char>(data[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
}

// Starts at the last byte, the most significant one: 01 00 00 00 gives 1. More than eight bytes
// would shift the high ones out; the callers pass four or eight.
std::uint64_t LittleEndian(const QByteArray& data)
{
    std::uint64_t v = 0;
    for (qsizetype i = data.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

void AppendValue(std::string& out, const Value& v)
{
    // The default value has an empty name and is spelled "@"; the parser refuses a quoted empty
    // name, so there is just one way to write it.
    if (v.name.isEmpty())
        out.push_back('@');
    else
        AppendQuoted(out, Units::Of(v.name));
    out.push_back('=');
    // A removal mark has no data worth writing, so it is handled before the type is looked at. The
    // "-" is understood only when the file is parsed as a layer.
    if (v.removed) {
        out.append("-\n");
        return;
    }
    Units text;
    std::vector<QString> items;
    char buf[32];
    // A readable form needs both the type and data that fits it. A REG_DWORD of two bytes 01 00
    // falls through to the last branch and becomes "hex(4):01,00", keeping type and bytes.
    if (v.type == REG_SZ && CanonicalString(v.data, &text)) {
        AppendQuoted(out, text);
    } else if (v.type == REG_EXPAND_SZ && CanonicalString(v.data, &text)) {
        out.append("expand:");
        AppendQuoted(out, text);
    } else if (v.type == REG_MULTI_SZ && SplitMulti(v.data, &items)) {
        out.append("multi:");
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i)
                out.push_back(',');
            AppendQuoted(out, Units::Of(items[i]));
        }
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(LittleEndian(v.data)));
        out.append(buf);
    } else if (v.type == REG_QWORD && v.data.size() == 8) {
        std::snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(LittleEndian(v.data)));
        out.append(buf);
    } else {
        if (v.type == REG_BINARY)
            out.append("hex:");
        else {
            // The type is written in hex as well, so a REG_QWORD of the wrong size starts with
            // "hex(b):".
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            out.append(buf);
        }
        AppendHexBytes(out, v.data);
    }
    out.push_back('\n');
}

// `path` holds the escaped path of this key on entry and again on return. It is one buffer shared
// by the whole recursion, so no path string is built anew for each key.
void AppendKey(std::string& out, const Key& key, std::string& path)
{
    out.push_back('[');
    // Only the mark is written, never values or subkeys: the parser refuses a removed key that
    // holds anything or is named again.
    if (key.removed) {
        out.push_back('-');
        out.append(path);
        out.append("]\n\n");
        return;
    }
    out.append(path);
    out.append("]\n");
    for (const Value& v : key.values())
        AppendValue(out, v);
    out.push_back('\n');
    // The key's own line has been written by now even if it has no values, which is how empty keys
    // survive a save.
    for (const auto& sub : key.subkeys()) {
        // Cutting back to this length undoes the component and its backslash, so that the next
        // subkey is appended to the parent's path.
        const std::size_t mark = path.size();
        path.push_back('\\');
        AppendKeyComponent(path, sub->name);
        AppendKey(out, *sub, path);
        path.resize(mark);
    }
}

// ---- parsing ----

// One strictly decoded UTF-8 scalar; 0 on a malformed, overlong or surrogate sequence.
int DecodeUtf8(const char* p, const char* end, char32_t* cp)
{
    // The first byte is read without a check, so the caller must make sure that p < end.
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    int len;
    char32_t v;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        // `min` is the smallest scalar that needs this many bytes. C0 80 decodes to 0, which is
        // below 0x80, and is refused as overlong.
        len = 2, v = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, v = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the line or component fails here, before its missing bytes
    // are read.
    if (end - p < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

// The reverse of the joining in AppendText: 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D
// and lower ten bits 0x200 give D83D DE00.
void AppendCodePoint(QString& s, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        s.append(QChar(static_cast<char16_t>(0xD800 + (cp >> 10))));
        s.append(QChar(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))));
    } else {
        s.append(QChar(static_cast<char16_t>(cp)));
    }
}

// Reads exactly four digits and leaves the caller's position alone, so callers step over them
// themselves. *u is set only on success.
bool ParseHex4(const char* p, const char* end, char16_t* u)
{
    if (end - p < 4)
        return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = HexDigit(p[i]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<unsigned>(d);
    }
    *u = static_cast<char16_t>(v);
    return true;
}

// A cursor over one line of the file. The methods that read something move it forward and may
// leave it in the middle when they fail, which is harmless because ParseHive gives up the whole
// file at the first error.
class LineParser {
public:
    LineParser(const char* p, const char* end) : p_(p), end_(end) {}

    bool atEnd() const { return p_ == end_; }
    // Moves only on a match, so alternatives can be tried one after the other from the same place.
    bool consume(const char* lit)
    {
        const std::size_t n = std::strlen(lit);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, lit, n) != 0)
            return false;
        p_ += n;
        return true;
    }
    // Looks ahead without moving the cursor.
    bool onlyBlanksLeft() const
    {
        for (const char* q = p_; q < end_; ++q)
            if (*q != ' ' && *q != '\t')
                return false;
        return true;
    }

    // Reads from the opening to the closing quote and undoes the escapes. *out is overwritten, and
    // *err is set on each failure.
    bool quoted(QString* out, QString* err)
    {
        if (!consume("\"")) {
            *err = QStringLiteral("a quoted string was expected");
            return false;
        }
        out->resize(0);
        while (p_ < end_) {
            // A run of plain ASCII, the common text, in one piece.
            const char* run = p_;
            while (run < end_ && *run != '"' && *run != '\\' && static_cast<unsigned char>(*run) >= 0x20 &&
                   static_cast<unsigned char>(*run) < 0x7F)
                ++run;
            if (run != p_) {
                // These bytes are all below 0x7F, where Latin-1 and UTF-8 agree, so they can be
                // appended without decoding.
                out->append(QLatin1StringView(p_, run - p_));
                p_ = run;
                if (out->size() > kMaxValueBytes) {
                    *err = QStringLiteral("string too long");
                    return false;
                }
                continue;
            }
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                // A backslash as the last character leaves the loop and is reported as an
                // unterminated string.
                if (end_ - p_ < 2)
                    break;
                const char e = p_[1];
                p_ += 2;
                // Each `continue` below goes on with the outer loop, not the switch, since the
                // escape is already consumed.
                switch (e) {
                case '"':
                    out->append(QChar(u'"'));
                    continue;
                case '\\':
                    out->append(QChar(u'\\'));
                    continue;
                case 'n':
                    out->append(QChar(u'\n'));
                    continue;
                case 'r':
                    out->append(QChar(u'\r'));
                    continue;
                case 't':
                    out->append(QChar(u'\t'));
                    continue;
                // Yields one UTF-16 unit and does not check surrogates: two escapes in a row can
                // form a pair, and a lone one is kept as it was written.
                case 'u': {
                    char16_t u;
                    if (!ParseHex4(p_, end_, &u)) {
                        *err = QStringLiteral("a \\u escape needs four hex digits");
                        return false;
                    }
                    p_ += 4;
                    out->append(QChar(u));
                    continue;
                }
                default:
                    *err = QStringLiteral("unknown escape in a quoted string");
                    return false;
                }
            }
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                *err = QStringLiteral("raw control character in a quoted string");
                return false;
            }
            char32_t cp;
            const int len = DecodeUtf8(p_, end_, &cp);
            if (!len) {
                *err = QStringLiteral("invalid UTF-8");
                return false;
            }
            AppendCodePoint(*out, cp);
            p_ += len;
            if (out->size() > kMaxValueBytes) {
                *err = QStringLiteral("string too long");
                return false;
            }
        }
        *err = QStringLiteral("unterminated quoted string");
        return false;
    }

    // Takes one to maxDigits digits and fails on one more instead of dropping high bits. With at
    // most 16 digits, the most a caller allows, the 64-bit result cannot overflow.
    bool hexNumber(int maxDigits, std::uint64_t* v)
    {
        int n = 0;
        *v = 0;
        while (p_ < end_ && HexDigit(*p_) >= 0) {
            if (++n > maxDigits)
                return false;
            *v = (*v << 4) | static_cast<unsigned>(HexDigit(*p_));
            ++p_;
        }
        return n > 0;
    }

    // Nothing after the prefix means an empty value. After a comma another byte must follow, so
    // "01," is an error.
    bool hexBytes(QByteArray* out, QString* err)
    {
        out->clear();
        if (onlyBlanksLeft())
            return true;
        for (;;) {
            if (end_ - p_ < 2 || HexDigit(p_[0]) < 0 || HexDigit(p_[1]) < 0) {
                *err = QStringLiteral("hex bytes are two hex digits each, separated by commas");
                return false;
            }
            out->append(static_cast<char>(HexDigit(p_[0]) * 16 + HexDigit(p_[1])));
            p_ += 2;
            if (out->size() > kMaxValueBytes) {
                *err = QStringLiteral("value too large");
                return false;
            }
            // Stops at the first character that is not a comma; ParseData then checks that only
            // blanks are left.
            if (!consume(","))
                return true;
        }
    }

private:
    const char* p_;
    const char* end_;
};

// UTF-16LE of s, with a zero unit after it when `terminate`: one allocation.
QByteArray StringBytes(const QString& s, bool terminate)
{
    // The array starts uninitialised, so the loop and the terminator together must fill it
    // completely. "A" with a terminator gives 41 00 00 00, low byte first on any machine.
    QByteArray b((s.size() + (terminate ? 1 : 0)) * 2, Qt::Uninitialized);
    char* out = b.data();
    for (QChar c : s) {
        *out++ = static_cast<char>(c.unicode() & 0xFF);
        *out++ = static_cast<char>(c.unicode() >> 8);
    }
    if (terminate)
        out[0] = out[1] = 0;
    return b;
}

// An FNV-1a hash with its upper half folded into the lower. It needs no seed: Recent compares the
// contents too, so a collision costs a new copy and not a wrong result.
std::uint64_t HashBytes(const void* p, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001b3ULL;
    }
    return h ^ (h >> 32);
}

// The names and small data last seen in a file, shared instead of made again: a hive repeats
// them across thousands of keys ("InprocServer32", "ThreadingModel", "Apartment", dword:1).
// Shared strings detach when changed, so no key sees another's change.
class Recent {
public:
    // Room for 31 units and the terminator: 31 * 2 + 2 = 64. A longer string gets an array of its
    // own in terminated().
    static constexpr qsizetype kMaxDataBytes = 64;

    QString name(const QString& s)
    {
        const std::uint64_t h = HashBytes(s.utf16(), static_cast<std::size_t>(s.size()) * 2);
        // There is one slot per hash and no probing: another name that lands here replaces the old
        // one. Strings already handed out keep their shared text.
        Name& slot = names_[h % kSlots];
        // The comparison is exact and not folded, so a name that differs only in case keeps its
        // own spelling.
        if (slot.hash != h || slot.text.size() != s.size() ||
            std::memcmp(slot.text.utf16(), s.utf16(), static_cast<std::size_t>(s.size()) * 2) != 0)
            slot = {h, QString(s.constData(), s.size())}; // a copy of its own: s is scratch
        return slot.text;
    }
    // Works like name() but stores no hash, so the bytes themselves decide whether the slot can be
    // reused.
    QByteArray data(const char* bytes, qsizetype n)
    {
        QByteArray& slot = data_[HashBytes(bytes, static_cast<std::size_t>(n)) % kSlots];
        if (slot.size() != n || std::memcmp(slot.constData(), bytes, static_cast<std::size_t>(n)) != 0)
            slot = QByteArray(bytes, n);
        return slot;
    }
    // UTF-16LE of s and a zero unit.
    QByteArray terminated(const QString& s)
    {
        if (s.size() * 2 + 2 > kMaxDataBytes)
            return StringBytes(s, true);
        char buf[kMaxDataBytes];
        char* out = buf;
        for (QChar c : s) {
            *out++ = static_cast<char>(c.unicode() & 0xFF);
            *out++ = static_cast<char>(c.unicode() >> 8);
        }
        out[0] = out[1] = 0;
        return data(buf, out + 2 - buf);
    }
    // Stores the low n bytes, least significant first; n may be at most 8, the size of buf. 1 with
    // n = 4 gives 01 00 00 00.
    QByteArray littleEndian(std::uint64_t v, int n)
    {
        char buf[8];
        for (int i = 0; i < n; ++i)
            buf[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return data(buf, n);
    }

private:
    static constexpr std::size_t kSlots = 509; // prime: a poor hash still spreads
    struct Name {
        std::uint64_t hash = 0;
        QString text;
    };
    std::array<Name, kSlots> names_;
    std::array<QByteArray, kSlots> data_;
};

// text: scratch space, kept from line to line so that it is allocated once.
bool ParseData(LineParser& lp, Value* v, QString& text, Recent& recent, QString* err)
{
    std::uint64_t n;
    // The prefixes are tried in turn, and a value without one must be a quoted string. Each branch
    // sets type and data but leaves v->name to the caller.
    if (lp.consume("expand:")) {
        if (!lp.quoted(&text, err))
            return false;
        v->type = REG_EXPAND_SZ;
        v->data = recent.terminated(text);
    } else if (lp.consume("multi:")) {
        v->type = REG_MULTI_SZ;
        v->data.clear();
        if (!lp.onlyBlanksLeft()) {
            for (;;) {
                if (!lp.quoted(&text, err))
                    return false;
                // An empty item or a zero inside one would look like the end of an item or of the
                // list. Such data can still be given as hex(7).
                if (text.isEmpty() || text.contains(QChar(0))) {
                    *err = QStringLiteral("a multi-string item may be neither empty nor hold a zero");
                    return false;
                }
                v->data += StringBytes(text, true);
                if (v->data.size() > kMaxValueBytes) {
                    *err = QStringLiteral("value too large");
                    return false;
                }
                if (!lp.consume(","))
                    break;
            }
        }
        // Closes the list after the zero of the last item: "a","b" becomes a\0b\0\0, and a bare
        // "multi:" becomes a single zero unit.
        v->data.append(2, '\0');
    } else if (lp.consume("dword:")) {
        if (!lp.hexNumber(8, &n)) {
            *err = QStringLiteral("dword: needs one to eight hex digits");
            return false;
        }
        v->type = REG_DWORD;
        v->data = recent.littleEndian(n, 4);
    } else if (lp.consume("qword:")) {
        if (!lp.hexNumber(16, &n)) {
            *err = QStringLiteral("qword: needs one to sixteen hex digits");
            return false;
        }
        v->type = REG_QWORD;
        v->data = recent.littleEndian(n, 8);
    } else if (lp.consume("hex:")) {
        v->type = REG_BINARY;
        if (!lp.hexBytes(&v->data, err))
            return false;
    } else if (lp.consume("hex(")) {
        if (!lp.hexNumber(8, &n) || !lp.consume("):")) {
            *err = QStringLiteral("hex(type): needs the type in one to eight hex digits");
            return false;
        }
        // The bytes after hex(type) are taken as they are and not checked against the type; this
        // is how strings without a proper terminator survive.
        v->type = static_cast<DWORD>(n);
        if (!lp.hexBytes(&v->data, err))
            return false;
    } else {
        if (!lp.quoted(&text, err))
            return false;
        if (text.contains(QChar(0))) {
            *err = QStringLiteral("a string value holds a zero; it must be written as hex(1)");
            return false;
        }
        v->type = REG_SZ;
        v->data = recent.terminated(text);
    }
    // Shared by all forms. The readers above stop at the first character they do not know, so
    // "dword:1x" is caught here.
    if (!lp.onlyBlanksLeft()) {
        *err = QStringLiteral("unexpected text after the value");
        return false;
    }
    return true;
}

// A key path component: strict UTF-8 with %XXXX escapes.
bool DecodeComponent(const char* p, const char* end, QString* out, QString* err)
{
    out->resize(0); // keeps the buffer of the last name
    while (p < end) {
        // A run of plain ASCII, the common name, in one piece.
        const char* run = p;
        while (run < end && *run != '%' && static_cast<unsigned char>(*run) >= 0x20 &&
               static_cast<unsigned char>(*run) < 0x7F)
            ++run;
        if (run != p) {
            out->append(QLatin1StringView(p, run - p));
            p = run;
            continue;
        }
        if (*p == '%') {
            char16_t u;
            // On success the step of 5 covers the percent sign and its four digits.
            if (!ParseHex4(p + 1, end, &u)) {
                *err = QStringLiteral("a % escape in a key name needs four hex digits");
                return false;
            }
            out->append(QChar(u));
            p += 5;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) {
            *err = QStringLiteral("raw control character in a key name");
            return false;
        }
        char32_t cp;
        const int len = DecodeUtf8(p, end, &cp);
        if (!len) {
            *err = QStringLiteral("invalid UTF-8");
            return false;
        }
        AppendCodePoint(*out, cp);
        p += len;
    }
    // Checked after unescaping, so the length is in UTF-16 units and a zero written as %0000 is
    // found. A doubled, leading or trailing backslash in a path gives an empty component and fails
    // here.
    if (out->isEmpty() || out->size() > kMaxKeyNameChars || out->contains(QChar(0))) {
        *err = QStringLiteral("a key name must have 1 to 255 characters and no zero");
        return false;
    }
    return true;
}

// Accepts plain decimal digits without sign or blanks, and sets *v only on success. Twenty digits
// is the length of the largest 64-bit number.
bool ParseUnsigned(const char* p, const char* end, std::uint64_t* v)
{
    if (p == end || end - p > 20)
        return false;
    std::uint64_t r = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
        // Tests for overflow before multiplying. With r = 1844674407370955161, a digit of 5 still
        // fits and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (r > (UINT64_MAX - d) / 10)
            return false;
        r = r * 10 + d;
    }
    *v = r;
    return true;
}

// Splits off the next line, without its "\n" and an optional "\r" before it.
bool NextLine(const char*& p, const char* end, const char** lineBegin, const char** lineEnd)
{
    // Text that ends in "\n" gives no extra empty line, and a last line without "\n" is still
    // returned.
    if (p >= end)
        return false;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* e = nl ? nl : end;
    *lineBegin = p;
    *lineEnd = (e > p && e[-1] == '\r') ? e - 1 : e;
    p = nl ? nl + 1 : end;
    return true;
}

// Moves p past the two head lines, so that ParseHive goes on with the third. On failure p may have
// moved too, and must not be used further.
bool ParseHead(const char*& p, const char* end, std::uint64_t* generation)
{
    // Skips the UTF-8 byte order mark that some editors put at the start of a file.
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    const char* b;
    const char* e;
    if (!NextLine(p, end, &b, &e) || static_cast<std::size_t>(e - b) != std::strlen(kMagic) ||
        std::memcmp(b, kMagic, static_cast<std::size_t>(e - b)) != 0)
        return false;
    const std::size_t tag = std::strlen(kGenerationTag);
    if (!NextLine(p, end, &b, &e) || static_cast<std::size_t>(e - b) <= tag || std::memcmp(b, kGenerationTag, tag) != 0)
        return false;
    return ParseUnsigned(b + tag, e, generation);
}

// Folds one unit to one unit, so a name never changes its length. Surrogates stay as they are,
// which makes letters beyond U+FFFF case-sensitive. Comparing, sorting and hashing all go through
// here and must agree, or a name could be equal to another and yet be looked for in a different
// slot.
char16_t FoldUnit(char16_t u)
{
    if (u < 0x80)
        return u >= 'a' && u <= 'z' ? static_cast<char16_t>(u - 'a' + 'A') : u;
    return (IsHigh(u) || IsLow(u)) ? u : static_cast<char16_t>(QChar::toUpper(u));
}

bool SameFolded(QStringView a, QStringView b)
{
    // Folding keeps the length, so names of different sizes cannot be equal.
    if (a.size() != b.size())
        return false;
    const char16_t* x = a.utf16();
    const char16_t* y = b.utf16();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (x[i] != y[i] && FoldUnit(x[i]) != FoldUnit(y[i]))
            return false;
    return true;
}

// Up to so many values a key is searched from the start: no index to make for the common key.
constexpr std::size_t kUnindexedValues = 8;

// The first slot to look at for a name (of the key `salt` stands for) in a table of `capacity`
// (a power of two) slots. Seeded per process, so that no file can be made to pile its names
// onto one run of slots.
std::uint64_t NameHash(QStringView n, std::uint64_t salt)
{
    // Made once per process, so the hash of a name differs from run to run and must never be
    // saved.
    static const std::uint64_t seed =
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    const char16_t* u = n.utf16();
    for (qsizetype i = 0; i < n.size(); ++i) {
        h ^= FoldUnit(u[i]);
        h *= 0x100000001b3ULL;
    }
    // The salt makes equal names under different parents start at different slots. A salt of 0, as
    // HomeSlot passes, changes nothing.
    h ^= salt * 0xD6E8FEB86659FD93ULL;
    h ^= h >> 29;
    // The multiplication carries the mixing into the top bits, which are the ones SlotOfHash uses.
    return h * 0x9E3779B97F4A7C15ULL;
}

// Takes as many top bits as the capacity needs: for 64 slots it shifts by 58 and gives 0 to 63.
// The capacity must be a power of two and at least 2, since a shift by 64 is undefined.
std::size_t SlotOfHash(std::uint64_t h, std::size_t capacity)
{
    return static_cast<std::size_t>(h >> (64 - std::countr_zero(capacity)));
}

std::size_t HomeSlot(QStringView n, std::size_t capacity)
{
    return SlotOfHash(NameHash(n, 0), capacity);
}
} // namespace

QString FoldName(const QString& name)
{
    QString r(name.size(), Qt::Uninitialized);
    const char16_t* in = reinterpret_cast<const char16_t*>(name.utf16());
    char16_t* out = reinterpret_cast<char16_t*>(r.data()); // detached once, not per character
    for (qsizetype i = 0; i < name.size(); ++i)
        out[i] = FoldUnit(in[i]);
    return r;
}

// A strict order on folded units, with a prefix before the longer name. Letters fold to upper
// case, so "aB" sorts before "a_" (0x42 against 0x5F). Names that differ only in case are equal:
// neither is less than the other.
bool FoldLess::operator()(QStringView a, QStringView b) const
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = a.utf16();
    const char16_t* y = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] == y[i])
            continue;
        const char16_t fx = FoldUnit(x[i]);
        const char16_t fy = FoldUnit(y[i]);
        if (fx != fy)
            return fx < fy;
    }
    return a.size() < b.size();
}

// Finds the first subkey not less than n, which requires sorted subkeys. It must not be used on a
// parent that TreeBuilder has marked unsorted.
Key::Subkeys::const_iterator Key::lowerBound(QStringView n) const
{
    return std::lower_bound(subkeys_.begin(), subkeys_.end(), n,
                            [](const std::unique_ptr<Key>& k, QStringView x) { return FoldLess{}(k->name, x); });
}

Key* Key::findSubkey(QStringView n) const
{
    const auto it = lowerBound(n);
    // The entry found is not less than n; if n is not less than it either, the two are equal. The
    // key stays owned by this one, and its address is not affected when siblings are added.
    return it != subkeys_.end() && !FoldLess{}(n, (*it)->name) ? it->get() : nullptr;
}

// Finds the subkey or makes it in its sorted place. An existing key keeps its spelling and its
// time; `time` is used for a new one only. `made` may be null.
Key* Key::subkey(const QString& n, std::uint64_t time, bool* made)
{
    // Keys come sorted from a file: appending after the last one costs one comparison.
    Subkeys::const_iterator at = subkeys_.cend();
    if (!subkeys_.empty() && !FoldLess{}(subkeys_.back()->name, n)) {
        at = lowerBound(n);
        if (at != subkeys_.end() && !FoldLess{}(n, (*at)->name)) {
            if (made)
                *made = false;
            return at->get();
        }
    }
    auto key = std::make_unique<Key>();
    key->name = n;
    key->lastWrite = time;
    Key* k = key.get();
    subkeys_.insert(at, std::move(key));
    if (made)
        *made = true;
    return k;
}

// Destroys the subkey with everything below it, so pointers into that subtree become invalid.
// Returns false when there is no such subkey.
bool Key::eraseSubkey(QStringView n)
{
    const auto it = lowerBound(n);
    if (it == subkeys_.end() || FoldLess{}(n, (*it)->name))
        return false;
    subkeys_.erase(it);
    return true;
}

// Returns the slot that holds n or, if there is none, the free slot where it belongs. A slot holds
// the value's position plus one, and 0 means free. The table must exist and have a free slot, or
// the search would not end; setValue keeps it at most half full.
std::size_t Key::slotOf(QStringView n) const
{
    const std::vector<std::uint32_t>& table = *valueSlots_;
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = HomeSlot(n, table.size());; i = (i + 1) & mask) {
        const std::uint32_t pos = table[i];
        if (!pos || SameFolded(values_[pos - 1].name, n))
            return i;
    }
}

// Rebuilds the whole index from values_. The capacity must be a power of two larger than the
// number of values, because of the mask and the free slot that slotOf relies on.
void Key::indexValues(std::size_t capacity)
{
    if (!valueSlots_)
        valueSlots_ = std::make_unique<std::vector<std::uint32_t>>();
    std::vector<std::uint32_t>& table = *valueSlots_;
    table.assign(capacity, 0);
    for (std::size_t i = 0; i < values_.size(); ++i)
        table[slotOf(values_[i].name)] = static_cast<std::uint32_t>(i + 1);
}

// Returns values_.size() when there is no such value.
std::size_t Key::indexOf(QStringView n) const
{
    // setValue and eraseValue use the same limit: up to it there is no table to look in, and above
    // it the table must match values_ exactly.
    if (values_.size() <= kUnindexedValues) {
        std::size_t i = 0;
        while (i < values_.size() && !SameFolded(values_[i].name, n))
            ++i;
        return i;
    }
    const std::uint32_t pos = (*valueSlots_)[slotOf(n)];
    return pos ? pos - 1 : values_.size();
}

// The pointer leads into the vector of values, so adding or erasing a value makes it invalid.
Value* Key::findValue(QStringView n)
{
    const std::size_t at = indexOf(n);
    return at < values_.size() ? &values_[at] : nullptr;
}

const Value* Key::findValue(QStringView n) const
{
    // The cast is harmless because the other overload only searches and changes nothing.
    return const_cast<Key*>(this)->findValue(n);
}

void Key::setValue(Value v)
{
    // A value set again keeps its place and the first spelling of its name, which preserves the
    // order in which values were first set. Setting it can also turn a removal mark back into a
    // value, or the reverse.
    if (Value* old = findValue(v.name)) {
        old->type = v.type;
        old->data = std::move(v.data);
        old->removed = v.removed;
        return;
    }
    values_.push_back(std::move(v));
    if (values_.size() <= kUnindexedValues)
        return;
    const std::size_t capacity = valueSlots_ ? valueSlots_->size() : 0;
    // The ninth value finds no table and gets one of 32 slots with all nine entered. The
    // seventeenth makes 34 > 32 and doubles it to 64.
    if (values_.size() * 2 > capacity)
        indexValues(std::max<std::size_t>(4 * kUnindexedValues, capacity * 2));
    else
        (*valueSlots_)[slotOf(values_.back().name)] = static_cast<std::uint32_t>(values_.size());
}

// The order of steps matters: slotOf and the loop read names through the positions in the table,
// so the table is repaired before the value leaves the vector.
bool Key::eraseValue(QStringView n)
{
    const std::size_t at = indexOf(n);
    if (at == values_.size())
        return false;
    if (values_.size() > kUnindexedValues) {
        // Close the hole: move up every later entry of the run that may not stay behind it.
        std::vector<std::uint32_t>& table = *valueSlots_;
        const std::size_t mask = table.size() - 1;
        std::size_t hole = slotOf(n);
        for (std::size_t i = (hole + 1) & mask; table[i]; i = (i + 1) & mask) {
            const std::size_t home = HomeSlot(values_[table[i] - 1].name, table.size());
            // An entry moves into the hole unless its home slot lies after the hole, where a
            // search would no longer find it. With the hole at 5 and an entry at 7, a home of 4
            // gives 3 >= 2 and it moves; a home of 6 gives 1 >= 2 and it stays. The mask makes
            // this work across the end of the table.
            if (((i - home) & mask) >= ((i - hole) & mask)) {
                table[hole] = table[i];
                hole = i;
            }
        }
        table[hole] = 0;
        // Later values move down by one position. Slots hold position plus one, so with at = 2 a
        // stored 4 becomes 3.
        for (std::uint32_t& p : table)
            if (p > at + 1)
                --p;
    }
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
    if (values_.size() == kUnindexedValues)
        valueSlots_.reset(); // searched from the start again; indexed anew when it grows
    return true;
}

// Empties the key but keeps its own name, time and removal mark.
void Key::clear()
{
    subkeys_.clear();
    values_.clear();
    valueSlots_.reset();
}

// Counts the key itself too, so a key without subkeys gives 1.
std::size_t Key::countKeys() const
{
    std::size_t n = 1;
    for (const auto& k : subkeys_)
        n += k->countKeys();
    return n;
}

// Builds the tree of a file. Keys in order, as every save writes them, are appended after the
// last subkey. A parent that gets one out of order (a hand edit) keeps its subkeys unsorted
// until the end of the file, found meanwhile through one hash table of (parent, folded name),
// and is sorted once: O(n log n) whatever the order, where inserting in place would be O(n^2).
class TreeBuilder {
public:
    explicit TreeBuilder(std::uint64_t lastWrite) : lastWrite_(lastWrite) {}

    // Returns the subkey of that name, made if missing. The keys are held by unique_ptr, so the
    // pointers kept in the table and by ParseHive stay good while the vector grows.
    Key* child(Key* parent, const QString& name)
    {
        Key::Subkeys& subs = parent->subkeys_;
        if (!parent->unsorted_) {
            if (subs.empty() || FoldLess{}(subs.back()->name, name))
                return append(parent, name);
            // The binary search is still valid here, because the parent has not yet been given a
            // key out of order.
            if (Key* found = parent->findSubkey(name))
                return found;
            parent->unsorted_ = true;
            // From now on this parent's subkeys are found through the table alone, so those it
            // already has are entered first.
            unsorted_.push_back(parent);
            for (const auto& k : subs)
                insert(parent, k.get(), NameHash(k->name, Salt(parent)));
        }
        const std::uint64_t h = NameHash(name, Salt(parent));
        if (!table_.empty())
            if (const Entry& e = table_[slotOf(parent, name, h)]; e.parent)
                return e.child;
        Key* k = append(parent, name);
        insert(parent, k, h);
        return k;
    }

    // Must run before the tree is handed out, since lookups by binary search would miss keys in an
    // unsorted parent.
    void finish()
    {
        // Sorted by views of the names, so that a comparison reads the two names and not the
        // keys on the way to them as well.
        std::vector<std::pair<QStringView, Key*>> order;
        for (Key* p : unsorted_) {
            order.clear();
            // Reserving first means that emplace_back need not allocate while the released keys
            // have no owner.
            order.reserve(p->subkeys_.size());
            for (auto& k : p->subkeys_) {
                Key* key = k.release();
                order.emplace_back(key->name, key);
            }
            std::sort(order.begin(), order.end(),
                      [](const auto& a, const auto& b) { return FoldLess{}(a.first, b.first); });
            // The vector still has its old size with null pointers in it, so reset() takes each
            // key back and deletes nothing.
            for (std::size_t i = 0; i < order.size(); ++i)
                p->subkeys_[i].reset(order[i].second);
            p->unsorted_ = false;
        }
        unsorted_.clear();
    }

private:
    struct Entry {
        std::uint64_t hash = 0; // compared first: the names are a pointer or two away
        Key* parent = nullptr; // null: free
        Key* child = nullptr;
    };

    // The parent's address serves as its identity; it does not change while the tree is built.
    static std::uint64_t Salt(const Key* parent) { return reinterpret_cast<std::uintptr_t>(parent); }

    // Adds at the end without looking at the order or for a duplicate; child() has settled both.
    Key* append(Key* parent, const QString& name)
    {
        auto key = std::make_unique<Key>();
        key->name = name;
        key->lastWrite = lastWrite_;
        parent->subkeys_.push_back(std::move(key));
        return parent->subkeys_.back().get();
    }

    // Returns the matching entry or the free slot that ends the search. The parent is compared as
    // well, because one table serves all unsorted parents.
    std::size_t slotOf(const Key* parent, QStringView name, std::uint64_t h) const
    {
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = SlotOfHash(h, table_.size());; i = (i + 1) & mask) {
            const Entry& e = table_[i];
            if (!e.parent || (e.hash == h && e.parent == parent && SameFolded(e.child->name, name)))
                return i;
        }
    }

    // A new entry: its name is not in the table yet.
    void insert(Key* parent, Key* child, std::uint64_t h)
    {
        // Keeps the table at most half full: the 33rd entry makes 66 > 64 and doubles it to 128.
        // After the swap `old` holds the former entries, which are placed anew by their stored
        // hash without reading a name.
        if ((used_ + 1) * 2 > table_.size()) {
            std::vector<Entry> old(std::max<std::size_t>(64, table_.size() * 2));
            old.swap(table_);
            for (const Entry& e : old)
                if (e.parent)
                    table_[freeSlot(e.hash)] = e;
        }
        table_[freeSlot(h)] = {h, parent, child};
        ++used_;
    }

    // No names are compared, since whatever goes in is known not to be in the table.
    std::size_t freeSlot(std::uint64_t h) const
    {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = SlotOfHash(h, table_.size());
        while (table_[i].parent)
            i = (i + 1) & mask;
        return i;
    }

    std::uint64_t lastWrite_;
    std::vector<Entry> table_; // a power of two in size, at most half full
    std::size_t used_ = 0;
    std::vector<Key*> unsorted_;
};

// All or nothing: on an error the result has no tree, only the line and the reason. `layer` allows
// the removal forms of keys and values.
ParseResult ParseHive(const char* text, std::size_t size, const QString& rootName, std::uint64_t lastWrite, bool layer)
{
    ParseResult r;
    const char* p = text;
    const char* end = text + size;
    // ParseHead has taken the two head lines, so the first line of the loop becomes number 3.
    int lineNo = 2;
    // Moves r out, so its result must be returned at once.
    auto fail = [&](const QString& why) {
        r.root.reset();
        r.errorLine = lineNo;
        r.error = why;
        return std::move(r);
    };
    if (!text && size)
        return fail(QStringLiteral("no data"));
    if (!ParseHead(p, end, &r.generation)) {
        lineNo = 1;
        return fail(QStringLiteral("not a registry hive (the first two lines are the format and "
                                   "generation lines)"));
    }
    r.root = std::make_unique<Key>();
    r.root->name = rootName;
    r.root->lastWrite = lastWrite;
    // Null before the first key line and after a removed key, so that a value line there is
    // refused.
    Key* current = nullptr;
    // The components of the last key line as written, with the key each one led to: a key line
    // shares most of its path with the one before, which is not decoded and looked up again.
    std::vector<std::pair<std::string_view, Key*>> last;
    const char* b;
    const char* e;
    QString err, scratch, name;
    TreeBuilder tree(lastWrite);
    Recent recent;
    // Only chooses the message for a value line that has no key to go to.
    bool removedLine = false;
    while (NextLine(p, end, &b, &e)) {
        ++lineNo;
        const char* q = b;
        while (q < e && (*q == ' ' || *q == '\t'))
            ++q;
        // Leading blanks are skipped only to recognise an empty line. A comment or a key line must
        // start in the first column; an indented one is taken for a value and fails.
        if (q == e || *b == ';')
            continue;
        if (*b == '[') {
            if (e[-1] != ']' || e - b < 2)
                return fail(QStringLiteral("a key line is [path]"));
            // Outside a layer the "-" is simply the first character of the path.
            const bool removal = layer && b[1] == '-';
            Key* k = nullptr;
            std::size_t depth = 0;
            const char* c = b + 1 + (removal ? 1 : 0);
            const char* stop = e - 1;
            bool shared = true; // so far the same components as the last key line
            for (;;) {
                const char* sep = static_cast<const char*>(std::memchr(c, '\\', static_cast<std::size_t>(stop - c)));
                const char* ce = sep ? sep : stop;
                const std::string_view raw(c, static_cast<std::size_t>(ce - c));
                // The first pass has no key yet and leaves depth at 0, so depth is both the level
                // below the root and the index into `last`.
                if (k && ++depth > kMaxDepth)
                    return fail(QStringLiteral("keys nest too deep"));
                // After [R\\A\\B], the line [R\\A\\C] takes R and A from `last` and looks up only
                // C. Once one component differs the rest must be looked up even if they are
                // spelled alike, because they belong to another parent.
                if (shared && depth < last.size() && last[depth].first == raw) {
                    k = last[depth].second;
                } else {
                    shared = false;
                    last.resize(depth);
                    if (!k) {
                        if (!DecodeComponent(c, ce, &name, &err) || !SameFolded(name, rootName))
                            return fail(QStringLiteral("a key path starts with the hive's name ") + rootName);
                        k = r.root.get();
                    } else {
                        if (!DecodeComponent(c, ce, &name, &err))
                            return fail(err);
                        // Parents that have no line of their own are made here as well.
                        k = tree.child(k, recent.name(name));
                    }
                    last.emplace_back(raw, k);
                }
                // Tested at each step of the path, so neither the removed key nor anything below
                // it can follow its removal, and a second removal fails too.
                if (k->removed)
                    return fail(QStringLiteral("a key removed in the layer is named again"));
                if (!sep)
                    break;
                c = sep + 1;
            }
            if (removal) {
                // This catches a key that earlier lines have already given values or subkeys.
                if (k == r.root.get() || !k->values().empty() || !k->subkeys().empty())
                    return fail(QStringLiteral("a removed key is neither the hive's root nor holds anything"));
                k->removed = true;
                current = nullptr;
                removedLine = true;
                continue;
            }
            current = k;
            removedLine = false;
            continue;
        }
        if (!current)
            return fail(removedLine ? QStringLiteral("a removed key holds no values")
                                    : QStringLiteral("a value before the first key line"));
        LineParser lp(b, e);
        Value v;
        if (!lp.consume("@")) {
            if (!lp.quoted(&name, &err))
                return fail(err);
            if (name.isEmpty() || name.size() > kMaxValueNameChars || name.contains(QChar(0)))
                return fail(QStringLiteral("a value name has 1 to 16383 characters and no zero "
                                           "(@ is the default value)"));
            v.name = recent.name(name);
        }
        // No blanks are allowed around the "=".
        if (!lp.consume("="))
            return fail(QStringLiteral("'=' expected after the value name"));
        // Must come before ParseData, which knows no such form.
        if (layer && lp.consume("-")) {
            if (!lp.onlyBlanksLeft())
                return fail(QStringLiteral("unexpected text after the removal of a value"));
            v.removed = true;
        } else if (!ParseData(lp, &v, scratch, recent, &err)) {
            return fail(err);
        }
        // A name given twice in one key is no error: the last data wins, in the place of the
        // first.
        current->setValue(std::move(v));
    }
    tree.finish();
    return r;
}

// The tree is written under rootName and not under the name stored in root.
std::string SerializeHiveText(const Key& root, const QString& rootName, std::uint64_t generation, std::size_t sizeHint)
{
    // A std::string, whose appends are inline.
    std::string out;
    // The hint is the expected size of the text, and 0 means unknown. 80000 reserves 80000 + 10000
    // + 4096 = 94096 bytes. The cap limits the reservation, not the text.
    if (sizeHint)
        out.reserve(std::min<std::size_t>(sizeHint + sizeHint / 8 + 4096, kMaxHiveFileBytes));
    out.append(kMagic);
    out.push_back('\n');
    out.append(kGenerationTag);
    out.append(std::to_string(generation));
    out.append("\n\n");
    std::string path;
    AppendKeyComponent(path, rootName);
    AppendKey(out, root, path);
    return out;
}

QByteArray SerializeHive(const Key& root, const QString& rootName, std::uint64_t generation, std::size_t sizeHint)
{
    const std::string out = SerializeHiveText(root, rootName, generation, sizeHint);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Reads the two head lines only, so a hive's generation can be learned without parsing its keys.
// Null text gives false, and *generation is set only on success.
bool ParseGeneration(const char* text, std::size_t size, std::uint64_t* generation)
{
    const char* p = text;
    return text && ParseHead(p, text + size, generation);
}

std::unique_ptr<Key> CloneTree(const Key& root)
{
    auto copy = std::make_unique<Key>();
    copy->name = root.name;
    copy->lastWrite = root.lastWrite;
    copy->removed = root.removed;
    // Going through setValue gives the copy an index of its own when there are enough values.
    for (const Value& v : root.values())
        copy->setValue(v);
    Key::Subkeys& subs = copy->subkeys_;
    subs.reserve(root.subkeys().size());
    for (const auto& sub : root.subkeys())
        subs.push_back(CloneTree(*sub)); // in the source's order, which is sorted
    return copy;
}

// Changes `into` to what a reader of both should see. With x=1 and y=2 there, a layer of x=-, y=3
// and z=4 leaves y=3 and z=4. Removing what is not there does nothing.
void ApplyLayer(Key& into, const Key& layer)
{
    for (const Value& v : layer.values()) {
        if (v.removed)
            into.eraseValue(v.name);
        else
            into.setValue(v);
    }
    for (const auto& sub : layer.subkeys()) {
        if (sub->removed) {
            into.eraseSubkey(sub->name);
            continue;
        }
        bool made = false;
        // A key named in the layer is made even if it holds nothing, which is how a new empty key
        // shows.
        Key* k = into.subkey(sub->name, sub->lastWrite, &made);
        k->lastWrite = std::max(k->lastWrite, sub->lastWrite);
        ApplyLayer(*k, *sub);
    }
}

namespace {
// Fills `out` (a key of the layer) with what `merged` holds beyond `base` (null: a key the base
// lacks). True when the key belongs in the layer: it differs, or the base lacks it.
bool Differences(const Key* base, const Key& merged, Key& out)
{
    // A key the base lacks belongs in the layer even when it is empty.
    bool differs = !base;
    for (const Value& v : merged.values()) {
        const Value* b = base ? base->findValue(v.name) : nullptr;
        // Type and data decide; a value that differs only in the spelling of its name counts as
        // unchanged.
        if (!b || b->type != v.type || b->data != v.data) {
            out.setValue(v);
            differs = true;
        }
    }
    if (base) {
        for (const Value& b : base->values())
            if (!merged.findValue(b.name)) {
                // A value that is gone needs a mark, or ApplyLayer would let the base's value show
                // through.
                out.setValue(Value{b.name, REG_NONE, {}, true});
                differs = true;
            }
        for (const auto& b : base->subkeys())
            if (!merged.findSubkey(b->name)) {
                // One mark covers the whole subtree, as ApplyLayer erases the key with everything
                // below it.
                out.subkey(b->name, merged.lastWrite)->removed = true;
                differs = true;
            }
    }
    for (const auto& sub : merged.subkeys()) {
        const Key* b = base ? base->findSubkey(sub->name) : nullptr;
        bool made = false;
        // The subkey is made first, filled by the recursion and dropped again if nothing below it
        // differs. A key that is itself unchanged stays when something deeper differs, because it
        // carries the path there.
        Key* k = out.subkey(sub->name, sub->lastWrite, &made);
        if (Differences(b, *sub, *k))
            differs = true;
        else
            out.eraseSubkey(sub->name);
    }
    return differs;
}
} // namespace

// Applying the result to a copy of base gives the values and subkeys of merged. The layer's root
// is returned even when the two trees are equal and it holds nothing.
std::unique_ptr<Key> LayerBetween(const Key& base, const Key& merged)
{
    auto layer = std::make_unique<Key>();
    layer->name = merged.name;
    layer->lastWrite = merged.lastWrite;
    Differences(&base, merged, *layer);
    return layer;
}

} // namespace vt::reg
