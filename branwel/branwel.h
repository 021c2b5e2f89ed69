// The tree control Branwel: the viewer's export list and the system tree. The host creates
// BranwelCtrl by class id in a control host window ("AtlAxWin120") and drives it through
// IBranwelCtrl; every item has a node object (ITreeNode and a typed interface). Design, the
// Linux forms of the Windows mechanisms and the mended faults: docs/branwel.md.
#pragma once

#include "platform/com/connpoint.h"
#include "platform/com/olefont.h"
#include "platform/com/storage.h"
#include "platform/com/unknwn.h"
#include "platform/com/variant.h"
#include "platform/ui/picture.h"

namespace branwel {

using OLE_COLOR = DWORD;

// The standard enumerator of objects (the selected nodes).
struct IEnumUnknown : IUnknown {
    // Fills at most count entries of items and tells through fetched how many it gave. By the COM
    // rule S_FALSE means fewer than asked, which SUCCEEDED() does not tell apart from S_OK. Each
    // pointer given carries a reference that the caller must release.
    virtual HRESULT Next(ULONG count, IUnknown** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // The clone starts at the current position of this enumerator and then moves on its own, so
    // one walk can be resumed without disturbing the other.
    virtual HRESULT Clone(IEnumUnknown** p) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so an
    // object's life is ended by Release alone. The other interfaces here do the same.
    ~IEnumUnknown() = default;
};

inline constexpr CLSID CLSID_BranwelCtrl = vt::GuidLiteral("{076AB98A-367D-47D5-98CA-441126982263}");
inline constexpr GUID LIBID_BRANWELLib = vt::GuidLiteral("{AFCA1D74-886E-409E-A4E4-128CC7C2B560}");
// The control's event interface (a dispatch interface): hosts advise their sinks on it.
inline constexpr IID DIID__IBranwelCtrlEvents = vt::GuidLiteral("{9BAD9D3E-699C-4D48-A13D-771ED2A57AC1}");

// Each kind of node is a single bit, so several kinds can be joined in one LONG and tested with &.
// Empty is 0 and has to be compared with ==, as a mask test with it always fails. The enumerators
// are unscoped: short names such as View, Group and Site are visible in the whole namespace.
enum NodeTypeEnum : LONG {
    Empty = 0,
    View = 1,
    Device = 2,
    Camera = 4,
    Contact = 8,
    Relay = 16,
    Sequence = 32,
    // A reference has the bit of its target's kind moved up by eight: View 1 gives 256, Camera 4
    // gives 1024, Relay 16 gives 4096. Sequence 32 has no such partner; 8192 is not assigned.
    ViewReference = 256,
    DeviceReference = 512,
    CameraReference = 1024,
    ContactReference = 2048,
    RelayReference = 4096,
    CaptureFile = 0x10000,
    ExportFile = 0x20000,
    FileTrack = 0x40000,
    CameraTrack = 0x80000,
    Group = 0x100000,
    Site = 0x200000,
};

// The value 2 has no name, so a check for the range 0 to 4 would let an unnamed style through.
// PSSequentially (3) also contains the bit of PSFirstGen (1), so compare styles with == and not
// with &.
enum PrefixStyleEnum : LONG { PSNo = 0, PSFirstGen = 1, PSSequentially = 3, PSPerNode = 4 };
enum DragDropTypeEnum : LONG { DragDropDefault = 0, DragDropSequenceList = 1 };
// The states begin at 1: a variable set to zero holds none of them.
enum SiteStateEnum : LONG { Site_Connected = 1, Site_Warn_Connected = 2, Site_Disconnected = 3 };

// The values run without a gap from 0 and serve as the index of get_Localization and
// put_Localization. A text added in the middle would shift the ones after it, and code built with
// the old numbers would then set the wrong text.
enum LocalizationEnum : LONG {
    MenuRemove = 0,
    MenuRename,
    MenuLogin,
    MenuLogout,
    MenuAcknowledge,
    MenuProperties,
    MenuToggle,
    MenuSequence,
    MenuSave,
    MenuRemoveChild,
    MenuAuthenticate,
    MenuSendToMonitorMain,
    DefaultNameViewNew,
    PrefferedStream,
    MasterStream,
    AltStream,
    TCodedStream,
    JPEGStream,
    MenuLoginHighBandwidth,
    // Not a text but the number of texts, 19 here, with 0 to 18 as the valid indexes. It has to
    // stay last to keep counting right.
    LocalizationCount
};

// The last three follow the order of SiteStateEnum at a distance of 12: Site_Connected 1 and
// overlaySiteConnected 13, Site_Disconnected 3 and overlaySiteDisconnected 15.
enum OverlayEnum : LONG {
    overlayEmpty = 0,
    overlayError,
    overlayAlarm,
    overlayFire,
    overlayMotion,
    overlayText,
    overlaySequence,
    overlaySequenceSite,
    overlayContactActive,
    overlayContactInactive,
    overlayRelayActive,
    overlayRelayInactive,
    overlayConnected,
    overlaySiteConnected,
    overlaySiteWarnConnected,
    overlaySiteDisconnected
};

// The description of a node to be made, handed to AddNode and InsertNode. It has no destructor and
// its strings are bare BSTRs: going out of scope frees nothing, and a copy of the structure shares
// the same strings, so exactly one holder may free them.
struct TreeNodeData {
    BSTR bstrIDString = nullptr;
    BSTR bstrHostID = nullptr;
    int nIndex = 0;
    int nDeviceType = 0;
    LONG nImageIndex = 0;
    LONG nOverlayImageIndex = 0;
    // Holds a value of NodeTypeEnum, but as a plain LONG, so the compiler does not check it. Left
    // alone it is Empty.
    LONG nNodeType = 0;
    // A VARIANT_BOOL is true as -1 (VARIANT_TRUE), not as 1. Assign VARIANT_TRUE or VARIANT_FALSE,
    // and test against VARIANT_FALSE.
    VARIANT_BOOL bExpanded = VARIANT_FALSE;
    unsigned int nKpdNumber = 0;
    BSTR bstrTooltip = nullptr;
    // An untyped pointer: neither the compiler nor COM reference counting watches over what it
    // points to.
    void* pGroup = nullptr;
};

// The key of FindNode: the same three fields, with the same types, as in TreeNodeData. The ID
// string is not among them, so a search cannot be narrowed by it.
struct SearchData {
    BSTR bstrHostID = nullptr;
    int nIndex = 0;
    LONG nNodeType = 0;
};

// The typed interfaces below do not derive from this one, so a cast between them is wrong;
// QueryInterface leads from a node to its device, camera or file side and back. Callers reach
// methods by their place in the table: adding or moving one means rebuilding everything that uses
// the interface.
struct ITreeNode : IDispatch {
    virtual HRESULT get_Child(ITreeNode** p) = 0;
    // The result is a short, so it can carry no value above 32767.
    virtual HRESULT get_Children(short* p) = 0;
    virtual HRESULT get_Expanded(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Expanded(VARIANT_BOOL v) = 0;
    virtual HRESULT get_FirstSibling(ITreeNode** p) = 0;
    // As with every BSTR handed out through a pointer in COM, the string belongs to the caller,
    // who frees it with SysFreeString.
    virtual HRESULT get_IDString(BSTR* p) = 0;
    virtual HRESULT get_LastSibling(ITreeNode** p) = 0;
    virtual HRESULT get_Next(ITreeNode** p) = 0;
    virtual HRESULT get_Parent(ITreeNode** p) = 0;
    virtual HRESULT get_Previous(ITreeNode** p) = 0;
    virtual HRESULT get_Root(ITreeNode** p) = 0;
    virtual HRESULT get_Selected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Selected(VARIANT_BOOL v) = 0;
    // The caller owns the VARIANT it receives and clears it with VariantClear, as it may hold a
    // string or a reference.
    virtual HRESULT get_Tag(VARIANT* p) = 0;
    virtual HRESULT put_Tag(VARIANT v) = 0;
    virtual HRESULT get_Text(BSTR* p) = 0;
    virtual HRESULT put_Text(BSTR v) = 0;
    virtual HRESULT get_NodeType(NodeTypeEnum* p) = 0;
    virtual HRESULT get_Sequence(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Sequence(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Reference(ITreeNode** p) = 0;
    virtual HRESULT get_KpdNumber(ULONG* p) = 0;
    virtual HRESULT put_KpdNumber(ULONG v) = 0;
    // A child is added as a node but erased and selected by its number, so a caller that wants to
    // undo this call needs the number, which get_KpdNumber gives.
    virtual HRESULT AddKpdChild(ITreeNode* child) = 0;
    virtual HRESULT EraseFromKpdChild(ULONG number) = 0;
    virtual HRESULT SelectChildByNumber(ULONG number, ITreeNode** p) = 0;
    virtual HRESULT get_SiteState(SiteStateEnum* p) = 0;
    virtual HRESULT put_SiteState(SiteStateEnum v) = 0;
    virtual HRESULT RemoveAllChildren() = 0;
    virtual HRESULT get_HostID(BSTR* p) = 0;
    virtual HRESULT get_IsEmpty(VARIANT_BOOL* p) = 0;
    virtual HRESULT get_Tooltip(BSTR* p) = 0;
    virtual HRESULT put_Tooltip(BSTR v) = 0;
    // Comes back untyped, like pGroup in TreeNodeData: the caller has to know the real type to
    // cast it.
    virtual HRESULT get_Group(void** p) = 0;

protected:
    ~ITreeNode() = default;
};

struct IDeviceNode : IUnknown {
    virtual HRESULT get_DisplayName(BSTR* p) = 0;
    virtual HRESULT put_DisplayName(BSTR v) = 0;
    virtual HRESULT get_Connected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Connected(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Error(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Error(VARIANT_BOOL v) = 0;
    // A short value and not a flag, though VARIANT_BOOL is a short too: the compiler accepts
    // VARIANT_TRUE for put_Alarm and passes -1.
    virtual HRESULT get_Alarm(short* p) = 0;
    virtual HRESULT put_Alarm(short v) = 0;
    virtual HRESULT get_DevID(BSTR* p) = 0;
    virtual HRESULT put_DevID(BSTR v) = 0;
    virtual HRESULT get_AllowLogon(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_AllowLogon(VARIANT_BOOL v) = 0;
    // A flag of the device, in spite of its name: no node is handed out here.
    virtual HRESULT get_CameraNode(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_CameraNode(VARIANT_BOOL v) = 0;

protected:
    ~IDeviceNode() = default;
};

struct ICameraNode : IUnknown {
    virtual HRESULT get_DisplayName(BSTR* p) = 0;
    virtual HRESULT put_DisplayName(BSTR v) = 0;
    virtual HRESULT get_DevID(BSTR* p) = 0;
    virtual HRESULT put_DevID(BSTR v) = 0;
    virtual HRESULT get_Index(LONG* p) = 0;
    virtual HRESULT put_Index(LONG v) = 0;
    virtual HRESULT get_Connected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Connected(VARIANT_BOOL v) = 0;
    virtual HRESULT get_PTZ(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_PTZ(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Selected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Selected(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Motion(short* p) = 0;
    virtual HRESULT put_Motion(short v) = 0;
    virtual HRESULT get_VideoLoss(LONG* p) = 0;
    virtual HRESULT put_VideoLoss(LONG v) = 0;
    virtual HRESULT get_Alarm(short* p) = 0;
    virtual HRESULT put_Alarm(short v) = 0;
    virtual HRESULT get_Error(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Error(VARIANT_BOOL v) = 0;
    virtual HRESULT get_TextEvent(short* p) = 0;
    virtual HRESULT put_TextEvent(short v) = 0;
    virtual HRESULT get_Fire(short* p) = 0;
    virtual HRESULT put_Fire(short v) = 0;
    // Can be set but not read back through this interface; a host that needs the value later must
    // keep it.
    virtual HRESULT put_InputConnection(LONG v) = 0;
    virtual HRESULT get_PlaybackAllowed(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_PlaybackAllowed(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Transcoder(LONG* p) = 0;
    virtual HRESULT put_Transcoder(LONG v) = 0;
    // The camera's streams besides the master stream, its transcoder and the stream the
    // operator prefers (VideoStream).
    virtual HRESULT get_HasAlternativeStream(BYTE* p) = 0;
    // These stream marks are BYTEs, not VARIANT_BOOLs. VARIANT_TRUE (-1) stored in one becomes
    // 255, so test for nonzero and not for equality with 1 or VARIANT_TRUE.
    virtual HRESULT put_HasAlternativeStream(BYTE v) = 0;
    virtual HRESULT get_HasTCodedStream(BYTE* p) = 0;
    virtual HRESULT put_HasTCodedStream(BYTE v) = 0;
    virtual HRESULT get_HasJPEGStream(BYTE* p) = 0;
    virtual HRESULT put_HasJPEGStream(BYTE v) = 0;
    virtual HRESULT get_StorageManagerID(BSTR* p) = 0;
    virtual HRESULT put_StorageManagerID(BSTR v) = 0;
    virtual HRESULT get_CurrPreffStream(LONG* p) = 0;
    virtual HRESULT put_CurrPreffStream(LONG v) = 0;

protected:
    ~ICameraNode() = default;
};

// Contacts and relays have the same members.
struct IContactNode : IUnknown {
    virtual HRESULT get_DisplayName(BSTR* p) = 0;
    virtual HRESULT put_DisplayName(BSTR v) = 0;
    // Index and device ID have no setter here, unlike those of ICameraNode.
    virtual HRESULT get_Index(LONG* p) = 0;
    virtual HRESULT get_DevID(BSTR* p) = 0;
    virtual HRESULT get_Connected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Connected(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Selected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Selected(VARIANT_BOOL v) = 0;
    virtual HRESULT get_State(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_State(VARIANT_BOOL v) = 0;
    virtual HRESULT get_AllowControl(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_AllowControl(VARIANT_BOOL v) = 0;

protected:
    ~IContactNode() = default;
};
// Adds no method, but is a type with an interface ID of its own, so QueryInterface can tell a
// relay from a contact while code written for IContactNode takes either.
struct IRelayNode : IContactNode {
protected:
    ~IRelayNode() = default;
};

struct IFileNode : IUnknown {
    virtual HRESULT get_DisplayName(BSTR* p) = 0;
    virtual HRESULT put_DisplayName(BSTR v) = 0;
    virtual HRESULT get_Location(BSTR* p) = 0;
    virtual HRESULT put_Location(BSTR v) = 0;
    virtual HRESULT get_Selected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Selected(VARIANT_BOOL v) = 0;

protected:
    ~IFileNode() = default;
};

struct ITrackNode : IUnknown {
    virtual HRESULT get_DisplayName(BSTR* p) = 0;
    virtual HRESULT put_DisplayName(BSTR v) = 0;
    virtual HRESULT get_Index(LONG* p) = 0;
    virtual HRESULT get_TrackIdentifier(BSTR* p) = 0;
    virtual HRESULT put_TrackIdentifier(BSTR v) = 0;
    virtual HRESULT get_Type(LONG* p) = 0;
    virtual HRESULT put_Type(LONG v) = 0;
    virtual HRESULT get_Selected(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Selected(VARIANT_BOOL v) = 0;

protected:
    ~ITrackNode() = default;
};

// Derives from IUnknown and not from IDispatch: hosts call it through the table, not by name. The
// events go the other way, through the separate dispatch interface.
struct IBranwelCtrl : IUnknown {
    virtual HRESULT get_Localization(LocalizationEnum index, BSTR* p) = 0;
    virtual HRESULT put_Localization(LocalizationEnum index, BSTR v) = 0;
    // OLE colours keep red in the lowest byte: 0x000000FF is red and 0x00FF0000 blue. With the top
    // byte 0x80 the low byte is the index of a system colour instead.
    virtual HRESULT put_BackColor(OLE_COLOR v) = 0;
    virtual HRESULT get_BackColor(OLE_COLOR* p) = 0;
    virtual HRESULT put_BackColorSel(OLE_COLOR v) = 0;
    virtual HRESULT get_BackColorSel(OLE_COLOR* p) = 0;
    virtual HRESULT put_ForeColor(OLE_COLOR v) = 0;
    virtual HRESULT get_ForeColor(OLE_COLOR* p) = 0;
    virtual HRESULT put_ForeColorSel(OLE_COLOR v) = 0;
    virtual HRESULT get_ForeColorSel(OLE_COLOR* p) = 0;
    virtual HRESULT put_BorderColor(OLE_COLOR v) = 0;
    virtual HRESULT get_BorderColor(OLE_COLOR* p) = 0;
    virtual HRESULT put_BorderStyle(LONG v) = 0;
    virtual HRESULT get_BorderStyle(LONG* p) = 0;
    virtual HRESULT put_BorderWidth(LONG v) = 0;
    virtual HRESULT get_BorderWidth(LONG* p) = 0;
    virtual HRESULT putref_Font(IFontDisp* v) = 0;
    virtual HRESULT get_Font(IFontDisp** p) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* p) = 0;
    // The enumerator gives bare IUnknown pointers; ask each for ITreeNode before using it as a
    // node.
    virtual HRESULT get_SelectedNodes(IEnumUnknown** p) = 0;
    virtual HRESULT get_Sorted(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Sorted(VARIANT_BOOL v) = 0;
    virtual HRESULT AddCameraToDeviceNode(IDeviceNode* device, BSTR name, LONG offset, LONG image, ICameraNode** p) = 0;
    virtual HRESULT StartLabelEdit() = 0;
    virtual HRESULT RemoveCameras(IDeviceNode* device) = 0;
    virtual HRESULT SetEditConfig(LONG v) = 0;
    virtual HRESULT Initialize() = 0;
    // The new node comes back through p with a reference for the caller to release. When the call
    // fails, IBranwelErrorInfo has the text of the reason.
    virtual HRESULT AddNode(ITreeNode* parent, TreeNodeData* data, ITreeNode** p) = 0;
    virtual HRESULT InsertNode(ITreeNode* parent, ITreeNode* after, TreeNodeData* data, ITreeNode** p) = 0;
    virtual HRESULT FindNode(ITreeNode* parent, SearchData* data, ITreeNode** p) = 0;
    virtual HRESULT RemoveReferences(ITreeNode* node) = 0;
    virtual HRESULT EditNode(ITreeNode* node) = 0;
    virtual HRESULT InitializeImagelist(ULONG sizeX, ULONG sizeY, ULONG maskR, ULONG maskG, ULONG maskB) = 0;
    virtual HRESULT AddTreeImage(IPictureDisp* picture, LONG* index) = 0;
    // Two different numbers are in play, the kind given in type and the index handed back. Both
    // fit the LONG of SetNodeOverlayImage, so the compiler will not notice one used for the other.
    virtual HRESULT AddOverlayImage(IPictureDisp* picture, OverlayEnum type, LONG* index) = 0;
    virtual HRESULT RemoveNode(ITreeNode* node) = 0;
    virtual HRESULT SetNodeImage(ITreeNode* node, LONG image) = 0;
    virtual HRESULT MoveNode(ITreeNode* node, ITreeNode* newParent, ITreeNode* newAfter) = 0;
    virtual HRESULT SetPlayback(LONG v) = 0;
    virtual HRESULT SetEntitlements(LONG allowDelete) = 0;
    virtual HRESULT SetPlaybackRenameVisible(LONG v) = 0;
    virtual HRESULT SetPlaybackDeleteVisible(LONG v) = 0;
    virtual HRESULT SetConnectDisconnectAvailable(LONG v) = 0;
    virtual HRESULT SetPlaybackMode(LONG v) = 0;
    // An untyped pointer again; nothing in the signature says what it is or who frees it.
    virtual HRESULT get_PopupMenu(void** p) = 0;
    virtual HRESULT SetDragDropType(DragDropTypeEnum v) = 0;
    virtual HRESULT SelectNode(ITreeNode* node, VARIANT_BOOL withDefaultAction) = 0;
    virtual HRESULT get_PrefixStyle(PrefixStyleEnum* p) = 0;
    virtual HRESULT put_PrefixStyle(PrefixStyleEnum v) = 0;
    virtual HRESULT SelectNodeByKpdNumber(ULONG number, ITreeNode** p) = 0;
    virtual HRESULT SetNodeOverlayImage(ITreeNode* node, LONG overlay) = 0;
    virtual HRESULT get_SelectedNode(ITreeNode** p) = 0;
    virtual HRESULT SetBatchMode(LONG v) = 0;
    virtual HRESULT get_ScrollPos(LONG* p) = 0;
    virtual HRESULT put_ScrollPos(LONG v) = 0;

protected:
    ~IBranwelCtrl() = default;
};

// What the control reports where a Windows control would set COM error information: the text
// of the last failure of node creation (empty when the last call succeeded).
struct IBranwelErrorInfo : IUnknown {
    // Read it straight after the failed call: the next node created with success leaves the text
    // empty.
    virtual HRESULT GetDescription(BSTR* p) = 0;
    virtual HRESULT GetCode(HRESULT* p) = 0;

protected:
    ~IBranwelErrorInfo() = default;
};

// The events of _IBranwelCtrlEvents by their dispids, as the control fires them.
enum class BranwelEvent : DISPID {
    // Sinks get these numbers in IDispatch::Invoke and compare them, so a changed number breaks
    // hosts without any compile error. 13, 14, 15 and 18 are not assigned. As a scoped enumeration
    // it needs a cast to become a DISPID.
    SelectionChanging = 1,
    SelectionChanged = 2,
    DefaultActionRequested = 3,
    TextChanged = 4,
    CreateAssignment = 5,
    RemoveAssignment = 6,
    RequestLogin = 7,
    RequestLogout = 8,
    SaveView = 9,
    RequestLoginGroups = 10, // declared, never fired
    ChangeAssignment = 11,
    ShowProperties = 12,
    CopyConfiguration = 16, // declared, never fired
    Acknowledge = 17,
    NodeClicked = 19,
    ToggleRelays = 20,
    StartSequence = 21,
    AuthenticateRequest = 22, // not in the type library
    PopupMenuRequired = 23,
    DynamicMenuItemClicked = 24,
    TreeInFocus = 25,
    ItemEditStarted = 26,
    SelectionCleared = 27,
    SiteConnectRequest = 28,
    SiteDisconnectRequest = 29,
    PreffStreamSelected = 30,
    SiteConnectHighBandwidthRequest = 31,
    TranscoderGroupRequired = 32,
    ItemExpanded = 33,
};

// Saving and loading the control's persisted properties by name (OLE's property bag; the
// control is the only object here that persists through one, or through the two below).
struct IErrorLog;
// IErrorLog is only declared, so a pointer to one can be passed on or be null, but no method of it
// can be called from here.
struct IPropertyBag : IUnknown {
    // value works both ways: its type on entry tells the bag which type is wanted, so it must be
    // initialised before the call.
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

struct IPersistPropertyBag : IUnknown {
    virtual HRESULT GetClassID(CLSID* p) = 0;
    // A fresh control gets either InitNew or Load, not both: InitNew sets the defaults where there
    // is nothing saved to load.
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

// Saving and loading the same properties as bytes: in a stream, or in the stream "Contents" of
// a storage.
struct IPersistStreamInit : IUnknown {
    virtual HRESULT GetClassID(CLSID* p) = 0;
    // S_OK means changed and S_FALSE unchanged. Both are success codes, so SUCCEEDED() is true
    // either way; compare with S_OK.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    // An upper bound in bytes for what Save would write, so that a caller can reserve the room
    // beforehand.
    virtual HRESULT GetSizeMax(ULONGLONG* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

struct IPersistStorage : IUnknown {
    virtual HRESULT GetClassID(CLSID* p) = 0;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* storage) = 0;
    virtual HRESULT Load(IStorage* storage) = 0;
    // sameAsLoad tells whether this is the storage the object was loaded from or a different one,
    // as in saving a copy. After Save the object may not write to its storage until SaveCompleted
    // is called.
    virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* storage) = 0;
    // The object must let go of every storage pointer it holds; SaveCompleted later gives it one
    // to go on with.
    virtual HRESULT HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};

} // namespace branwel

// This ID and the next four are the ones OLE itself gives these interfaces, so they must stay as
// they are for code that asks for the standard interfaces by ID.
VT_DEFINE_IID(branwel::IPersistStreamInit, "{7FD52380-4E07-101B-AE2D-08002B2EC713}");
VT_DEFINE_IID(branwel::IPersistStorage, "{0000010A-0000-0000-C000-000000000046}");
VT_DEFINE_IID(branwel::IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}");
VT_DEFINE_IID(branwel::IPersistPropertyBag, "{37D84F60-42CB-11CE-8135-00AA004BB851}");
VT_DEFINE_IID(branwel::IEnumUnknown, "{00000100-0000-0000-C000-000000000046}");
// The control's node interfaces and IBranwelErrorInfo share one ID but for the ending, F001 to
// F008. A new interface needs an ending not yet taken: with a doubled ID, QueryInterface could
// return a pointer to the wrong table.
VT_DEFINE_IID(branwel::ITreeNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F001}");
VT_DEFINE_IID(branwel::IDeviceNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F002}");
VT_DEFINE_IID(branwel::ICameraNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F003}");
VT_DEFINE_IID(branwel::IContactNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F004}");
VT_DEFINE_IID(branwel::IRelayNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F005}");
VT_DEFINE_IID(branwel::IFileNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F006}");
VT_DEFINE_IID(branwel::ITrackNode, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F007}");
VT_DEFINE_IID(branwel::IBranwelCtrl, "{7FD1C64D-5C2E-4FD4-B3D8-5D6DE5EED19E}");
VT_DEFINE_IID(branwel::IBranwelErrorInfo, "{5C0E3B0B-1D2E-4E0A-9C64-3E0B37A5F008}");
