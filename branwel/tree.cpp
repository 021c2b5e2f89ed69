/*
 * Keeps the items in a map from handle to entry, and the order of siblings in child lists, with
 * roots_ serving as the child list of item 0. A change has to touch both: Insert adds the entry
 * and links its handle into the parent's list, DeleteOne unlinks the handle and erases the entry.
 * The queries go through Get and Children, so an unknown handle gives an empty list, 0, null or
 * false instead of an error. Visible and WalkPostOrder recurse from item 0.
 */
#include "branwel/tree.h"

#include "branwel/branwel.h"

#include <algorithm>

namespace branwel {

namespace {
const std::vector<Item> kNone;

QChar FoldAZ(QChar c)
{
    return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c;
}
} // namespace

// When one text is the start of the other, the shorter comes first: "ab" sorts before "abc", while
// "Zoo" and "zoo" compare equal.
int CompareFoldAZ(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = FoldAZ(a[i]).unicode(), y = FoldAZ(b[i]).unicode();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Item Tree::Insert(Item parent, Item after, const QString& text, int image, int selectedImage, unsigned state)
{
    if (parent != 0 && !Exists(parent))
        return 0;
    const Item item = next_++;
    Entry& e = items_[item];
    e.parent = parent;
    e.text = text;
    e.image = image;
    e.selectedImage = selectedImage;
    e.state = state;
    std::vector<Item>& siblings = parent ? items_[parent].children : roots_;
    if (after == kFirst) {
        siblings.insert(siblings.begin(), item);
    } else {
        // kLast is not found among the children, so it ends up at the end of the list, as does an
        // item of another parent.
        auto it = std::find(siblings.begin(), siblings.end(), after);
        siblings.insert(it == siblings.end() ? siblings.end() : it + 1, item);
    }
    return item;
}

void Tree::DeleteOne(Item item, const std::function<void(Item, Entry&)>& removed)
{
    auto it = items_.find(item);
    if (it == items_.end())
        return;
    // A copy, because deleting a child erases it from the list held in this entry.
    const std::vector<Item> children = it->second.children;
    for (Item c : children)
        DeleteOne(c, removed);
    // Looked up again, since the children's deletions ran the callback, which may have changed the
    // map. The same goes for the lookup after the item's own callback.
    it = items_.find(item);
    if (removed)
        removed(item, it->second);
    it = items_.find(item);
    if (it == items_.end())
        return;
    std::vector<Item>& siblings = it->second.parent ? items_[it->second.parent].children : roots_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    if (caret == item)
        caret = 0;
    // The record's node reference goes after the entry is out of the map, so a node released
    // here sees its item gone.
    std::unique_ptr<Record> record = std::move(it->second.record);
    items_.erase(it);
}

void Tree::Delete(Item item, const std::function<void(Item, Entry&)>& removed)
{
    if (item == 0) {
        // DeleteOne erases from roots_, so the loop runs over a copy.
        const std::vector<Item> roots = roots_;
        for (Item r : roots)
            DeleteOne(r, removed);
        return;
    }
    DeleteOne(item, removed);
}

Tree::Entry* Tree::Get(Item item)
{
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

const Tree::Entry* Tree::Get(Item item) const
{
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

// The reference points into the tree or to kNone; copy the list before inserting or deleting while
// using it.
const std::vector<Item>& Tree::Children(Item parent) const
{
    if (parent == 0)
        return roots_;
    const Entry* e = Get(parent);
    return e ? e->children : kNone;
}

Item Tree::Child(Item parent) const
{
    if (parent != 0 && !Exists(parent))
        return 0;
    const auto& c = Children(parent);
    return c.empty() ? 0 : c.front();
}

Item Tree::Next(Item item) const
{
    const Entry* e = Get(item);
    if (!e)
        return 0;
    const auto& s = Children(e->parent);
    auto it = std::find(s.begin(), s.end(), item);
    return it == s.end() || it + 1 == s.end() ? 0 : *(it + 1);
}

Item Tree::Previous(Item item) const
{
    const Entry* e = Get(item);
    if (!e)
        return 0;
    const auto& s = Children(e->parent);
    auto it = std::find(s.begin(), s.end(), item);
    return it == s.end() || it == s.begin() ? 0 : *(it - 1);
}

Item Tree::Parent(Item item) const
{
    const Entry* e = Get(item);
    return e ? e->parent : 0;
}

// An item is not its own descendant, and item 0 does not count as an ancestor, because the climb
// stops there.
bool Tree::IsDescendant(Item item, Item ancestor) const
{
    for (Item p = Parent(item); p != 0; p = Parent(p))
        if (p == ancestor)
            return true;
    return false;
}

void Tree::SortChildren(Item parent)
{
    std::vector<Item>& c = parent ? items_[parent].children : roots_;
    std::stable_sort(c.begin(), c.end(),
                     [this](Item a, Item b) { return CompareFoldAZ(items_[a].text, items_[b].text) < 0; });
}

std::vector<Item> Tree::Visible() const
{
    std::vector<Item> out;
    std::function<void(Item)> add = [&](Item parent) {
        for (Item c : Children(parent)) {
            out.push_back(c);
            if (Get(c)->state & kStateExpanded)
                add(c);
        }
    };
    add(0);
    return out;
}

// Top-level items have depth 0.
int Tree::Depth(Item item) const
{
    int d = 0;
    for (Item p = Parent(item); p != 0; p = Parent(p))
        ++d;
    return d;
}

void Tree::WalkPostOrder(const std::function<void(Item)>& visit) const
{
    std::function<void(Item)> walk = [&](Item parent) {
        // Copied, so that visit may remove items without upsetting this loop.
        const std::vector<Item> children = Children(parent);
        for (Item c : children) {
            walk(c);
            visit(c);
        }
    };
    walk(0);
}

} // namespace branwel
