// The control object BranwelCtrl: settings, texts, colours, the tree with its records, the
// per-kind indexes and the keyboard-number map, the node management members and the events.
// Its window (treewnd.h) is made in the site window the host gives it.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "branwel/branwel.h"
#include "branwel/dragblock.h"
#include "branwel/nodes.h"
#include "branwel/popupmenu.h"
#include "branwel/tree.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/module.h"
#include "platform/ui/atlhost.h"

namespace branwel {

class CTreeWnd;

class CBranwelCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                     public IBranwelCtrl,
                     public IBranwelErrorInfo,
                     public IPersistPropertyBag,
                     public IPersistStreamInit,
                     public IPersistStorage,
                     public vt::ConnectionPointContainerImpl,
                     public vt::IHostedControl {
public:
    using ComInterfaces = vt::InterfaceMap<IBranwelCtrl, IBranwelErrorInfo, IPersistPropertyBag, IPersistStreamInit,
                                           IPersistStorage, IConnectionPointContainer, vt::IHostedControl>;

    CBranwelCtrl();
    HRESULT FinalConstruct();
    void FinalRelease();

    // IBranwelCtrl
    HRESULT get_Localization(LocalizationEnum index, BSTR* p) override;
    HRESULT put_Localization(LocalizationEnum index, BSTR v) override;
    HRESULT put_BackColor(OLE_COLOR v) override;
    HRESULT get_BackColor(OLE_COLOR* p) override { return p ? (*p = backColor, S_OK) : E_POINTER; }
    HRESULT put_BackColorSel(OLE_COLOR v) override { return SetColour(backColorSel, v); }
    HRESULT get_BackColorSel(OLE_COLOR* p) override { return p ? (*p = backColorSel, S_OK) : E_POINTER; }
    HRESULT put_ForeColor(OLE_COLOR v) override { return SetColour(foreColor, v); }
    HRESULT get_ForeColor(OLE_COLOR* p) override { return p ? (*p = foreColor, S_OK) : E_POINTER; }
    HRESULT put_ForeColorSel(OLE_COLOR v) override { return SetColour(foreColorSel, v); }
    HRESULT get_ForeColorSel(OLE_COLOR* p) override { return p ? (*p = foreColorSel, S_OK) : E_POINTER; }
    // The border colour tells the host's property sinks of its change.
    HRESULT put_BorderColor(OLE_COLOR v) override;
    HRESULT get_BorderColor(OLE_COLOR* p) override { return p ? (*p = borderColor, S_OK) : E_POINTER; }
    HRESULT put_BorderWidth(LONG v) override { return borderWidth = v, dirty = true, S_OK; }
    HRESULT get_BorderWidth(LONG* p) override { return p ? (*p = borderWidth, S_OK) : E_POINTER; }
    // The font is the host's: the control keeps a reference and persists it, and draws with the
    // tree's own font (Initialize).
    HRESULT putref_Font(IFontDisp* v) override;
    HRESULT get_Font(IFontDisp** p) override;
    HRESULT put_Enabled(VARIANT_BOOL v) override { return enabled = v != 0, dirty = true, S_OK; }
    HRESULT get_Enabled(VARIANT_BOOL* p) override
    {
        return p ? (*p = enabled ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
    }
    HRESULT put_BorderStyle(LONG v) override;
    HRESULT get_BorderStyle(LONG* p) override { return p ? (*p = borderStyle, S_OK) : E_POINTER; }
    HRESULT get_SelectedNodes(IEnumUnknown** p) override;
    HRESULT get_Sorted(VARIANT_BOOL* p) override;
    HRESULT put_Sorted(VARIANT_BOOL v) override;
    HRESULT AddCameraToDeviceNode(IDeviceNode* device, BSTR name, LONG offset, LONG image, ICameraNode** p) override;
    HRESULT StartLabelEdit() override;
    HRESULT RemoveCameras(IDeviceNode*) override { return S_OK; }
    HRESULT SetEditConfig(LONG v) override;
    HRESULT Initialize() override;
    HRESULT AddNode(ITreeNode* parent, TreeNodeData* data, ITreeNode** p) override;
    HRESULT InsertNode(ITreeNode* parent, ITreeNode* after, TreeNodeData* data, ITreeNode** p) override;
    HRESULT FindNode(ITreeNode* parent, SearchData* data, ITreeNode** p) override;
    HRESULT RemoveReferences(ITreeNode* node) override;
    HRESULT EditNode(ITreeNode* node) override;
    HRESULT InitializeImagelist(ULONG sizeX, ULONG sizeY, ULONG maskR, ULONG maskG, ULONG maskB) override;
    HRESULT AddTreeImage(IPictureDisp* picture, LONG* index) override;
    HRESULT AddOverlayImage(IPictureDisp* picture, OverlayEnum type, LONG* index) override;
    HRESULT RemoveNode(ITreeNode* node) override;
    HRESULT SetNodeImage(ITreeNode* node, LONG image) override;
    HRESULT MoveNode(ITreeNode* node, ITreeNode* newParent, ITreeNode* newAfter) override;
    HRESULT SetPlayback(LONG v) override { return playback = v, S_OK; }
    HRESULT SetEntitlements(LONG v) override { return allowDelete = v, S_OK; }
    HRESULT SetPlaybackRenameVisible(LONG v) override { return playbackRenameVisible = v, S_OK; }
    HRESULT SetPlaybackDeleteVisible(LONG v) override { return playbackDeleteVisible = v, S_OK; }
    HRESULT SetConnectDisconnectAvailable(LONG v) override { return connectDisconnectAvailable = v, S_OK; }
    HRESULT SetPlaybackMode(LONG v) override { return playbackMode = v, S_OK; }
    HRESULT get_PopupMenu(void** p) override;
    HRESULT SetDragDropType(DragDropTypeEnum v) override { return dragDropType = v, S_OK; }
    HRESULT SelectNode(ITreeNode* node, VARIANT_BOOL withDefaultAction) override;
    HRESULT get_PrefixStyle(PrefixStyleEnum* p) override { return p ? (*p = prefixStyle, S_OK) : E_POINTER; }
    HRESULT put_PrefixStyle(PrefixStyleEnum v) override { return prefixStyle = v, S_OK; }
    HRESULT SelectNodeByKpdNumber(ULONG number, ITreeNode** p) override;
    HRESULT SetNodeOverlayImage(ITreeNode* node, LONG overlay) override;
    HRESULT get_SelectedNode(ITreeNode** p) override;
    HRESULT SetBatchMode(LONG v) override;
    HRESULT get_ScrollPos(LONG* p) override;
    HRESULT put_ScrollPos(LONG v) override;

    // IBranwelErrorInfo
    HRESULT GetDescription(BSTR* p) override;
    HRESULT GetCode(HRESULT* p) override { return p ? (*p = errorCode_, S_OK) : E_POINTER; }

    // IPersistPropertyBag, IPersistStreamInit, IPersistStorage: the stock properties and the
    // extent, by their names or as bytes.
    HRESULT GetClassID(CLSID* p) override;
    HRESULT InitNew() override { return S_OK; }
    HRESULT IsDirty() override { return dirty ? S_OK : S_FALSE; }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULONGLONG* size) override;
    HRESULT InitNew(IStorage* storage) override { return storage ? S_OK : E_POINTER; }
    HRESULT Load(IStorage* storage) override;
    HRESULT Save(IStorage* storage, BOOL sameAsLoad) override;
    HRESULT SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT HandsOffStorage() override { return S_OK; }

    // IHostedControl
    HRESULT SetSite(HWND site) override;

    // ---- What nodes and the window use ----
    Tree tree;
    // Applies a change of item x (image, selected image, state bits under mask) to every
    // reference item of the same node.
    struct Change {
        bool image = false;
        int imageIndex = 0, selectedImage = 0;
        unsigned stateMask = 0, state = 0;
        bool text = false;
        QString textValue;
    };
    bool ApplyChange(Item item, const Change& change);
    void Mirror(Item x, const Change& change);
    void RemoveItemWithNode(Item item);
    // Moves the caret, with the selection events unless suppressed; ctrl: the Ctrl key is down.
    bool SelectItem(Item item, bool ctrl = false);
    void Invalidate();
    void RegisterNode(TreeNodeBase* node) { liveNodes_.insert(node); }
    void UnregisterNode(TreeNodeBase* node) { liveNodes_.erase(node); }
    // Clears the multi-selection marks of every item, children before their parent.
    void ClearMultiSelection();
    // The selection change of the window: the multi-selection rules and the events.
    void OnSelectionChanged(Item oldItem, Item newItem, bool ctrl);
    void FireDefaultAction(Item item, bool keyboard);
    void FireNodeClicked(Item item);
    // The transcoder a device item's camera streams through (empty when none), and the marking
    // of the devices of the newly selected camera's transcoder, which the window underlines.
    QString TranscoderOf(Item item);
    void MarkTranscoder(Item oldItem, Item newItem);
    void FireTextChanged(Item item, const QString& before);
    HRESULT Fire(BranwelEvent event, std::initializer_list<CComVariant> args = {});
    CTreeWnd* window() const { return wnd_.get(); }
    // Context menus: the menu of an item (null for kinds without one), what the user chose, and
    // the command's effect.
    HMENU BuildMenu(Item item);
    void OpenMenu(Item item, POINT screen);
    void Command(UINT id);
    bool Available(UINT command, Item item);
    HMENU popup() const { return popup_; }
    OwnerDrawnMenu& menuLook() { return menuLook_; }
    // Drag and drop: the block a drag of the item carries; the position of a point in a row
    // (1 onto, 2 after, 3 before); whether the block may be dropped there; the drop itself
    // (the number of items it created; 0 for a block that is malformed or not allowed).
    // cursor, when given, receives the first of the drag's three cursors (copy; link and move
    // follow), 0 when the item loads none.
    CDragDataObjectImpl DragBlockFor(Item item, int* cursor = nullptr);
    static int DropPosition(int yInRow, int height, bool expanded);
    // target 0: beside the items (the sequence list takes such drops).
    bool DropAllowed(const CDragDataObjectImpl& block, Item target, int position);
    int Drop(const QByteArray& bytes, Item target, int position);
    // Re-inserts an item with its subtree under parent after after (kFirst, kLast or a child);
    // the new item (the item itself when it is there already), 0 when it cannot go there. A
    // drop's move takes the node's name as text and keeps the expansion; otherwise the text
    // stays.
    Item MoveItem(Item item, Item parent, Item after, bool asDrop);
    std::uint32_t WindowId() const;
    // The automation interface of the window, in process only: dumps of the tree as text.
    QString Dump(int op) const;

    bool editConfig = true, playback = false, allowDelete = true, initialized = false, sorted = false;
    bool playbackRenameVisible = true, playbackDeleteVisible = true, connectDisconnectAvailable = true;
    bool playbackMode = false;
    DragDropTypeEnum dragDropType = DragDropDefault;
    PrefixStyleEnum prefixStyle = PSNo;
    OLE_COLOR backColor = 0x523E38, foreColor = 0xFFFFFF, backColorSel = 0x7D6356, foreColorSel = 0xFFFFFF;
    LONG borderStyle = 1, borderWidth = 0;
    OLE_COLOR borderColor = 0, fillColor = 0;
    unsigned short appearance = 0;
    bool enabled = true, dirty = false;
    SIZE extent{}; // HIMETRIC; the site's size when there is one
    CComPtr<IFontDisp> font;
    std::array<QString, LocalizationCount> texts;
    bool multiSelection = false;
    bool suppressSelectionEvents = false;
    bool editRequested = false;

private:
    HRESULT SetColour(OLE_COLOR& field, OLE_COLOR v);
    void TakeSiteExtent();
    void SetError(HRESULT code, const QString& text);
    Item ItemOf(ITreeNode* node) const;
    HRESULT Out(TreeNodeBase* node, ITreeNode** p);
    Item SortedPosition(Item parent, const QString& name, LONG type);
    // One node being inserted: the caller's arguments and what InsertNode worked out of them.
    struct Insertion {
        ITreeNode* parent;
        ITreeNode* insertAfter;
        const TreeNodeData& d;
        Item P;
        Item A;
        QString name;
        QString host;
        ITreeNode** p;
    };
    HRESULT InsertView(const Insertion& in);
    HRESULT InsertDevice(const Insertion& in);
    HRESULT InsertContact(const Insertion& in, bool relay);
    HRESULT InsertSequence(const Insertion& in);
    HRESULT InsertViewReference(const Insertion& in);
    HRESULT InsertCameraReference(const Insertion& in);
    HRESULT InsertContactReference(const Insertion& in, bool relay);
    HRESULT InsertFile(const Insertion& in, unsigned kind);
    HRESULT InsertTrack(const Insertion& in);
    HRESULT InsertGroup(const Insertion& in, bool site);
    HRESULT Duplicate();
    void Numbered(TreeNodeBase* n);
    void TakeKpdNumber(TreeNodeBase* n, const TreeNodeData& d, bool onlyNonZero);
    template <class T> CComObject<T>* MakeNode(const TreeNodeData& d, const char* failure, bool& failed);
    HRESULT Create(TreeNodeBase* node, Item parent, Item after, const QString& text, const TreeNodeData& d,
                   unsigned kind, const QString& tag, ITreeNode** out);
    void AddToNumberMap(TreeNodeBase* node);
    void EraseNumber(TreeNodeBase* node);
    void ForgetItem(Item item, Tree::Entry& entry);
    void EmptyIndexes();
    void CopySubtree(Item from, Item toParent);
    Item FindChild(Item parent, const std::function<bool(Item, Record&, TreeNodeBase*)>& match) const;
    bool RecordAllowed(const DragObjectItem& rec, Item target, int position, Item source, bool& decision);
    bool Shows(Item item, const DragObjectItem& rec);
    Item DuplicateReference(Item view, const DragObjectItem& rec, bool skipMoved);
    int DropDefault(const CDragDataObjectImpl& block, Item target, int position, Item source);
    int DropSequenceList(const CDragDataObjectImpl& block, Item target, int position);
    CComPtr<ITreeNode> InsertPlaced(ITreeNode* parent, Item after, TreeNodeData& data, const QString& tag);
    void Repoint(Item from, Item to);
    std::map<QString, CComPtr<ITreeNode>>* IndexFor(unsigned kind);

    vt::ModuleLock lock_;
    vt::ConnectionPoint<IDispatch> events_;
    vt::ConnectionPoint<IPropertyNotifySink> propertySinks_;
    std::map<QString, CComPtr<ITreeNode>> devices_, contacts_, relays_, views_, groups_, sites_, sequences_;
    std::unordered_map<ULONG, CComPtr<ITreeNode>> numbers_;
    std::set<TreeNodeBase*> liveNodes_;
    QString errorText_;
    HRESULT errorCode_ = S_OK;
    std::unique_ptr<CTreeWnd> wnd_;
    HWND site_ = nullptr;
    HMENU popup_ = nullptr;
    OwnerDrawnMenu menuLook_;
    void DestroyPopup();
    bool connectedForToggle(const Record* r) const;
    HRESULT FireEnum(BranwelEvent event, std::initializer_list<CComVariant> after = {});
};

// The process-wide image list's state (one per process, shared by every control).
struct ImageList {
    bool created = false;
    int cx = 0, cy = 0;
    COLORREF mask = 0;
    int count = 0; // images added
    std::map<int, int> overlays; // overlay number to image index
    // The pictures, cx × cy each, the mask colour transparent; a picture wider than the
    // list's images gives one image per cx pixels, as an image strip does.
    std::vector<QImage> images;
    // The image of an index, null when there is none.
    const QImage* At(int index) const
    {
        return index >= 0 && static_cast<size_t>(index) < images.size() ? &images[static_cast<size_t>(index)] : nullptr;
    }
};
ImageList& SharedImageList();

HRESULT CreateBranwelCtrl(REFIID riid, void** ppv);

} // namespace branwel
