// Registry scripts: the keys and values a library writes on registration and removes on
// unregistration, in the text form of ATL's registrar scripts:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {2BFC6227-884E-409d-9BD7-FB91BDFEDFCB} = s 'CQuendarCore Object'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//               val AppID = s '%APPID%'
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM (or their HKEY_ names). A key is a bare word or a quoted name,
// optionally "= <value>" for its default value and a { } block of subkeys and "val <name> =
// <value>" entries. Values: s 'text' (REG_SZ), e 'text' (REG_EXPAND_SZ), d 123 / d '0x7B'
// (REG_DWORD), b '0A1B' (REG_BINARY, hex bytes). In quotes, '' is one apostrophe. Names and
// values are separated by white space, "=" or braces; "{" opens a block unless it begins a braced
// name such as {2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}, "}" closes one.
// %NAME% is replaced by the value given with AddReplacement (in names and values alike, after
// tokenising, so a value may hold quotes or spaces); %% is one percent sign; an unknown name is
// an error. Key names may not contain "\".
//
// Registration: a ForceRemove key is deleted with everything below it, then every key is
// created and its values written. Unregistration removes exactly what the script wrote: the
// values it names, its default values, and then each of its keys that is left empty. NoRemove
// keys and anything the script did not write stay (a NoRemove key keeps its default value too).
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/base/hresult.h"
#include "platform/system/registry.h"

namespace vt {
struct ScriptValue {
    DWORD type = REG_SZ; // REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY
    QString text; // REG_SZ, REG_EXPAND_SZ
    DWORD number = 0; // REG_DWORD
    QByteArray bytes; // REG_BINARY

    friend bool operator==(const ScriptValue&, const ScriptValue&) = default;
};

struct ScriptKey {
    enum class Flag { None, NoRemove, ForceRemove };
    Flag flag = Flag::None;
    QString name;
    std::optional<ScriptValue> defaultValue;
    std::vector<std::pair<QString, ScriptValue>> values; // "val" entries
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    HKEY root = nullptr;
    std::vector<ScriptKey> keys;
};

struct RegistryScript {
    std::vector<ScriptRoot> roots;
};

// Replacement names are matched case-insensitively.
struct Replacement {
    QString name;
    QString value;
};

// Parses and substitutes. On failure *error names the problem and its line.
std::optional<RegistryScript> ParseRegistryScript(const QString& text,
                                                  const std::vector<Replacement>& replacements = {},
                                                  QString* error = nullptr);

// Writes (registering) or removes (unregistering) a parsed script in the registry store.
// Stops at the first failed write of a registration and returns it (HRESULT_FROM_WIN32);
// unregistration removes all it can and returns the first failure.
HRESULT ApplyRegistryScript(const RegistryScript& script, bool registering);

// The registrar object of a library: replacements plus script text.
class Registrar {
public:
    void AddReplacement(const QString& name, const QString& value);
    void ClearReplacements() { replacements_.clear(); }

    // E_INVALIDARG for a script that does not parse (see lastError()).
    HRESULT Register(const QString& script) { return Run(script, true); }
    HRESULT Unregister(const QString& script) { return Run(script, false); }
    const QString& lastError() const { return error_; }

private:
    HRESULT Run(const QString& script, bool registering);
    std::vector<Replacement> replacements_;
    QString error_;
};
} // namespace vt
