// The tree the control shows: items with stable handles that are never reused (a handle kept
// by anyone after its item is gone names nothing, instead of another item), each with its text,
// images, state bits and the control's record. The tree window draws and hit-tests it; nodes
// and the control change it only through this class.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/com/ptr.h"

namespace branwel {

struct ITreeNode;

using Item = std::uint32_t; // 0: no item, and the root as a parent
inline constexpr Item kFirst = 0xFFFF0001u;
inline constexpr Item kLast = 0xFFFF0002u;

inline constexpr unsigned kStateSelected = 0x2;
inline constexpr unsigned kStateDropHilited = 0x8;
inline constexpr unsigned kStateBold = 0x10;
inline constexpr unsigned kStateExpanded = 0x20;
inline constexpr unsigned kStateOverlayMask = 0xF00;

// Kind flags of a record.
enum Kind : unsigned {
    kDevice = 0x10,
    kCamera = 0x20,
    kView = 0x40,
    kContact = 0x80,
    kRelay = 0x100,
    kCaptureFile = 0x200,
    kExportFile = 0x400,
    kTrack = 0x800,
    kReference = 0x1000,
    kGroup = 0x4000,
    kSequence = 0x8000,
    kSite = 0x10000,
};

// The control's record of one item.
struct Record {
    QString tag;
    bool multiSelected = false;
    bool bold = false;
    unsigned kind = 0;
    CComPtr<ITreeNode> node; // one reference per record, copies included
    int created = 1;
    bool sequence = false;
    bool active = false;
};

class Tree {
public:
    struct Entry {
        Item parent = 0;
        std::vector<Item> children;
        QString text;
        int image = 0;
        int selectedImage = 0;
        unsigned state = 0;
        bool transcoderMark = false; // a device of the selected camera's transcoder
        std::unique_ptr<Record> record;
    };

    // after: kFirst, kLast or a child of parent (anything else appends). 0 when parent is no item.
    Item Insert(Item parent, Item after, const QString& text, int image, int selectedImage, unsigned state);
    // Deletes the item with its subtree, children before their parent; removed(item, entry) runs
    // for each while the entry still exists. Item 0 deletes every item.
    void Delete(Item item, const std::function<void(Item, Entry&)>& removed = {});

    Entry* Get(Item item);
    const Entry* Get(Item item) const;
    Record* RecordOf(Item item)
    {
        Entry* e = Get(item);
        return e ? e->record.get() : nullptr;
    }
    bool Exists(Item item) const { return item != 0 && items_.count(item) != 0; }

    const std::vector<Item>& Children(Item parent) const;
    Item Child(Item parent) const;
    Item Next(Item item) const;
    Item Previous(Item item) const;
    Item Parent(Item item) const;
    bool IsDescendant(Item item, Item ancestor) const;

    // Orders the children of parent by text, A-Z folded only, keeping equal texts in order.
    void SortChildren(Item parent);

    // The items shown, top to bottom: every item whose ancestors are all expanded.
    std::vector<Item> Visible() const;
    int Depth(Item item) const;

    // Every item, depth first, children before their parent.
    void WalkPostOrder(const std::function<void(Item)>& visit) const;

    Item caret = 0;

private:
    void DeleteOne(Item item, const std::function<void(Item, Entry&)>& removed);
    std::unordered_map<Item, Entry> items_;
    std::vector<Item> roots_;
    Item next_ = 1;
};

// Code-unit order with only A-Z folded to a-z (what the sorted insertion compares).
int CompareFoldAZ(const QString& a, const QString& b);

} // namespace branwel
