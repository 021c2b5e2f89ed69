// The model's items (video inputs, contacts, relays) with their keyboard numbers, and the
// device-group trees that place them: one set and one tree per kind.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include <QHash>
#include <QString>

#include "common/cameraid.h"
#include "model/device.h"
#include "model/system.h"

struct ISite;
struct IUser;
class CTreeLeaf;

// The item of a contact or relay, and the base of the video input.
class CVisibleItem : public CDeviceItem {
public:
    // grant goes into the enabled, placed and match flags.
    CVisibleItem(const QString& device, int number, int keyboard, const QString& name, int sortIndex, bool grant);
    ~CVisibleItem() override = default;

    const QString& GetName() const { return m_strName; }
    void SetName(const QString& name) { m_strName = name; }
    int GetSortIndex() const { return m_nSortIndex; }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsPlaced() const { return m_bPlaced; }
    bool Matches() const { return m_bMatches.load(std::memory_order_relaxed); }
    void SetMatches(bool on) { m_bMatches.store(on, std::memory_order_relaxed); }
    // The group node that lists the item; null while it is in none.
    CTreeLeaf* GetGroupNode() const { return m_pGroupNode; }

private:
    friend class CSystemItems;
    friend class CTreeLeaf;
    QString m_strName;
    int m_nSortIndex;
    bool m_bEnabled;
    bool m_bPlaced;
    std::atomic<bool> m_bMatches;
    CTreeLeaf* m_pGroupNode = nullptr;
};

class CVideoInput : public CVisibleItem {
public:
    CVideoInput(const QString& device, int number, int keyboard, const QString& name, int sortIndex, bool grant);

    // The recording source: the device and number the recording is read from.
    LPCWSTR GetDevice() const override { return reinterpret_cast<LPCWSTR>(m_strSourceDevice.utf16()); }
    ULONG GetNumber() const override { return m_nSourceNumber; }
    void SetDevice(LPCWSTR device) override;

    QString m_strControllerModel;
    QString m_strControllerConfiguration;
    int m_nValue = 0;
    int m_nPreferredStream = 0;
    bool m_bConfigured = true;

private:
    QString m_strSourceDevice;
    ULONG m_nSourceNumber;
};

struct CDeviceGroup {
    QString name;
    bool siteLevel = false;
    ISite* site = nullptr;
    // By sort index; an item whose index is taken stays out.
    std::map<int, CVisibleItem*> items;
    std::atomic<bool> matches{true};
    bool numbered = false;
};

// A node of a group tree. Children: site-level groups first, then by name (exact, by code unit).
class CTreeLeaf {
public:
    CTreeLeaf(QString name, bool siteLevel, CTreeLeaf* parent);
    virtual ~CTreeLeaf();
    CTreeLeaf(const CTreeLeaf&) = delete;
    CTreeLeaf& operator=(const CTreeLeaf&) = delete;

    struct Key {
        bool siteLevel;
        QString name;
        bool operator<(const Key& other) const;
    };
    using Children = std::map<Key, std::unique_ptr<CTreeLeaf>>;

    CDeviceGroup& Group() { return m_group; }
    const CDeviceGroup& Group() const { return m_group; }
    CTreeLeaf* Parent() const { return m_pParent; }
    const Children& GetChildren() const { return m_children; }
    CTreeLeaf* FindChild(bool siteLevel, const QString& name) const;
    CTreeLeaf* AddChild(bool siteLevel, const QString& name);
    // False when the sort index is taken.
    bool AddItem(CVisibleItem* item);
    void RemoveItem(CVisibleItem* item);
    // Depth first in child order, this node first; stops when visit answers false.
    bool Walk(const std::function<bool(CTreeLeaf&)>& visit);
    void ClearChildren();

private:
    CDeviceGroup m_group;
    CTreeLeaf* m_pParent;
    Children m_children;
};

class CGroupsTree : public CTreeLeaf {
public:
    CGroupsTree() : CTreeLeaf(QString(), false, nullptr) {}
};

// What the items ask of the system root.
struct IItemsHost {
    virtual ~IItemsHost() = default;
    virtual void ForEachUser(const std::function<void(IUser*)>& visit) = 0;
    virtual void ForEachObserver(const std::function<void(ISystemEvents*)>& visit) = 0;
    virtual bool SiteMode() = 0;
    virtual bool HasKeyboardDevice() = 0;
    // Null while no filter is active.
    virtual const ISystemFilter* ActiveFilter() = 0;
    virtual void ForEachSite(const std::function<void(ISite*)>& visit) = 0;
};

class CSystemItems : public ISystemItems {
public:
    explicit CSystemItems(IItemsHost& host);
    ~CSystemItems() override;

    // ISystemItems
    int GetItemCount(int kind) override;
    int CountItemsOfDevice(int kind, const QString& device) override;
    void AddVideoInput(IDevice* device, int number, const QString& name, bool checkFilter, IUser* user,
                       int rights) override;
    void RemoveDeviceItems(IDevice* device, int siteMode, bool quiet) override;
    void Clear() override;

    // The set's input of the device and number, or a new one that is not in the set yet.
    CVideoInput* CreateVideoInput(IDevice* device, int number, const QString& name, int sortIndex, bool enabled);
    CVideoInput* AddVideoInputItem(IDevice* device, int number, const QString& name, bool checkFilter, IUser* user,
                                   int rights);
    CVisibleItem* AddItem(int kind, IDevice* device, int number, const QString& name);
    // The item of the kind, made when the set has none; it is entered in the set.
    CVisibleItem* CreateItem(int kind, IDevice* device, int number, const QString& name, int sortIndex, bool grant);
    // Takes ownership of an item CreateVideoInput made; the set's own item stays as it is.
    void Enter(int kind, CVisibleItem* item);
    CVisibleItem* FindItem(int kind, const QString& device, int number) const;
    // Takes the item out of its group and the set, and deletes it.
    void RemoveItem(int kind, CVisibleItem* item);
    CVisibleItem* FindItemById(int kind, const CameraId& id) const;
    void RemoveItemFromGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode);
    bool AddItemToGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode);
    bool ReplaceItem(int kind, CVisibleItem* oldItem, CVisibleItem* newItem);
    bool HasVideoInputOf(const QString& device, const std::function<bool(const CVideoInput&)>& accepts) const;
    CGroupsTree* GetGroupTree(int kind);
    void AddDeviceToGroupTrees(IDevice* device, IUser* user, bool siteMode);
    void RemoveDeviceFromGroupTrees(IDevice* device);
    CameraId& ResolveCameraId(CameraId& out, const CameraId& id, const std::function<IDevice*(const QString&)>& find);
    void Renumber();
    // The next sort index of the kind's group path.
    int NextSortIndex(int kind, const QString& path);
    int PeekSortIndex(int kind, const QString& path) const;
    // The group of the device's path, made when missing.
    CTreeLeaf* FindOrCreateGroup(int kind, IDevice* device, bool siteMode);
    CTreeLeaf* FindGroup(int kind, IDevice* device, bool siteMode);
    // Every item of the kind, in no order.
    void ForEachItem(int kind, const std::function<void(CVisibleItem&)>& visit) const;
    // The items of the kind; null for a kind the model does not have.
    const SystemItemMap* ItemsOf(int kind) const { return kind >= 0 && kind < 3 ? &m_kinds[kind].items : nullptr; }

private:
    struct Kind {
        SystemItemMap items;
        CGroupsTree tree;
        int counter = 0;
        std::map<QString, int> nextIndex;
    };
    static QString KeyOf(const QString& device, int number);
    bool Numbering(int kind) const { return kind == kItemContact ? m_bNumberContacts : m_bNumberVideoAndRelays; }
    int NextKeyboardNumber(int kind);
    CTreeLeaf* Locate(int kind, IDevice* device, bool siteMode, bool create);
    bool Allows(IDevice* device, const CVisibleItem& item, IUser* user, int kind) const;
    void Place(CTreeLeaf* node, CVisibleItem* item);
    void Unplace(CVisibleItem* item);
    void Notify(const std::function<void(ISystemEvents*)>& call) { m_host.ForEachObserver(call); }
    void FireAdded(int kind, CTreeLeaf* node, IDevice* device, CVisibleItem* item);

    IItemsHost& m_host;
    std::array<Kind, 3> m_kinds;
    bool m_bNumberVideoAndRelays = false;
    bool m_bNumberContacts = false;
};
