#include "platform/system/registry_format.h"

#include <QChar>

#include <cstring>

namespace vt::reg {
namespace {
constexpr char kMagic[] = "VantrelRegistry 1";
constexpr char kGenerationTag[] = "Generation ";

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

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

void AppendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.append(static_cast<char>(0xC0 | (cp >> 6)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(static_cast<char>(0xE0 | (cp >> 12)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (cp >> 18)));
        out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendHex4(QByteArray& out, char prefix1, char prefix2, char16_t u)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(prefix1);
    if (prefix2)
        out.append(prefix2);
    for (int shift = 12; shift >= 0; shift -= 4)
        out.append(digits[(u >> shift) & 0xF]);
}

// Writes text as UTF-8; code units that cannot or should not appear raw are escaped by `escape`.
template <class Escape> void AppendText(QByteArray& out, const QString& text, Escape escape)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (IsHigh(u) && i + 1 < n && IsLow(text.at(i + 1).unicode())) {
            const char16_t lo = text.at(i + 1).unicode();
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

void AppendQuoted(QByteArray& out, const QString& text)
{
    out.append('"');
    AppendText(out, text, [](QByteArray& o, char16_t u) {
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
    out.append('"');
}

void AppendKeyComponent(QByteArray& out, const QString& name)
{
    AppendText(out, name, [](QByteArray& o, char16_t u) {
        if (u == '%' || u < 0x20 || u == 0x7F || IsHigh(u) || IsLow(u)) {
            AppendHex4(o, '%', 0, u);
            return true;
        }
        return false;
    });
}

QString Utf16FromBytes(const QByteArray& data, qsizetype units)
{
    QString s(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        s[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                           (static_cast<unsigned char>(data[2 * i + 1]) << 8)));
    return s;
}

// REG_SZ / REG_EXPAND_SZ data written as text only when it reads back byte for byte: an even
// size, one terminating zero and no zero before it.
bool CanonicalString(const QByteArray& data, QString* text)
{
    if (data.size() < 2 || data.size() % 2)
        return false;
    const qsizetype units = data.size() / 2;
    QString s = Utf16FromBytes(data, units);
    if (s.at(units - 1).unicode() != 0)
        return false;
    s.chop(1);
    if (s.contains(QChar(0)))
        return false;
    *text = s;
    return true;
}

bool SplitMulti(const QByteArray& data, std::vector<QString>* items)
{
    if (data.size() < 2 || data.size() % 2)
        return false;
    const qsizetype units = data.size() / 2;
    const QString s = Utf16FromBytes(data, units);
    if (s.at(units - 1).unicode() != 0)
        return false;
    items->clear();
    if (units == 1)
        return true; // the empty list
    // "a\0b\0\0": every item non-empty and zero-terminated, then one more zero
    if (units < 3 || s.at(units - 2).unicode() != 0)
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < units - 1; ++i) {
        if (s.at(i).unicode() == 0) {
            if (i == start)
                return false;
            items->push_back(s.mid(start, i - start));
            start = i + 1;
        }
    }
    return true;
}

void AppendHexBytes(QByteArray& out, const QByteArray& data)
{
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i)
            out.append(',');
        const auto b = static_cast<unsigned char>(data[i]);
        out.append(digits[b >> 4]);
        out.append(digits[b & 0xF]);
    }
}

std::uint64_t LittleEndian(const QByteArray& data)
{
    std::uint64_t v = 0;
    for (qsizetype i = data.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

void AppendValue(QByteArray& out, const Value& v)
{
    if (v.name.isEmpty())
        out.append('@');
    else
        AppendQuoted(out, v.name);
    out.append('=');
    QString text;
    std::vector<QString> items;
    char buf[32];
    if (v.type == REG_SZ && CanonicalString(v.data, &text)) {
        AppendQuoted(out, text);
    } else if (v.type == REG_EXPAND_SZ && CanonicalString(v.data, &text)) {
        out.append("expand:");
        AppendQuoted(out, text);
    } else if (v.type == REG_MULTI_SZ && SplitMulti(v.data, &items)) {
        out.append("multi:");
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i)
                out.append(',');
            AppendQuoted(out, items[i]);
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
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            out.append(buf);
        }
        AppendHexBytes(out, v.data);
    }
    out.append('\n');
}

void AppendKey(QByteArray& out, const Key& key, QByteArray& path)
{
    out.append('[');
    out.append(path);
    out.append("]\n");
    for (const Value& v : key.values())
        AppendValue(out, v);
    out.append('\n');
    for (const auto& [folded, sub] : key.subkeys()) {
        const qsizetype mark = path.size();
        path.append('\\');
        AppendKeyComponent(path, sub->name);
        AppendKey(out, *sub, path);
        path.truncate(mark);
    }
}

// ---- parsing ----

// One strictly decoded UTF-8 scalar; 0 on a malformed, overlong or surrogate sequence.
int DecodeUtf8(const char* p, const char* end, char32_t* cp)
{
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    int len;
    char32_t v;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, v = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, v = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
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

class LineParser {
public:
    LineParser(const char* p, const char* end) : p_(p), end_(end) {}

    bool atEnd() const { return p_ == end_; }
    bool consume(const char* lit)
    {
        const std::size_t n = std::strlen(lit);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, lit, n) != 0)
            return false;
        p_ += n;
        return true;
    }
    bool onlyBlanksLeft() const
    {
        for (const char* q = p_; q < end_; ++q)
            if (*q != ' ' && *q != '\t')
                return false;
        return true;
    }

    bool quoted(QString* out, QString* err)
    {
        if (!consume("\"")) {
            *err = QStringLiteral("a quoted string was expected");
            return false;
        }
        out->clear();
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (end_ - p_ < 2)
                    break;
                const char e = p_[1];
                p_ += 2;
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
            if (!consume(","))
                return true;
        }
    }

private:
    const char* p_;
    const char* end_;
};

QByteArray StringBytes(const QString& s, bool terminate)
{
    QByteArray b;
    b.reserve((s.size() + 1) * 2);
    for (QChar c : s) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    if (terminate)
        b.append(2, '\0');
    return b;
}

QByteArray LittleEndianBytes(std::uint64_t v, int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}

bool ParseData(LineParser& lp, Value* v, QString* err)
{
    std::uint64_t n;
    QString text;
    if (lp.consume("expand:")) {
        if (!lp.quoted(&text, err))
            return false;
        v->type = REG_EXPAND_SZ;
        v->data = StringBytes(text, true);
    } else if (lp.consume("multi:")) {
        v->type = REG_MULTI_SZ;
        v->data.clear();
        if (!lp.onlyBlanksLeft()) {
            for (;;) {
                if (!lp.quoted(&text, err))
                    return false;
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
        v->data.append(2, '\0');
    } else if (lp.consume("dword:")) {
        if (!lp.hexNumber(8, &n)) {
            *err = QStringLiteral("dword: needs one to eight hex digits");
            return false;
        }
        v->type = REG_DWORD;
        v->data = LittleEndianBytes(n, 4);
    } else if (lp.consume("qword:")) {
        if (!lp.hexNumber(16, &n)) {
            *err = QStringLiteral("qword: needs one to sixteen hex digits");
            return false;
        }
        v->type = REG_QWORD;
        v->data = LittleEndianBytes(n, 8);
    } else if (lp.consume("hex:")) {
        v->type = REG_BINARY;
        if (!lp.hexBytes(&v->data, err))
            return false;
    } else if (lp.consume("hex(")) {
        if (!lp.hexNumber(8, &n) || !lp.consume("):")) {
            *err = QStringLiteral("hex(type): needs the type in one to eight hex digits");
            return false;
        }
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
        v->data = StringBytes(text, true);
    }
    if (!lp.onlyBlanksLeft()) {
        *err = QStringLiteral("unexpected text after the value");
        return false;
    }
    return true;
}

// A key path component: strict UTF-8 with %XXXX escapes.
bool DecodeComponent(const char* p, const char* end, QString* out, QString* err)
{
    out->clear();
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
    if (out->isEmpty() || out->size() > kMaxKeyNameChars || out->contains(QChar(0))) {
        *err = QStringLiteral("a key name must have 1 to 255 characters and no zero");
        return false;
    }
    return true;
}

bool ParseUnsigned(const char* p, const char* end, std::uint64_t* v)
{
    if (p == end || end - p > 20)
        return false;
    std::uint64_t r = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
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
    if (p >= end)
        return false;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* e = nl ? nl : end;
    *lineBegin = p;
    *lineEnd = (e > p && e[-1] == '\r') ? e - 1 : e;
    p = nl ? nl + 1 : end;
    return true;
}

bool ParseHead(const char*& p, const char* end, std::uint64_t* generation)
{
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
} // namespace

QString FoldName(const QString& name)
{
    QString r(name.size(), Qt::Uninitialized);
    const char16_t* in = reinterpret_cast<const char16_t*>(name.utf16());
    char16_t* out = reinterpret_cast<char16_t*>(r.data()); // detached once, not per character
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = in[i];
        if (u < 0x80)
            out[i] = u >= 'a' && u <= 'z' ? static_cast<char16_t>(u - 'a' + 'A') : u;
        else
            out[i] = (IsHigh(u) || IsLow(u)) ? u : static_cast<char16_t>(QChar::toUpper(u));
    }
    return r;
}

Key* Key::findSubkey(const QString& n) const
{
    const auto it = subkeys_.find(FoldName(n));
    return it == subkeys_.end() ? nullptr : it->second.get();
}

Key* Key::subkey(const QString& n, std::uint64_t time, bool* made)
{
    auto [it, inserted] = subkeys_.try_emplace(FoldName(n));
    if (inserted) {
        it->second = std::make_unique<Key>();
        it->second->name = n;
        it->second->lastWrite = time;
        forgetCursor();
    }
    if (made)
        *made = inserted;
    return it->second.get();
}

bool Key::eraseSubkey(const QString& n)
{
    const auto it = subkeys_.find(FoldName(n));
    if (it == subkeys_.end())
        return false;
    subkeys_.erase(it);
    forgetCursor();
    return true;
}

const Key* Key::subkeyAt(std::size_t index) const
{
    if (index >= subkeys_.size())
        return nullptr;
    // Walk from the nearest of the start, the end and the last position asked for.
    std::size_t from = 0;
    auto it = subkeys_.begin();
    if (cursorValid_ && cursorIndex_ <= index && index - cursorIndex_ < index) {
        from = cursorIndex_;
        it = cursor_;
    }
    if (subkeys_.size() - 1 - index < index - from) {
        from = subkeys_.size() - 1;
        it = std::prev(subkeys_.end());
        std::advance(it, -static_cast<std::ptrdiff_t>(from - index));
    } else {
        std::advance(it, static_cast<std::ptrdiff_t>(index - from));
    }
    cursor_ = it;
    cursorIndex_ = index;
    cursorValid_ = true;
    return it->second.get();
}

Value* Key::findValue(const QString& n)
{
    const auto it = valueIndex_.find(FoldName(n));
    return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

const Value* Key::findValue(const QString& n) const
{
    return const_cast<Key*>(this)->findValue(n);
}

void Key::setValue(Value v)
{
    const auto [it, inserted] = valueIndex_.try_emplace(FoldName(v.name), values_.size());
    if (inserted) {
        values_.push_back(std::move(v));
        return;
    }
    Value& old = values_[it->second];
    old.type = v.type;
    old.data = std::move(v.data);
}

bool Key::eraseValue(const QString& n)
{
    const auto it = valueIndex_.find(FoldName(n));
    if (it == valueIndex_.end())
        return false;
    const std::size_t at = it->second;
    valueIndex_.erase(it);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& [folded, pos] : valueIndex_)
        if (pos > at)
            --pos;
    return true;
}

void Key::clear()
{
    subkeys_.clear();
    values_.clear();
    valueIndex_.clear();
    forgetCursor();
}

std::size_t Key::countKeys() const
{
    std::size_t n = 1;
    for (const auto& [f, k] : subkeys_)
        n += k->countKeys();
    return n;
}

ParseResult ParseHive(const char* text, std::size_t size, const QString& rootName, std::uint64_t lastWrite)
{
    ParseResult r;
    const char* p = text;
    const char* end = text + size;
    int lineNo = 2;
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
    const QString foldedRoot = FoldName(rootName);
    Key* current = nullptr;
    const char* b;
    const char* e;
    QString err;
    while (NextLine(p, end, &b, &e)) {
        ++lineNo;
        const char* q = b;
        while (q < e && (*q == ' ' || *q == '\t'))
            ++q;
        if (q == e || *b == ';')
            continue;
        if (*b == '[') {
            if (e[-1] != ']' || e - b < 2)
                return fail(QStringLiteral("a key line is [path]"));
            Key* k = nullptr;
            std::size_t depth = 0;
            const char* c = b + 1;
            const char* stop = e - 1;
            for (;;) {
                const char* sep = static_cast<const char*>(std::memchr(c, '\\', static_cast<std::size_t>(stop - c)));
                const char* ce = sep ? sep : stop;
                QString name;
                if (!k) {
                    if (!DecodeComponent(c, ce, &name, &err) || FoldName(name) != foldedRoot)
                        return fail(QStringLiteral("a key path starts with the hive's name ") + rootName);
                    k = r.root.get();
                } else {
                    if (++depth > kMaxDepth)
                        return fail(QStringLiteral("keys nest too deep"));
                    if (!DecodeComponent(c, ce, &name, &err))
                        return fail(err);
                    k = k->subkey(name, lastWrite);
                }
                if (!sep)
                    break;
                c = sep + 1;
            }
            current = k;
            continue;
        }
        if (!current)
            return fail(QStringLiteral("a value before the first key line"));
        LineParser lp(b, e);
        Value v;
        if (!lp.consume("@")) {
            if (!lp.quoted(&v.name, &err))
                return fail(err);
            if (v.name.isEmpty() || v.name.size() > kMaxValueNameChars || v.name.contains(QChar(0)))
                return fail(QStringLiteral("a value name has 1 to 16383 characters and no zero "
                                           "(@ is the default value)"));
        }
        if (!lp.consume("="))
            return fail(QStringLiteral("'=' expected after the value name"));
        if (!ParseData(lp, &v, &err))
            return fail(err);
        current->setValue(std::move(v));
    }
    return r;
}

QByteArray SerializeHive(const Key& root, const QString& rootName, std::uint64_t generation)
{
    QByteArray out;
    out.append(kMagic);
    out.append('\n');
    out.append(kGenerationTag);
    out.append(QByteArray::number(static_cast<qulonglong>(generation)));
    out.append("\n\n");
    QByteArray path;
    AppendKeyComponent(path, rootName);
    AppendKey(out, root, path);
    return out;
}

bool ParseGeneration(const char* text, std::size_t size, std::uint64_t* generation)
{
    const char* p = text;
    return text && ParseHead(p, text + size, generation);
}

} // namespace vt::reg
