// The node objects of the items: TreeNodeBase implements ITreeNode over one item of the
// control's tree; the typed classes add their interface and their state. A node holds its
// control without a reference; the control detaches every live node when it goes, and an
// item's removal clears the node's item, so a node the host keeps answers as one without item.
#pragma once

#include <QString>

#include <map>
#include <vector>

#include "branwel/branwel.h"
#include "branwel/tree.h"
#include "platform/com/comobject.h"

namespace branwel {

class CBranwelCtrl;

class TreeNodeBase : public ITreeNode {
public:
    // IDispatch: late binding by name for the node's members and the typed members of its kind
    // (display name, location, track identifier, device id, index); there is no type library.
    HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override;

    HRESULT get_Child(ITreeNode** p) override;
    HRESULT get_Children(short* p) override;
    HRESULT get_Expanded(VARIANT_BOOL* p) override;
    HRESULT put_Expanded(VARIANT_BOOL v) override;
    HRESULT get_FirstSibling(ITreeNode** p) override;
    HRESULT get_IDString(BSTR* p) override;
    HRESULT get_LastSibling(ITreeNode** p) override;
    HRESULT get_Next(ITreeNode** p) override;
    HRESULT get_Parent(ITreeNode** p) override;
    HRESULT get_Previous(ITreeNode** p) override;
    HRESULT get_Root(ITreeNode** p) override;
    HRESULT get_Selected(VARIANT_BOOL* p) override;
    HRESULT put_Selected(VARIANT_BOOL v) override;
    HRESULT get_Tag(VARIANT* p) override;
    HRESULT put_Tag(VARIANT v) override;
    HRESULT get_Text(BSTR* p) override;
    HRESULT put_Text(BSTR v) override;
    HRESULT get_NodeType(NodeTypeEnum* p) override;
    HRESULT get_Sequence(VARIANT_BOOL* p) override;
    HRESULT put_Sequence(VARIANT_BOOL v) override;
    HRESULT get_Reference(ITreeNode** p) override;
    HRESULT get_KpdNumber(ULONG* p) override;
    HRESULT put_KpdNumber(ULONG v) override;
    HRESULT AddKpdChild(ITreeNode* child) override;
    HRESULT EraseFromKpdChild(ULONG number) override;
    HRESULT SelectChildByNumber(ULONG number, ITreeNode** p) override;
    HRESULT get_SiteState(SiteStateEnum* p) override;
    HRESULT put_SiteState(SiteStateEnum v) override;
    HRESULT RemoveAllChildren() override;
    HRESULT get_HostID(BSTR* p) override { return get_IDString(p); }
    HRESULT get_IsEmpty(VARIANT_BOOL* p) override;
    HRESULT get_Tooltip(BSTR* p) override;
    HRESULT put_Tooltip(BSTR v) override;
    HRESULT get_Group(void** p) override;

    // What the control sets and reads.
    CBranwelCtrl* control = nullptr;
    Item item = 0;
    QString text;
    QString idString;
    ULONG kpdNumber = 0;
    QString tooltip;
    void* group = nullptr;

    // The overlay index of this node, already shifted into the state bits.
    virtual unsigned NodeOverlayIndex();
    // The item text: the name with the keyboard number in front when the prefix style asks.
    virtual QString FormatNodeText();
    // The name FormatNodeText shows.
    virtual QString DisplayNameField() const { return text; }

    ITreeNode* AsTreeNode() { return this; }

protected:
    TreeNodeBase() = default;
    ~TreeNodeBase();

    Tree* TreeOf() const;
    Record* RecordOf() const;
    HRESULT NodeFromItem(Item i, ITreeNode** p) const;
    HRESULT Navigate(ITreeNode** p, Item (Tree::*step)(Item) const, bool repeat);
    // Typed DisplayName put: stores through set, then relabels the item.
    HRESULT SetDisplayName(BSTR v);
    virtual void StoreDisplayName(const QString& name) { text = name; }
    // Sets the item's overlay bits to this node's overlay, mirrored, then the base overlay.
    void UpdateNodeOverlay();
    unsigned BaseOverlay();
    HRESULT GetMultiSelected(VARIANT_BOOL* p);
    HRESULT PutMultiSelected(VARIANT_BOOL v);
    // Connected get through the record's bold mark (devices, cameras, contacts).
    HRESULT GetConnectedByBold(VARIANT_BOOL* p, VARIANT_BOOL& stored);
    HRESULT PutConnectedByBold(VARIANT_BOOL v, VARIANT_BOOL& stored);

    std::vector<std::pair<ULONG, CComPtr<ITreeNode>>> kpdChildren_;
    unsigned savedOverlay_ = 0;
};

// Views, groups, sites, sequences and view references.
class TreeNode : public CComObjectRootEx<CComSingleThreadModel>, public TreeNodeBase {
public:
    using ComInterfaces = vt::InterfaceMap<ITreeNode, vt::Via<IDispatch, ITreeNode>>;
};

// What every typed node forwards, once for all: the tree's Text to the typed DisplayName,
// Selected to the multi-selection mark (the typed Selected is the same member), and Reference
// to the node itself.
template <class Typed>
class TypedNode : public CComObjectRootEx<CComSingleThreadModel>, public Typed, public TreeNodeBase {
public:
    HRESULT get_Text(BSTR* p) override { return this->get_DisplayName(p); }
    HRESULT put_Text(BSTR v) override { return this->put_DisplayName(v); }
    HRESULT get_Selected(VARIANT_BOOL* p) override { return GetMultiSelected(p); }
    HRESULT put_Selected(VARIANT_BOOL v) override { return PutMultiSelected(v); }
    HRESULT get_Reference(ITreeNode** p) override { return p ? AsTreeNode()->QueryInterface(p) : E_POINTER; }
};

class CameraNode : public TypedNode<ICameraNode> {
public:
    using ComInterfaces = vt::InterfaceMap<ICameraNode, ITreeNode, vt::Via<IDispatch, ITreeNode>>;

    HRESULT get_DisplayName(BSTR* p) override;
    HRESULT put_DisplayName(BSTR v) override { return SetDisplayName(v); }
    HRESULT get_DevID(BSTR* p) override;
    HRESULT put_DevID(BSTR v) override;
    HRESULT get_Index(LONG* p) override { return p ? (*p = index, S_OK) : E_POINTER; }
    HRESULT put_Index(LONG v) override { return index = v, S_OK; }
    HRESULT get_Connected(VARIANT_BOOL* p) override { return GetConnectedByBold(p, connected); }
    HRESULT put_Connected(VARIANT_BOOL v) override { return PutConnectedByBold(v, connected); }
    HRESULT get_PTZ(VARIANT_BOOL* p) override { return p ? (*p = ptz, S_OK) : E_POINTER; }
    HRESULT put_PTZ(VARIANT_BOOL v) override { return ChangeImage(ptz, v); }
    HRESULT get_Motion(short* p) override { return p ? (*p = motion, S_OK) : E_POINTER; }
    HRESULT put_Motion(short v) override { return ChangeOverlay(motion, v); }
    HRESULT get_VideoLoss(LONG* p) override { return p ? (*p = videoLoss, S_OK) : E_POINTER; }
    HRESULT put_VideoLoss(LONG v) override { return ChangeOverlay(videoLoss, v); }
    HRESULT get_Alarm(short* p) override { return p ? (*p = alarm, S_OK) : E_POINTER; }
    HRESULT put_Alarm(short v) override { return ChangeOverlay(alarm, v); }
    HRESULT get_Error(VARIANT_BOOL* p) override { return p ? (*p = error, S_OK) : E_POINTER; }
    HRESULT put_Error(VARIANT_BOOL v) override { return ChangeOverlay(error, v); }
    HRESULT get_TextEvent(short* p) override { return p ? (*p = textEvent, S_OK) : E_POINTER; }
    HRESULT put_TextEvent(short v) override { return ChangeOverlay(textEvent, v); }
    HRESULT get_Fire(short* p) override { return p ? (*p = fire, S_OK) : E_POINTER; }
    HRESULT put_Fire(short v) override { return ChangeOverlay(fire, v); }
    HRESULT put_InputConnection(LONG v) override { return ChangeImage(inputConnection, v); }
    HRESULT get_PlaybackAllowed(VARIANT_BOOL* p) override { return p ? (*p = playbackAllowed, S_OK) : E_POINTER; }
    HRESULT put_PlaybackAllowed(VARIANT_BOOL v) override { return playbackAllowed = v, S_OK; }
    HRESULT get_Transcoder(LONG* p) override { return p ? (*p = transcoder, S_OK) : E_POINTER; }
    HRESULT put_Transcoder(LONG v) override { return ChangeImage(transcoder, v); }
    HRESULT get_HasAlternativeStream(BYTE* p) override { return p ? (*p = hasAlternative, S_OK) : E_POINTER; }
    HRESULT put_HasAlternativeStream(BYTE v) override { return hasAlternative = v, S_OK; }
    HRESULT get_HasTCodedStream(BYTE* p) override { return p ? (*p = hasTCoded, S_OK) : E_POINTER; }
    HRESULT put_HasTCodedStream(BYTE v) override { return hasTCoded = v, S_OK; }
    HRESULT get_HasJPEGStream(BYTE* p) override { return p ? (*p = hasJpeg, S_OK) : E_POINTER; }
    HRESULT put_HasJPEGStream(BYTE v) override { return hasJpeg = v, S_OK; }
    HRESULT get_StorageManagerID(BSTR* p) override;
    HRESULT put_StorageManagerID(BSTR v) override;
    HRESULT get_CurrPreffStream(LONG* p) override { return p ? (*p = currPreffStream, S_OK) : E_POINTER; }
    HRESULT put_CurrPreffStream(LONG v) override { return currPreffStream = v, S_OK; }

    unsigned NodeOverlayIndex() override;
    // The image for the input connection, transcoder state and PTZ flag.
    static int CameraImage(LONG inputConnection, LONG transcoder, bool ptz);

    LONG index = 0;
    LONG currPreffStream = 0; // the stream the operator prefers (VideoStream)
    BYTE hasAlternative = 0, hasTCoded = 0, hasJpeg = 0;
    QString storageManagerId;
    QString devId;
    VARIANT_BOOL connected = 0, error = 0, ptz = 0, playbackAllowed = 0;
    LONG inputConnection = 0, videoLoss = 0, transcoder = 0;
    short fire = 0, motion = 0, alarm = 0, textEvent = 0;
    // The device this camera is the companion of (not referenced: the device owns the camera).
    TreeNodeBase* device = nullptr;

    // As a device's companion the camera is part of the device: its references and its other
    // interfaces are the device's.
    ULONG InternalAddRef();
    ULONG InternalRelease();
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

private:
    template <class T, class V> HRESULT ChangeOverlay(T& field, V v)
    {
        const T old = field;
        field = static_cast<T>(v);
        if (old != field)
            UpdateNodeOverlay();
        return S_OK;
    }
    template <class T, class V> HRESULT ChangeImage(T& field, V v)
    {
        const T old = field;
        field = static_cast<T>(v);
        if (old != field)
            UpdateCameraImage();
        return S_OK;
    }
    void UpdateCameraImage();
};

class DeviceNode : public TypedNode<IDeviceNode> {
public:
    using ComInterfaces = vt::InterfaceMap<IDeviceNode, ITreeNode, vt::Via<IDispatch, ITreeNode>>;
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);
    void FinalRelease();

    HRESULT get_NodeType(NodeTypeEnum* p) override { return p ? (*p = Device, S_OK) : E_POINTER; }

    HRESULT get_DisplayName(BSTR* p) override;
    HRESULT put_DisplayName(BSTR v) override { return SetDisplayName(v); }
    HRESULT get_Connected(VARIANT_BOOL* p) override { return GetConnectedByBold(p, connected); }
    HRESULT put_Connected(VARIANT_BOOL v) override { return PutConnectedByBold(v, connected); }
    HRESULT get_Error(VARIANT_BOOL* p) override { return p ? (*p = error, S_OK) : E_POINTER; }
    HRESULT put_Error(VARIANT_BOOL v) override;
    HRESULT get_Alarm(short* p) override { return p ? (*p = alarm, S_OK) : E_POINTER; }
    HRESULT put_Alarm(short v) override;
    HRESULT get_DevID(BSTR* p) override;
    HRESULT put_DevID(BSTR v) override;
    HRESULT get_AllowLogon(VARIANT_BOOL* p) override { return p ? (*p = allowLogon, S_OK) : E_POINTER; }
    HRESULT put_AllowLogon(VARIANT_BOOL v) override { return allowLogon = v, S_OK; }
    HRESULT get_CameraNode(VARIANT_BOOL* p) override { return p ? (*p = cameraNode, S_OK) : E_POINTER; }
    HRESULT put_CameraNode(VARIANT_BOOL v) override;

    unsigned NodeOverlayIndex() override;
    QString DisplayNameField() const override { return idString; }

    QString devId;
    VARIANT_BOOL connected = 0, error = 0, allowLogon = VARIANT_TRUE, cameraNode = 0;
    short alarm = 0;
    int deviceType = 0;
    CComObject<CameraNode>* companion = nullptr; // one reference

protected:
    void StoreDisplayName(const QString& name) override { idString = name; }
};

// Contacts (relay = false) and relays.
class ContactNode : public TypedNode<IRelayNode> {
public:
    using ComInterfaces = vt::InterfaceMap<vt::Via<IContactNode, IRelayNode>, ITreeNode, vt::Via<IDispatch, ITreeNode>>;
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_DisplayName(BSTR* p) override;
    HRESULT put_DisplayName(BSTR v) override { return SetDisplayName(v); }
    HRESULT get_Index(LONG* p) override { return p ? (*p = index, S_OK) : E_POINTER; }
    HRESULT get_DevID(BSTR* p) override;
    HRESULT get_Connected(VARIANT_BOOL* p) override;
    HRESULT put_Connected(VARIANT_BOOL v) override;
    HRESULT get_State(VARIANT_BOOL* p) override { return p ? (*p = state, S_OK) : E_POINTER; }
    HRESULT put_State(VARIANT_BOOL v) override;
    HRESULT get_AllowControl(VARIANT_BOOL* p) override { return p ? (*p = allowControl, S_OK) : E_POINTER; }
    HRESULT put_AllowControl(VARIANT_BOOL v) override { return allowControl = v, S_OK; }

    unsigned NodeOverlayIndex() override;

    bool relay = false;
    LONG index = 0;
    QString devId;
    VARIANT_BOOL connected = 0, state = 0, allowControl = 0;
};

class FileNode : public TypedNode<IFileNode> {
public:
    using ComInterfaces = vt::InterfaceMap<IFileNode, ITreeNode, vt::Via<IDispatch, ITreeNode>>;

    HRESULT get_DisplayName(BSTR* p) override;
    HRESULT put_DisplayName(BSTR v) override { return SetDisplayName(v); }
    HRESULT get_Location(BSTR* p) override;
    HRESULT put_Location(BSTR v) override;
    unsigned NodeOverlayIndex() override { return 0; }

    QString location;

protected:
    void StoreDisplayName(const QString& name) override { text = idString = name; }
};

class TrackNode : public TypedNode<ITrackNode> {
public:
    using ComInterfaces = vt::InterfaceMap<ITrackNode, ITreeNode, vt::Via<IDispatch, ITreeNode>>;

    HRESULT get_DisplayName(BSTR* p) override;
    HRESULT put_DisplayName(BSTR v) override { return SetDisplayName(v); }
    HRESULT get_Index(LONG* p) override { return p ? (*p = index, S_OK) : E_POINTER; }
    HRESULT get_TrackIdentifier(BSTR* p) override;
    HRESULT put_TrackIdentifier(BSTR v) override;
    HRESULT get_Type(LONG* p) override { return p ? (*p = type, S_OK) : E_POINTER; }
    HRESULT put_Type(LONG v) override { return type = v, S_OK; }
    unsigned NodeOverlayIndex() override { return 0; }

    LONG index = 0;
    LONG type = 0;
    QString trackIdentifier = QStringLiteral("");
};

// The node object behind an ITreeNode this library made (null for a foreign object).
TreeNodeBase* NodeOf(ITreeNode* node);

} // namespace branwel
