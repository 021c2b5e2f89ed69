/*
 * Turns registry script text into a tree of keys and values and writes that tree to the registry
 * or takes it out again. The text passes through three stages: Tokenise cuts it into words, quoted
 * text and punctuation, Parser builds a RegistryScript by recursive descent and substitutes
 * replacements, and WriteKey or RemoveKey walks the result. Run touches the registry only after
 * the whole text has parsed, so a syntax error changes nothing there. Registrar keeps the
 * replacements and the last error text between calls.
 */
#include "platform/com/registrar.h"

#include <cstring>

namespace vt {
namespace {
// The result points into the string's own buffer, so it is valid only while s lives unchanged.
LPCWSTR W(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// ---- tokens -------------------------------------------------------------------------------

struct Token {
    // Word and Quoted are kept apart because keywords are recognised in bare words only: 'val' in
    // quotes is a plain key name, val without them starts a value entry.
    enum Kind { Word, Quoted, Open, Close, Equals, End } kind = End;
    QString text;
    int line = 0;
};

bool IsSpace(QChar c)
{
    return c.isSpace();
}

// Ends the list with an End token, on which the parser's lookahead relies. It fails only on quoted
// text that never closes; whether a token makes sense in its place is left to the parser.
bool Tokenise(const QString& s, std::vector<Token>& out, QString* error)
{
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (true) {
        while (i < n && IsSpace(s[i])) {
            if (s[i] == u'\n')
                ++line;
            ++i;
        }
        if (i >= n)
            break;
        const QChar c = s[i];
        Token t;
        // Taken before the token is read, so that quoted text running over several lines is
        // reported at its opening quote.
        t.line = line;
        if (c == u'\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (s[i] == u'\'') {
                    if (i + 1 < n && s[i + 1] == u'\'') {
                        t.text += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (s[i] == u'\n')
                    ++line;
                t.text += s[i++];
            }
            if (!closed) {
                if (error)
                    *error = QStringLiteral("line %1: unterminated quoted text").arg(t.line);
                return false;
            }
            t.kind = Token::Quoted;
        } else if (c == u'=') {
            t.kind = Token::Equals;
            ++i;
        } else if (c == u'}') {
            t.kind = Token::Close;
            ++i;
        } else {
            const auto ends = [&](QChar x) { return x.isSpace() || x == u'=' || x == u'\'' || x == u'{' || x == u'}'; };
            qsizetype j = i + 1;
            while (j < n && !ends(s[j]))
                ++j;
            if (c == u'{') {
                // "{" opens a block unless it starts a braced name such as a class id.
                if (j >= n || s[j] != u'}' || j == i + 1) {
                    t.kind = Token::Open;
                    ++i;
                    out.push_back(std::move(t));
                    continue;
                }
                // The closing brace belongs to the name: for {AB} at index 0 the scan stops at 3
                // and j becomes 4, so the text keeps both braces. An empty {} or a brace followed
                // by a space has already taken the Open branch.
                ++j;
            }
            t.text = s.mid(i, j - i);
            i = j;
            t.kind = Token::Word;
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.line = line;
    out.push_back(end);
    return true;
}

// ---- parser -------------------------------------------------------------------------------

class Parser {
public:
    // replacements is kept by reference and must outlive the parser. The token list must end with
    // End, since Peek and Next read it unchecked.
    Parser(std::vector<Token> tokens, const std::vector<Replacement>& replacements)
        : t_(std::move(tokens)), replacements_(replacements)
    {
    }

    std::optional<RegistryScript> Parse()
    {
        RegistryScript script;
        while (Peek().kind != Token::End) {
            const Token root = Next();
            ScriptRoot r;
            if (root.kind == Token::Word)
                r.root = RootOf(root.text);
            if (!r.root)
                return Fail(root,
                            QStringLiteral("expected a root key (HKCR, HKCU, HKLM), found %1").arg(Describe(root)));
            if (!Expect(Token::Open, "\"{\" after the root key"))
                return std::nullopt;
            if (!ParseBlock(r.keys, nullptr, 1))
                return std::nullopt;
            script.roots.push_back(std::move(r));
        }
        return script;
    }

    QString error;

private:
    // ParseBlock calls itself for each level, so this bounds the stack a script can use. A root's
    // block is depth 1, and a block at depth 33 is refused.
    static constexpr int kMaxDepth = 32;

    const Token& Peek() const { return t_[pos_]; }
    // The final End token is handed out again and again and never passed, so code that reads ahead
    // at the end of the text, as Value does with two tokens, stays inside the list.
    Token Next() { return pos_ + 1 < t_.size() ? t_[pos_++] : t_.back(); }

    // Keeps the first message only, and returns nullopt so that a caller can return the result
    // directly whatever optional type it has.
    std::nullopt_t Fail(const Token& at, const QString& what)
    {
        if (error.isEmpty())
            error = QStringLiteral("line %1: %2").arg(at.line).arg(what);
        return std::nullopt;
    }

    static QString Describe(const Token& t)
    {
        switch (t.kind) {
        case Token::Word:
            return QStringLiteral("\"%1\"").arg(t.text);
        case Token::Quoted:
            return QStringLiteral("'%1'").arg(t.text);
        case Token::Open:
            return QStringLiteral("\"{\"");
        case Token::Close:
            return QStringLiteral("\"}\"");
        case Token::Equals:
            return QStringLiteral("\"=\"");
        case Token::End:
            return QStringLiteral("the end of the script");
        }
        return {};
    }

    static HKEY RootOf(const QString& w)
    {
        const auto is = [&](const char* a) { return w.compare(QLatin1String(a), Qt::CaseInsensitive) == 0; };
        if (is("HKCR") || is("HKEY_CLASSES_ROOT"))
            return HKEY_CLASSES_ROOT;
        if (is("HKCU") || is("HKEY_CURRENT_USER"))
            return HKEY_CURRENT_USER;
        if (is("HKLM") || is("HKEY_LOCAL_MACHINE"))
            return HKEY_LOCAL_MACHINE;
        return nullptr;
    }

    static bool IsWord(const Token& t, const char* keyword)
    {
        return t.kind == Token::Word && t.text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    }

    bool Expect(Token::Kind kind, const char* what)
    {
        const Token t = Next();
        if (t.kind != kind) {
            Fail(t, QStringLiteral("expected %1, found %2").arg(QLatin1String(what), Describe(t)));
            return false;
        }
        return true;
    }

    // Substitutes in one pass: inserted values are not scanned again, so a percent sign inside one
    // stays as it is. With MODULE set to a.dll, '%MODULE%,50%%' becomes a.dll,50%. A percent sign
    // without a partner fails, as does an unknown name.
    std::optional<QString> Expand(const Token& at, const QString& s)
    {
        QString out;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] != u'%') {
                out += s[i];
                continue;
            }
            const qsizetype close = s.indexOf(u'%', i + 1);
            if (close < 0)
                return Fail(at, QStringLiteral("unpaired \"%\" in %1").arg(s));
            const QString name = s.mid(i + 1, close - i - 1);
            i = close;
            if (name.isEmpty()) {
                out += u'%';
                continue;
            }
            // The search does not stop at a match, so with duplicate names the last one wins.
            // AddReplacement keeps names unique, but a list passed straight to ParseRegistryScript
            // may not be.
            const Replacement* found = nullptr;
            for (const auto& r : replacements_)
                if (r.name.compare(name, Qt::CaseInsensitive) == 0)
                    found = &r;
            if (!found)
                return Fail(at, QStringLiteral("no replacement for %%1%").arg(name));
            out += found->value;
        }
        return out;
    }

    std::optional<QString> Name(bool key)
    {
        const Token t = Next();
        if (t.kind != Token::Word && t.kind != Token::Quoted)
            return Fail(t, QStringLiteral("expected a name, found %1").arg(Describe(t)));
        auto name = Expand(t, t.text);
        if (!name)
            return std::nullopt;
        // Both checks look at the name after substitution, so a replacement that makes it empty or
        // brings in a backslash is refused as well. An empty value name passes: SetValue takes it
        // as the key's default value.
        if (key && name->isEmpty())
            return Fail(t, QStringLiteral("empty key name"));
        if (key && name->contains(u'\\'))
            return Fail(t, QStringLiteral("key name %1 holds a \"\\\"").arg(*name));
        return name;
    }

    // Reads a type letter and its data and converts the data at once, so a bad number or hex run
    // is reported with its line before anything is written.
    std::optional<ScriptValue> Value()
    {
        const Token kind = Next();
        const Token data = Next();
        if (data.kind != Token::Word && data.kind != Token::Quoted)
            return Fail(data, QStringLiteral("expected a value, found %1").arg(Describe(data)));
        auto text = Expand(data, data.text);
        if (!text)
            return std::nullopt;
        ScriptValue v;
        if (IsWord(kind, "s") || IsWord(kind, "e")) {
            v.type = IsWord(kind, "s") ? REG_SZ : REG_EXPAND_SZ;
            v.text = *text;
            return v;
        }
        if (IsWord(kind, "d")) {
            bool ok = false;
            const QString digits = text->trimmed();
            // Parsed in 64 bits so that too large a number shows up instead of being cut:
            // 4294967296 parses, then fails the range test. '0x7B' and '123' both give 123.
            const qulonglong n = digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                     ? digits.mid(2).toULongLong(&ok, 16)
                                     : digits.toULongLong(&ok, 10);
            if (!ok || n > 0xFFFFFFFFull || digits.startsWith(u'+') || digits.startsWith(u'-'))
                return Fail(data, QStringLiteral("%1 is no 32-bit number").arg(*text));
            v.type = REG_DWORD;
            v.number = static_cast<DWORD>(n);
            return v;
        }
        if (IsWord(kind, "b")) {
            const QByteArray hex = text->toLatin1();
            // fromHex skips characters that are not hex digits, so they must be caught here. The
            // test c != 0 is needed because strchr also finds the terminating null of its list.
            bool clean = hex.size() % 2 == 0 && text->size() == hex.size();
            for (char c : hex)
                clean = clean && std::strchr("0123456789abcdefABCDEF", c) && c != 0;
            if (!clean)
                return Fail(data, QStringLiteral("%1 is no even run of hex digits").arg(*text));
            v.type = REG_BINARY;
            v.bytes = QByteArray::fromHex(hex);
            return v;
        }
        return Fail(kind, QStringLiteral("expected a value type (s, e, d, b), found %1").arg(Describe(kind)));
    }

    // Reads items up to the closing brace. key is null for a root's block (no values there).
    bool ParseBlock(std::vector<ScriptKey>& keys, ScriptKey* owner, int depth)
    {
        if (depth > kMaxDepth) {
            Fail(Peek(), QStringLiteral("keys nested deeper than %1").arg(kMaxDepth));
            return false;
        }
        while (true) {
            const Token& t = Peek();
            if (t.kind == Token::Close) {
                Next();
                return true;
            }
            if (t.kind == Token::End) {
                Fail(t, QStringLiteral("missing \"}\""));
                return false;
            }
            if (IsWord(t, "val")) {
                if (!owner) {
                    Fail(t, QStringLiteral("a value directly below a root key"));
                    return false;
                }
                Next();
                auto name = Name(false);
                if (!name || !Expect(Token::Equals, "\"=\" after the value name"))
                    return false;
                auto value = Value();
                if (!value)
                    return false;
                owner->values.emplace_back(std::move(*name), std::move(*value));
                continue;
            }
            // The key is built up locally and moved into keys only when its block is complete. The
            // nested call uses its address as owner just during that call, so the later move
            // leaves no stale pointer.
            ScriptKey key;
            if (IsWord(t, "NoRemove")) {
                key.flag = ScriptKey::Flag::NoRemove;
                Next();
            } else if (IsWord(t, "ForceRemove")) {
                key.flag = ScriptKey::Flag::ForceRemove;
                Next();
            }
            auto name = Name(true);
            if (!name)
                return false;
            key.name = std::move(*name);
            if (Peek().kind == Token::Equals) {
                Next();
                auto value = Value();
                if (!value)
                    return false;
                key.defaultValue = std::move(*value);
            }
            if (Peek().kind == Token::Open) {
                Next();
                if (!ParseBlock(key.subkeys, &key, depth + 1))
                    return false;
            }
            keys.push_back(std::move(key));
        }
    }

    std::vector<Token> t_;
    std::size_t pos_ = 0;
    const std::vector<Replacement>& replacements_;
};

// ---- applying -----------------------------------------------------------------------------

LSTATUS SetValue(HKEY key, const QString& name, const ScriptValue& v)
{
    // A null name addresses the key's default value; defaultValue and a val entry with an empty
    // name both end up there.
    LPCWSTR n = name.isEmpty() ? nullptr : W(name);
    switch (v.type) {
    case REG_DWORD:
        return RegSetValueEx(key, n, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof v.number);
    case REG_BINARY:
        return RegSetValueEx(key, n, 0, REG_BINARY, reinterpret_cast<const BYTE*>(v.bytes.constData()),
                             static_cast<DWORD>(v.bytes.size()));
    default:
        // The size is in bytes and includes the terminating null: Both has 4 characters and is
        // stored as (4 + 1) * 2 = 10 bytes.
        return RegSetValueEx(key, n, 0, v.type, reinterpret_cast<const BYTE*>(v.text.utf16()),
                             static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t)));
    }
}

// Creates or opens the key, then writes its default value, its values and, recursively, its
// subkeys. The first failure ends the walk; what was written up to then stays, as nothing is
// rolled back.
HRESULT WriteKey(HKEY parent, const ScriptKey& k)
{
    if (k.flag == ScriptKey::Flag::ForceRemove) {
        // A key that is not there yet is no error, as on a first registration. Another failure
        // returns before anything new is written over the old content.
        const LSTATUS rc = RegDeleteTree(parent, W(k.name));
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }
    HKEY child = nullptr;
    LSTATUS rc = RegCreateKeyEx(parent, W(k.name), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child,
                                nullptr);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    HRESULT hr = S_OK;
    if (k.defaultValue)
        rc = SetValue(child, QString(), *k.defaultValue);
    // The loop conditions carry the error: once rc or hr holds a failure, nothing more is written,
    // yet control still reaches RegCloseKey.
    for (std::size_t i = 0; rc == ERROR_SUCCESS && i < k.values.size(); ++i)
        rc = SetValue(child, k.values[i].first, k.values[i].second);
    if (rc != ERROR_SUCCESS)
        hr = HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    for (std::size_t i = 0; SUCCEEDED(hr) && i < k.subkeys.size(); ++i)
        hr = WriteKey(child, k.subkeys[i]);
    RegCloseKey(child);
    return hr;
}

// Records only the first real failure. A key or value that is already gone does not count, so
// unregistering a second time is no error.
void Note(HRESULT& first, LSTATUS rc)
{
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(first))
        first = HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

// Works bottom up: subkeys go first, so that a parent can turn out empty when its own turn comes.
// Failures are noted in first and the walk goes on. ForceRemove has no effect here; such a key too
// is deleted only when nothing is left in it.
void RemoveKey(HKEY parent, const ScriptKey& k, HRESULT& first)
{
    HKEY child = nullptr;
    LSTATUS rc = RegOpenKeyEx(parent, W(k.name), 0, KEY_ALL_ACCESS, &child);
    if (rc != ERROR_SUCCESS) {
        Note(first, rc);
        return;
    }
    for (const auto& sub : k.subkeys)
        RemoveKey(child, sub, first);
    for (const auto& [name, value] : k.values)
        Note(first, RegDeleteValue(child, name.isEmpty() ? nullptr : W(name)));
    if (k.flag == ScriptKey::Flag::NoRemove) {
        RegCloseKey(child);
        return;
    }
    if (k.defaultValue)
        Note(first, RegDeleteValue(child, nullptr));
    DWORD subkeys = 0, values = 0;
    rc = RegQueryInfoKey(child, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
    // The counts were taken after the script's own entries were removed, so what they show is
    // foreign or could not be deleted. The handle is closed before the key is deleted through its
    // parent.
    RegCloseKey(child);
    Note(first, rc);
    // Whatever someone else put below the key keeps it alive.
    if (rc == ERROR_SUCCESS && subkeys == 0 && values == 0)
        Note(first, RegDeleteKey(parent, W(k.name)));
}
} // namespace

std::optional<RegistryScript> ParseRegistryScript(const QString& text, const std::vector<Replacement>& replacements,
                                                  QString* error)
{
    std::vector<Token> tokens;
    if (!Tokenise(text, tokens, error))
        return std::nullopt;
    Parser p(std::move(tokens), replacements);
    auto script = p.Parse();
    if (!script && error)
        *error = p.error;
    return script;
}

HRESULT ApplyRegistryScript(const RegistryScript& script, bool registering)
{
    HRESULT first = S_OK;
    for (const auto& root : script.roots)
        for (const auto& key : root.keys) {
            if (registering) {
                const HRESULT hr = WriteKey(root.root, key);
                if (FAILED(hr))
                    return hr;
            } else {
                RemoveKey(root.root, key, first);
            }
        }
    return first;
}

// A name that differs only in case replaces the earlier value: setting MODULE and then module
// leaves one entry with the second value.
void Registrar::AddReplacement(const QString& name, const QString& value)
{
    for (auto& r : replacements_)
        if (r.name.compare(name, Qt::CaseInsensitive) == 0) {
            r.value = value;
            return;
        }
    replacements_.push_back({name, value});
}

// The error text is cleared first, so it is empty after a success. A parse failure leaves the
// parser's message there, a registry failure the text of its HRESULT.
HRESULT Registrar::Run(const QString& text, bool registering)
{
    error_.clear();
    auto script = ParseRegistryScript(text, replacements_, &error_);
    if (!script)
        return E_INVALIDARG;
    const HRESULT hr = ApplyRegistryScript(*script, registering);
    if (FAILED(hr))
        error_ = QStringLiteral("registry write failed: %1").arg(HResultText(hr));
    return hr;
}
} // namespace vt
