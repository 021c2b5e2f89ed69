// A stored view of a user profile: a named tile layout (the player's view description) with
// its cameras and per-tile settings, and the list of items (cameras, contacts, relays) that
// belong to it, kept in the view's own section.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "model/extcontroller.h"
#include "model/systemobject.h"
#include "view/sdkview.h"

struct IView;
class CViewItem;

struct IViewEvents {
    virtual ~IViewEvents() = default;
    virtual void OnViewChanged(IView* /*view*/) {}
    virtual void OnItemAdded(IView* /*view*/, CViewItem* /*item*/, int /*position*/) {}
    virtual void OnItemRemoved(IView* /*view*/, CViewItem* /*item*/) {}
};

// Item kinds of a view.
enum : int { kViewItemVideoInput = 1, kViewItemContact = 2, kViewItemRelay = 3 };

// One item of a view. The data word holds its creation index: the item count plus one when
// it was made.
class CViewItem : public CDeviceItem {
public:
    CViewItem(const QString& device, int number, int data, int kind, int stream, const QString& extra)
        : CDeviceItem(device, static_cast<ULONG>(number), data), m_nStream(stream), m_nKind(kind), m_strExtra(extra)
    {
    }
    void SetDevice(LPCWSTR device) override { m_device = QString::fromUtf16(device); }

    int m_nStream;
    int m_nKind;
    // The key of the device through which the camera is reached, when there is one.
    QString m_strExtra;
};

struct IView : public IExtControllerItem, public virtual ISystemObject {
    using CViewItem = ::CViewItem;

    virtual void AttachObserver(IViewEvents* observer) = 0;
    virtual void DetachObserver(IViewEvents* observer) = 0;
    // A new item behind `after` (at the front for null); null when `after` is not in the view.
    virtual CViewItem* AddItem(CViewItem* after, int kind, const QString& device, int number, const QString& extra) = 0;
    // Contacts and relays only: video-input items follow the layout (Assign).
    virtual bool RemoveItem(int kind, const QString& device, int number) = 0;
    virtual bool RemoveItemAt(int index) = 0;
    virtual void RemoveAllItems() = 0;
    virtual CViewItem* GetItem(int index) = 0;
    virtual int GetItemCount() = 0;
    // Takes over a view description of the player: its layout, and its cameras as the video
    // items. Other kinds of view are ignored.
    virtual void Assign(const ISDKView* source) = 0;
    virtual ISDKView* GetLayout() = 0;
    virtual QString GetItemExtra(const QString& device) = 0;
    virtual void ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice) = 0;
};

class CSystemUserView : public CSystemObject, public IView {
public:
    // A fresh GUID section; nothing is found there.
    explicit CSystemUserView(IAttributeStore* store);
    CSystemUserView(IAttributeStore* store, const QString& section);
    ~CSystemUserView() override;
    CSystemUserView(const CSystemUserView&) = delete;
    CSystemUserView& operator=(const CSystemUserView&) = delete;

    int GetKpdNumber() const override { return 0; }
    void SetKpdNumber(int) override {}

    void AttachObserver(IViewEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(IViewEvents* observer) override { m_observers.erase(observer); }
    CViewItem* AddItem(CViewItem* after, int kind, const QString& device, int number, const QString& extra) override;
    bool RemoveItem(int kind, const QString& device, int number) override;
    bool RemoveItemAt(int index) override;
    void RemoveAllItems() override;
    CViewItem* GetItem(int index) override;
    int GetItemCount() override { return static_cast<int>(m_items.size()); }
    void Assign(const ISDKView* source) override;
    ISDKView* GetLayout() override { return m_pLayout.get(); }
    QString GetItemExtra(const QString& device) override;
    void ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice) override;

    void Save() override;
    void SetName(const QString& name) override;

    // The kind words of "Item(n)".
    static QString KindWord(int kind);
    static int KindOfWord(const QString& word);

private:
    void Load();
    void LoadAspects(int tiles);
    void LoadPositions(int tiles);
    void LoadZooms(int tiles);
    void TraceLoadError(const QString& key, const QString& text) const;

    std::unordered_set<IViewEvents*> m_observers;
    std::unique_ptr<ISDKView> m_pLayout;
    std::vector<std::unique_ptr<CViewItem>> m_items;
};

// A stored view with a number for the operator keyboard.
class CKpdSystemUserView : public CSystemUserView {
public:
    using CSystemUserView::CSystemUserView;
    int GetKpdNumber() const override { return m_nKpdNumber; }
    void SetKpdNumber(int number) override { m_nKpdNumber = number; }

private:
    int m_nKpdNumber = 0;
};
