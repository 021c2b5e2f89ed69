// The in-memory tree of one registry hive and its text form (docs/registry.md). Internal to
// the registry store; kept apart so the parser can be fuzzed on its own.
//
// A layer is a hive that holds only what changed against a read-only base hive: its keys and
// values override the base's, and removal marks ("[-path]", "name"=-) take the base's away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringView>

#include "platform/system/registry.h"

namespace vt::reg {

// Limits of Win32, enforced on the API and on files alike.
inline constexpr qsizetype kMaxKeyNameChars = 255;
inline constexpr qsizetype kMaxValueNameChars = 16383;
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr qsizetype kMaxValueBytes = 16 * 1024 * 1024;
inline constexpr qint64 kMaxHiveFileBytes = 256LL * 1024 * 1024;

// Key and value names compare by the simple upper case of each UTF-16 code unit, as Win32 does
// (no length-changing foldings such as "ß" to "SS").
QString FoldName(const QString& name);

// Orders names as their FoldName forms would order, without making them.
struct FoldLess {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const;
};

struct Value {
    QString name; // empty = the default value
    DWORD type = REG_NONE;
    QByteArray data;
    bool removed = false; // in a layer: the base's value of this name is taken away
};

// Subkeys in a vector sorted by FoldName (the enumeration order, so that the key at an index
// is one step away), values in the order first set, with a hash index by folded name, so that a
// key of many values parses and looks up in O(1) per value.
class Key {
public:
    using Subkeys = std::vector<std::unique_ptr<Key>>;

    QString name;
    std::uint64_t lastWrite = 0; // FILETIME ticks
    bool removed = false; // in a layer: the base's key of this name is taken away, with all below

    const Subkeys& subkeys() const { return subkeys_; }
    Key* findSubkey(QStringView n) const;
    // The subkey of that name, made (with `lastWrite`) when missing; *made tells which.
    Key* subkey(const QString& n, std::uint64_t lastWrite, bool* made = nullptr);
    bool eraseSubkey(QStringView n);
    const Key* subkeyAt(std::size_t index) const { return index < subkeys_.size() ? subkeys_[index].get() : nullptr; }

    const std::vector<Value>& values() const { return values_; }
    Value* findValue(QStringView n);
    const Value* findValue(QStringView n) const;
    // Sets the value of v.name: in place when it exists (keeping its place and its name's case).
    void setValue(Value v);
    bool eraseValue(QStringView n);

    void clear(); // every subkey and value
    std::size_t countKeys() const; // this key and all below it

private:
    friend class TreeBuilder;
    friend std::unique_ptr<Key> CloneTree(const Key& root);

    // The position of the first subkey not ordered before n.
    Subkeys::const_iterator lowerBound(QStringView n) const;
    std::size_t indexOf(QStringView n) const; // position in values_, or values_.size()
    // The slot of the index that holds n, or the free one where it would go.
    std::size_t slotOf(QStringView n) const;
    void indexValues(std::size_t capacity);

    Subkeys subkeys_;
    std::vector<Value> values_;
    // Only a key of many values has one, so that the common key stays small (a hive of a
    // million keys is a million of them). Open addressing: 0 is free, else the value's
    // position + 1; at most half full.
    std::unique_ptr<std::vector<std::uint32_t>> valueSlots_;
    bool unsorted_ = false; // while a file with keys out of order is parsed
};

struct ParseResult {
    std::unique_ptr<Key> root; // null when the text is not a valid hive
    std::uint64_t generation = 0;
    int errorLine = 0;
    QString error;
};

// rootName is the hive's name, the first component of every key path in the file. Removal
// marks are read only in a layer; elsewhere they are errors, as before layers existed.
ParseResult ParseHive(const char* text, std::size_t size, const QString& rootName, std::uint64_t lastWrite,
                      bool layer = false);
// sizeHint: the expected size of the text (the file's last size), reserved up front.
std::string SerializeHiveText(const Key& root, const QString& rootName, std::uint64_t generation,
                              std::size_t sizeHint = 0);
QByteArray SerializeHive(const Key& root, const QString& rootName, std::uint64_t generation, std::size_t sizeHint = 0);
// Reads the generation from the head of a hive file; false when the head is not ours.
bool ParseGeneration(const char* text, std::size_t size, std::uint64_t* generation);

// A deep copy of a tree.
std::unique_ptr<Key> CloneTree(const Key& root);
// Applies a layer to a copy of its base: the hive as calls see it.
void ApplyLayer(Key& into, const Key& layer);
// The layer that turns `base` into `merged`: what differs, and removal marks for what is gone.
std::unique_ptr<Key> LayerBetween(const Key& base, const Key& merged);

} // namespace vt::reg
