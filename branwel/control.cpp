/*
 * Implements the ActiveX tree control: COM calls from the host are turned into changes to one item
 * tree, and the window is asked to repaint. InsertNode dispatches to a per-kind method, where
 * MakeNode builds the COM node and Create gives it an item and a record; the kind-specific indexes
 * and the number map are filled only after that. Every removal that drops nodes runs ForgetItem
 * per item, so indexes, numbers and node items stay in step. Moves copy the subtree and repoint
 * its nodes instead. Persistence reads and writes one shared property table, through a property
 * bag, a stream or a storage.
 */
#include "branwel/control.h"

#include "platform/ui/picture.h"

#include "branwel/module.h"
#include "branwel/treewnd.h"
#include "platform/com/atlbase.h"
#include "platform/com/eventcheck.h"
#include "platform/ui/menu.h"

namespace branwel {

namespace {

// Indexed by LocalizationEnum, so the order must match that enumeration. SetSite copies these into
// the control's texts each time a window has been created.
const char16_t* const kDefaultTexts[LocalizationCount] = {u"Delete",
                                                          u"Rename",
                                                          u"Login",
                                                          u"Logout",
                                                          u"Acknowledge",
                                                          u"Properties",
                                                          u"Toggle",
                                                          u"Sequence",
                                                          u"Save",
                                                          u"Delete",
                                                          u"Authenticate",
                                                          u"Main",
                                                          u"New View",
                                                          u"Preffered stream",
                                                          u"Master-Stream (Stream 1)",
                                                          u"Alternative-Stream (Stream 2)",
                                                          u"Transcoded Master-Stream",
                                                          u"JPEG-Stream",
                                                          u"LoginHighBandwidth"};

// Builds the index key for kinds that are told apart by host id and index together: host "A" with
// index 2 gives "A:2". Insertion and FindNode must both use it, or a node is stored under a key
// that no search asks for.
QString Key(BSTR host, int index)
{
    return QStringLiteral("%1:%2").arg(vt::FromBstr(host)).arg(index);
}

// The selected nodes as the standard enumerator: a snapshot with one reference per node.
class NodeEnum : public CComObjectRootEx<CComSingleThreadModel>, public IEnumUnknown {
public:
    using ComInterfaces = vt::InterfaceMap<IEnumUnknown>;
    // Each element holds its own reference, so the enumerated nodes stay alive even if the tree
    // drops them meanwhile.
    std::vector<CComPtr<IUnknown>> items;
    // Position of the next item to hand out. It stays between 0 and items.size(), which keeps the
    // subtraction in Skip from wrapping.
    size_t pos = 0;

    // Hands out up to count items, each with a reference the caller must release. With three items
    // and pos at 2, a request for two delivers one, sets fetched to 1 and returns S_FALSE.
    HRESULT Next(ULONG count, IUnknown** out, ULONG* fetched) override
    {
        // The fetched count may be left out only when at most one item is asked for, because then
        // the result code alone tells whether it arrived.
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && pos < items.size(); ++n, ++pos) {
            out[n] = items[pos];
            out[n]->AddRef();
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        const size_t left = items.size() - pos;
        // Clamped to what is left, so skipping 5 of 2 remaining items stops exactly at the end and
        // returns S_FALSE.
        pos += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override { return pos = 0, S_OK; }
    HRESULT Clone(IEnumUnknown** p) override
    {
        if (!p)
            return E_POINTER;
        // A new CComObject starts with a reference count of zero. The QueryInterface at the end
        // takes the first reference, which belongs to the caller.
        CComObject<NodeEnum>* copy = nullptr;
        HRESULT hr = CComObject<NodeEnum>::CreateInstance(&copy);
        if (FAILED(hr))
            return hr;
        copy->items = items;
        copy->pos = pos;
        return copy->QueryInterface(p);
    }
};

// The events with the argument types they are fired with.
const vt::EventDeclaration kEvents(DIID__IBranwelCtrlEvents,
                                   {{1, {}},
                                    {2, {}},
                                    {3, {VT_DISPATCH, VT_I2}},
                                    {4, {VT_DISPATCH, VT_BSTR}},
                                    {5, {VT_DISPATCH, VT_DISPATCH, VT_DISPATCH}},
                                    {6, {VT_DISPATCH, VT_DISPATCH}},
                                    {7, {VT_UNKNOWN}},
                                    {8, {VT_UNKNOWN}},
                                    {9, {VT_DISPATCH}},
                                    {11, {VT_DISPATCH, VT_DISPATCH, VT_DISPATCH, VT_DISPATCH}},
                                    {12, {VT_DISPATCH}},
                                    {17, {VT_DISPATCH}},
                                    {19, {VT_DISPATCH}},
                                    {20, {VT_UNKNOWN}},
                                    {21, {VT_UNKNOWN}},
                                    {22, {VT_DISPATCH}},
                                    {23, {VT_UNKNOWN}},
                                    {24, {VT_UI4, VT_UNKNOWN}},
                                    {25, {}},
                                    {26, {VT_UNKNOWN, VT_I4}},
                                    {27, {}},
                                    {28, {VT_UNKNOWN}},
                                    {29, {VT_UNKNOWN}},
                                    {30, {VT_UNKNOWN, VT_UI4}},
                                    {31, {VT_UNKNOWN}},
                                    {32, {VT_BSTR, static_cast<VARTYPE>(VT_BSTR | VT_BYREF)}},
                                    {33, {VT_UNKNOWN, VT_BOOL}}});

} // namespace

// A function-local static, so every control in the process draws on the same list. An image index
// obtained through one control is therefore valid in another, and the size and mask are settled by
// whichever control initializes the list first.
ImageList& SharedImageList()
{
    static ImageList list;
    return list;
}

CBranwelCtrl::CBranwelCtrl()
    : lock_(Module()), events_(static_cast<IBranwelCtrl*>(this), DIID__IBranwelCtrlEvents),
      propertySinks_(static_cast<IBranwelCtrl*>(this))
{
    // Both connection points are members of the control; registering them here makes them
    // available to the host before any other call can arrive.
    AddConnectionPoint(events_);
    AddConnectionPoint(propertySinks_);
}

HRESULT CBranwelCtrl::FinalConstruct()
{
    return S_OK;
}

// Tears down in a fixed order: the host's sinks go first so that nothing below can raise an event
// into them, then the window, the menu, the indexes and the tree. The nodes are detached last,
// since ForgetItem still works on them while the tree is being deleted.
void CBranwelCtrl::FinalRelease()
{
    events_.UnadviseAll();
    propertySinks_.UnadviseAll();
    SetSite(nullptr);
    DestroyPopup();
    EmptyIndexes();
    tree.Delete(0, [this](Item i, Tree::Entry& e) { ForgetItem(i, e); });
    // Nodes the host still holds must not reach a control that is gone.
    const std::set<TreeNodeBase*> live = std::move(liveNodes_);
    for (TreeNodeBase* node : live) {
        node->control = nullptr;
        node->item = 0;
    }
}

// Stores the error that GetDescription reports. Several insertion failures return S_OK and leave
// their only trace here, so a host must look at the returned node or this text, not just at the
// result code.
void CBranwelCtrl::SetError(HRESULT code, const QString& text)
{
    errorCode_ = code;
    errorText_ = text;
}

// With no error recorded the result is S_OK and a null BSTR. Otherwise the string is newly
// allocated and belongs to the caller.
HRESULT CBranwelCtrl::GetDescription(BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = errorText_.isEmpty() ? nullptr : vt::ToBstr(errorText_);
    return S_OK;
}

// ---- Settings, texts, colours ----

HRESULT CBranwelCtrl::get_Localization(LocalizationEnum index, BSTR* p)
{
    if (!p)
        return E_POINTER;
    // LocalizationCount is the size of the text array, so the last valid index is one below it.
    // The enumeration arrives from the host as a plain number and has to be checked on both sides.
    if (index < 0 || index >= LocalizationCount)
        return E_INVALIDARG;
    *p = texts[index].isEmpty() ? nullptr : vt::ToBstr(texts[index]);
    return S_OK;
}

HRESULT CBranwelCtrl::put_Localization(LocalizationEnum index, BSTR v)
{
    if (index < 0 || index >= LocalizationCount)
        return E_INVALIDARG;
    // An index beyond the table is refused before this point; a valid one is stored even when no
    // menu exists or the text has no menu command.
    texts[index] = vt::FromBstr(v);
    // Menu command for each text, in the order of LocalizationEnum; 0 marks a text that appears in
    // no menu item. A new text needs an entry here as well, because the array is indexed with the
    // same value as texts.
    static const UINT commands[LocalizationCount] = {32770, 32771, 32772, 32773, 32774, 32775, 32776, 32777, 32778, 0,
                                                     32779, 32780, 0,     0,     0,     0,     0,     0,     32785};
    // An existing popup is changed in place so that its captions follow the new language without
    // the menu being rebuilt.
    if (popup_ && commands[index])
        ModifyMenuW(popup_, commands[index], MF_BYCOMMAND | MF_STRING, commands[index],
                    reinterpret_cast<LPCWSTR>(texts[index].utf16()));
    return S_OK;
}

// Shared setter for colours. It does not compare with the old value, so setting the same colour
// again still marks the control as changed and repaints it.
HRESULT CBranwelCtrl::SetColour(OLE_COLOR& field, OLE_COLOR v)
{
    field = v;
    dirty = true;
    Invalidate();
    return S_OK;
}

HRESULT CBranwelCtrl::put_BorderColor(OLE_COLOR v)
{
    SetColour(borderColor, v);
    // Hosts that watch properties are told only on this path. ApplyPersisted assigns the border
    // colour field directly, so loading raises no such notification.
    propertySinks_.Fire(&IPropertyNotifySink::OnChanged, DISPID{-503});
    return S_OK;
}

HRESULT CBranwelCtrl::put_BackColor(OLE_COLOR v)
{
    return SetColour(backColor, v);
}

HRESULT CBranwelCtrl::put_BorderStyle(LONG v)
{
    // Any nonzero style counts as 1, so a stored value of 7 comes back as 1. Comparing after this
    // step makes 7 following 1 a no-change call that returns S_FALSE.
    const LONG style = v != 0 ? 1 : 0;
    if (style == borderStyle)
        return S_FALSE;
    borderStyle = style;
    Invalidate();
    return S_OK;
}

HRESULT CBranwelCtrl::get_Sorted(VARIANT_BOOL* p)
{
    return p ? (*p = sorted ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
}

HRESULT CBranwelCtrl::put_Sorted(VARIANT_BOOL v)
{
    // Any nonzero value turns sorting on, not just VARIANT_TRUE. Turning it off leaves the present
    // order as it is and affects only where later nodes are inserted.
    sorted = (static_cast<unsigned short>(v)) != 0;
    if (sorted) {
        tree.SortChildren(0);
        Invalidate();
    }
    return S_OK;
}

HRESULT CBranwelCtrl::SetEditConfig(LONG v)
{
    // The edit configuration is fixed once Initialize has run. Later calls are ignored but still
    // succeed, so the host has to set it first.
    if (!initialized)
        editConfig = v != 0;
    return S_OK;
}

HRESULT CBranwelCtrl::Initialize()
{
    // Emptying the tree also empties the indexes and the number map: a node left in them would
    // make its kind refuse every later insertion of the same object as a duplicate.
    EmptyIndexes();
    // Deleting items must not be reported to the host as selection changes, so SelectItem is kept
    // silent until the tree is empty.
    suppressSelectionEvents = true;
    tree.Delete(0, [this](Item i, Tree::Entry& e) { ForgetItem(i, e); });
    suppressSelectionEvents = false;
    initialized = true;
    Invalidate();
    return S_OK;
}

// Only the first call in the process has an effect. Later ones, from this control or another,
// return S_FALSE and leave the size and mask unchanged, because images already cut to the first
// size could not follow a new one.
HRESULT CBranwelCtrl::InitializeImagelist(ULONG sizeX, ULONG sizeY, ULONG r, ULONG g, ULONG b)
{
    ImageList& list = SharedImageList();
    if (list.created)
        return S_FALSE;
    list.created = true;
    list.cx = static_cast<int>(sizeX);
    list.cy = static_cast<int>(sizeY);
    // Each component is reduced to its low byte, so 256 becomes 0 rather than spilling into the
    // neighbouring colour.
    list.mask = RGB(r & 0xFF, g & 0xFF, b & 0xFF);
    return S_OK;
}

// Adds a picture as a horizontal strip of equally wide images and returns the index of the first.
// The index stays at -1 with S_OK when the list has not been initialized or the picture has no
// handle, so callers must check the index too.
HRESULT CBranwelCtrl::AddTreeImage(IPictureDisp* picture, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    if (!picture)
        return E_POINTER;
    CComPtr<IPicture> pic;
    const HRESULT hr = picture->QueryInterface(&pic.p);
    if (FAILED(hr))
        return hr;
    OLE_HANDLE handle = 0;
    ImageList& list = SharedImageList();
    if (!list.created || FAILED(pic->get_Handle(&handle)) || !handle)
        return S_OK;
    QImage source = vt::ui::PictureImage(pic).convertToFormat(QImage::Format_ARGB32);
    if (source.isNull() || list.cx <= 0 || list.cy <= 0) {
        *index = list.count++;
        list.images.emplace_back();
        return S_OK;
    }
    // The mask colour is what the list leaves out.
    const QRgb mask = qRgb(GetRValue(list.mask), GetGValue(list.mask), GetBValue(list.mask));
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            if ((line[x] | 0xFF000000u) == mask)
                line[x] = 0;
    }
    *index = list.count;
    // Whole images only: a strip 50 pixels wide with 16-pixel images gives 3, and the last 2
    // pixels are dropped. A picture narrower than one image still counts as 1, and QImage fills
    // the missing area with transparent pixels.
    const int n = std::max(1, source.width() / list.cx);
    for (int i = 0; i < n; ++i)
        list.images.push_back(source.copy(i * list.cx, 0, list.cx, list.cy));
    list.count += n;
    return S_OK;
}

HRESULT CBranwelCtrl::AddOverlayImage(IPictureDisp* picture, OverlayEnum type, LONG* index)
{
    const HRESULT hr = AddTreeImage(picture, index);
    // Overlay slots run from 1 to 15. For another type the picture remains in the list under its
    // index but is tied to no slot. The short-circuit also protects the dereference, since a null
    // index pointer has already failed in AddTreeImage.
    if (SUCCEEDED(hr) && *index >= 0 && type >= 1 && type <= 15)
        SharedImageList().overlays[type] = *index;
    return hr;
}

HRESULT CBranwelCtrl::SetBatchMode(LONG v)
{
    // A nonzero value stops redrawing while the host makes many changes, and 0 turns it on again.
    // The calls are not counted, so a single 0 ends the batch however often it was begun.
    if (wnd_)
        wnd_->SetRedraw(v == 0);
    return S_OK;
}

HRESULT CBranwelCtrl::get_ScrollPos(LONG* p)
{
    if (!p)
        return E_POINTER;
    *p = wnd_ ? wnd_->VerticalBar().info.nPos : 0;
    return S_OK;
}

HRESULT CBranwelCtrl::put_ScrollPos(LONG v)
{
    if (wnd_)
        wnd_->SetVerticalPos(v);
    return S_OK;
}

// ---- Hosting ----

// ---- Persistence ----

namespace {
// The persisted properties with the types they are written in, in the order of the stream.
enum class Prop { ExtentX, ExtentY, Appearance, BackColor, BorderColor, BorderStyle, BorderWidth, Enabled, FillColor };
// One table row drives four paths: saving and loading through a property bag, and writing and
// reading a stream. The stream holds no names, so reordering rows or changing a type makes
// existing streams unreadable or assigns their values to the wrong property.
struct Persisted {
    Prop prop;
    const char16_t* name;
    VARTYPE type;
};
constexpr Persisted kPersisted[] = {
    {Prop::ExtentX, u"_cx", VT_I4},
    {Prop::ExtentY, u"_cy", VT_I4},
    {Prop::Appearance, u"Appearance", VT_UI2},
    {Prop::BackColor, u"BackColor", VT_I4},
    {Prop::BorderColor, u"BorderColor", VT_I4},
    {Prop::BorderStyle, u"BorderStyle", VT_UI4},
    {Prop::BorderWidth, u"BorderWidth", VT_UI4},
    {Prop::Enabled, u"Enabled", VT_BOOL},
    {Prop::FillColor, u"FillColor", VT_I4},
};
// Also fixes the length of StreamContent::values, so the value at index i always belongs to row i
// of the table.
constexpr size_t kPersistedCount = std::size(kPersisted);

// Brings every property to a LONG so that both formats can share one loop. Colours keep their bit
// pattern, and Enabled becomes -1 or 0, the two forms of VARIANT_BOOL.
LONG PersistedValue(const CBranwelCtrl& c, Prop prop)
{
    switch (prop) {
    case Prop::ExtentX:
        return c.extent.cx;
    case Prop::ExtentY:
        return c.extent.cy;
    case Prop::Appearance:
        return c.appearance;
    case Prop::BackColor:
        return static_cast<LONG>(c.backColor);
    case Prop::BorderColor:
        return static_cast<LONG>(c.borderColor);
    case Prop::BorderStyle:
        return c.borderStyle;
    case Prop::BorderWidth:
        return c.borderWidth;
    case Prop::Enabled:
        return c.enabled ? VARIANT_TRUE : VARIANT_FALSE;
    case Prop::FillColor:
        return static_cast<LONG>(c.fillColor);
    }
    return 0;
}

// Counterpart of PersistedValue. The background colour goes through its setter, which sets the
// dirty flag; both Load methods therefore clear that flag after the last property has been
// applied.
void ApplyPersisted(CBranwelCtrl& c, Prop prop, LONG v)
{
    switch (prop) {
    case Prop::ExtentX:
        c.extent.cx = v;
        break;
    case Prop::ExtentY:
        c.extent.cy = v;
        break;
    case Prop::Appearance:
        c.appearance = static_cast<unsigned short>(v);
        break;
    case Prop::BackColor:
        c.put_BackColor(static_cast<OLE_COLOR>(v));
        break;
    case Prop::BorderColor:
        c.borderColor = static_cast<OLE_COLOR>(v);
        break;
    case Prop::BorderStyle:
        c.put_BorderStyle(v);
        break;
    case Prop::BorderWidth:
        c.borderWidth = v;
        break;
    case Prop::Enabled:
        // Accepts any nonzero number, so -1 from a VT_BOOL and 1 from a host that stored a plain
        // integer both mean enabled.
        c.enabled = v != 0;
        break;
    case Prop::FillColor:
        c.fillColor = static_cast<OLE_COLOR>(v);
        break;
    }
}

// The stream form: a version, each property as its VARTYPE and its value (two bytes for
// VT_UI2 and VT_BOOL, four for the others), then VT_DISPATCH, a byte telling whether a font
// follows, and the font: its name as a count and UTF-16 units, size (ten-thousandths of a
// point), weight, character set, italic, underline, strikethrough. Little-endian throughout.
constexpr std::uint32_t kStreamVersion = 0x00010000;
// Longer than any face name; a larger count is a damaged stream, not a name to allocate for.
constexpr std::uint32_t kMaxFaceName = 1024;
// The stream of a storage that holds the control.
constexpr const char16_t* kContentsStream = u"Contents";

unsigned ValueSize(VARTYPE type)
{
    return type == VT_UI2 || type == VT_BOOL ? 2 : 4;
}

// Writes integers byte by byte and remembers the first failure. Once hr has failed, later calls
// write nothing, so a caller can put a whole record and check hr once at the end.
class StreamWriter {
public:
    explicit StreamWriter(IStream* stream) : stream_(stream) {}
    void Put(std::uint64_t v, unsigned size)
    {
        // The size must not exceed 8, the length of this buffer. The lowest byte goes first:
        // 0x00010000 in four bytes becomes 00 00 01 00, whatever the byte order of the machine.
        std::uint8_t bytes[8];
        for (unsigned i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
        ULONG written = 0;
        if (SUCCEEDED(hr) && FAILED(hr = stream_->Write(bytes, size, &written)))
            return;
        // A stream may report success and still take fewer bytes than asked. That is treated as a
        // full medium, since the remainder would be missing from the record.
        if (SUCCEEDED(hr) && written != size)
            hr = STG_E_MEDIUMFULL;
    }
    HRESULT hr = S_OK;

private:
    IStream* stream_;
};

// Reads what StreamWriter wrote, with the same lasting hr: after the first failure nothing more is
// read and every call returns 0. A caller that acts on a value must therefore tell a real 0 from a
// failure by looking at hr.
class StreamReader {
public:
    explicit StreamReader(IStream* stream) : stream_(stream) {}
    std::uint64_t Get(unsigned size)
    {
        std::uint8_t bytes[8]{};
        ULONG read = 0;
        // A short read at the end of the stream may come with a success code, so the byte count is
        // compared as well and turned into a read fault.
        if (SUCCEEDED(hr) && (FAILED(hr = stream_->Read(bytes, size, &read)) || read != size))
            hr = FAILED(hr) ? hr : STG_E_READFAULT;
        std::uint64_t v = 0;
        for (unsigned i = 0; SUCCEEDED(hr) && i < size; ++i)
            v |= std::uint64_t{bytes[i]} << (8 * i);
        return v;
    }
    HRESULT hr = S_OK;

private:
    IStream* stream_;
};

// What a stream holds, read whole before any of it is applied.
struct StreamContent {
    // In the order of kPersisted, already widened to LONG for ApplyPersisted.
    std::array<LONG, kPersistedCount> values{};
    bool hasFont = false;
    std::u16string faceName;
    FONTDESC font;
};

// Parses and checks the complete layout without touching the control. Whenever a marker does not
// match, the reader's own error takes precedence, so a stream that is cut short reports the read
// failure rather than a wrong version or type.
HRESULT ReadContent(IStream* stream, StreamContent& out)
{
    StreamReader in(stream);
    if (in.Get(4) != kStreamVersion)
        return FAILED(in.hr) ? in.hr : E_FAIL;
    for (size_t i = 0; i < kPersistedCount && SUCCEEDED(in.hr); ++i) {
        const VARTYPE type = kPersisted[i].type;
        // The type is stored before each value and has to match the table. A mismatch means that
        // the following bytes would be cut at the wrong width, so reading stops here.
        if (in.Get(2) != type)
            return FAILED(in.hr) ? in.hr : DISP_E_TYPEMISMATCH;
        const std::uint64_t v = in.Get(ValueSize(type));
        // VT_BOOL is sign-extended from 16 bits, so FF FF becomes -1. The same bytes as VT_UI2
        // become 65535, because that type has no sign.
        out.values[i] = type == VT_BOOL ? static_cast<short>(v) : static_cast<LONG>(static_cast<std::uint32_t>(v));
    }
    if (in.Get(2) != VT_DISPATCH)
        return FAILED(in.hr) ? in.hr : DISP_E_TYPEMISMATCH;
    out.hasFont = in.Get(1) != 0;
    if (out.hasFont) {
        const std::uint64_t length = in.Get(4);
        // Checked before the loop, so a damaged count cannot drive it. A failed read gives a
        // length of 0, skips the loop and is reported through in.hr at the end.
        if (length > kMaxFaceName)
            return STG_E_READFAULT;
        for (std::uint64_t i = 0; i < length && SUCCEEDED(in.hr); ++i)
            out.faceName.push_back(static_cast<char16_t>(in.Get(2)));
        // The size is a CY value in ten-thousandths: 8.25 points is stored as 82500.
        out.font.cySize.int64 = static_cast<LONGLONG>(in.Get(8));
        out.font.sWeight = static_cast<short>(in.Get(2));
        out.font.sCharset = static_cast<short>(in.Get(2));
        out.font.fItalic = in.Get(1) != 0;
        out.font.fUnderline = in.Get(1) != 0;
        out.font.fStrikethrough = in.Get(1) != 0;
    }
    return in.hr;
}
} // namespace

HRESULT CBranwelCtrl::GetClassID(CLSID* p)
{
    return p ? (*p = CLSID_BranwelCtrl, S_OK) : E_POINTER;
}

HRESULT CBranwelCtrl::putref_Font(IFontDisp* v)
{
    // The smart pointer releases the previous font and takes a reference on the new one. Null is
    // accepted and leaves the control without a font.
    font = v;
    dirty = true;
    Invalidate();
    return S_OK;
}

HRESULT CBranwelCtrl::get_Font(IFontDisp** p)
{
    if (!p)
        return E_POINTER;
    *p = font;
    if (*p)
        (*p)->AddRef();
    return S_OK;
}

// Brings the stored extent up to date before saving. A client rectangle starts at 0,0, so right
// and bottom are its width and height. Without a site the last known extent is kept and saved.
void CBranwelCtrl::TakeSiteExtent()
{
    if (site_) {
        RECT rc{};
        ::GetClientRect(site_, &rc);
        extent = {vt::ui::PixelsToHimetric(rc.right), vt::ui::PixelsToHimetric(rc.bottom)};
    }
}

// Writes each table row under its name, then the font if there is one. The first failing write
// ends the method, and the dirty flag then stays as it was, so the host still sees unsaved
// changes.
HRESULT CBranwelCtrl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL)
{
    if (!bag)
        return E_POINTER;
    TakeSiteExtent();
    for (const Persisted& p : kPersisted) {
        const LONG v = PersistedValue(*this, p.prop);
        VARIANT value;
        VariantInit(&value);
        // Every value starts out as a VT_I4 and is converted to the type of its row. Enabled, held
        // as -1, thus becomes a VT_BOOL.
        value.vt = VT_I4;
        value.lVal = v;
        if (p.type != VT_I4 && FAILED(VariantChangeType(&value, &value, 0, p.type))) {
            // A negative number has no unsigned form: its bits are kept.
            value.vt = p.type;
            value.ulVal = static_cast<ULONG>(v);
        }
        if (const HRESULT hr = bag->Write(reinterpret_cast<LPCOLESTR>(p.name), &value); FAILED(hr))
            return hr;
    }
    if (font) {
        CComVariant value(static_cast<IDispatch*>(font.p));
        if (const HRESULT hr = bag->Write(u"Font", &value); FAILED(hr))
            return hr;
    }
    if (clearDirty)
        dirty = false;
    return S_OK;
}

HRESULT CBranwelCtrl::Load(IPropertyBag* bag, IErrorLog* log)
{
    if (!bag)
        return E_POINTER;
    // A property the bag lacks, or holds in a form that is no number, keeps its value.
    for (const Persisted& p : kPersisted) {
        CComVariant value;
        // The requested type is set before reading, because a property bag takes it from the
        // VARIANT and converts to it where it can.
        value.vt = p.type;
        if (FAILED(bag->Read(reinterpret_cast<LPCOLESTR>(p.name), &value, log)))
            continue;
        // Whatever type the bag returned is brought back to VT_I4, the common form ApplyPersisted
        // expects.
        if (FAILED(VariantChangeType(&value, &value, 0, VT_I4)))
            continue;
        ApplyPersisted(*this, p.prop, value.lVal);
    }
    // So does a font that is no font.
    CComVariant value;
    value.vt = VT_DISPATCH;
    CComPtr<IFontDisp> loaded;
    // A host may return the object as either interface type. Both pointers share storage in the
    // VARIANT union, so punkVal serves for both, and QueryInterface decides whether the object
    // really is a font.
    if (SUCCEEDED(bag->Read(u"Font", &value, log)) && (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) &&
        value.punkVal && SUCCEEDED(value.punkVal->QueryInterface(&loaded.p)))
        font = loaded;
    // Applying the properties may have set the flag, but a control that has just been loaded has
    // no unsaved changes.
    dirty = false;
    return S_OK;
}

HRESULT CBranwelCtrl::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    // The font is queried before the first byte is written, so a font that cannot be described
    // leaves the stream untouched.
    CComPtr<IFont> described;
    if (font && FAILED(font->QueryInterface(&described.p)))
        return E_NOINTERFACE; // a font that cannot be described would be lost silently
    TakeSiteExtent();
    StreamWriter out(stream);
    out.Put(kStreamVersion, 4);
    for (const Persisted& p : kPersisted) {
        out.Put(p.type, 2);
        // Only the low bytes are written: Enabled as -1 becomes 0xFFFFFFFF and goes out as FF FF,
        // which ReadContent turns back into -1.
        out.Put(static_cast<std::uint32_t>(PersistedValue(*this, p.prop)), ValueSize(p.type));
    }
    out.Put(VT_DISPATCH, 2);
    out.Put(described ? 1 : 0, 1);
    if (described) {
        CComBSTR name;
        CY size;
        short weight = 0, charset = 0;
        VARIANT_BOOL italic = 0, underline = 0, strike = 0;
        described->get_Name(&name);
        described->get_Size(&size);
        described->get_Weight(&weight);
        described->get_Charset(&charset);
        described->get_Italic(&italic);
        described->get_Underline(&underline);
        described->get_Strikethrough(&strike);
        const QString face = name.ToQString();
        // The same limit as in ReadContent. A longer name would be written successfully and then
        // be refused on loading.
        if (static_cast<std::uint32_t>(face.size()) > kMaxFaceName)
            return E_INVALIDARG;
        out.Put(static_cast<std::uint32_t>(face.size()), 4);
        for (QChar c : face)
            out.Put(c.unicode(), 2);
        out.Put(static_cast<std::uint64_t>(size.int64), 8);
        out.Put(static_cast<std::uint16_t>(weight), 2);
        out.Put(static_cast<std::uint16_t>(charset), 2);
        out.Put(italic ? 1 : 0, 1);
        out.Put(underline ? 1 : 0, 1);
        out.Put(strike ? 1 : 0, 1);
    }
    // Covers every write above at once, as StreamWriter keeps the first failure. The dirty flag is
    // cleared only after this check.
    if (FAILED(out.hr))
        return out.hr;
    if (clearDirty)
        dirty = false;
    return S_OK;
}

// Works in three stages: parse the stream, create the font, then apply. Everything that can fail
// comes before the first change to the control.
HRESULT CBranwelCtrl::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // A stream that is cut short, of another version or damaged changes nothing.
    StreamContent content;
    if (const HRESULT hr = ReadContent(stream, content); FAILED(hr))
        return hr;
    CComPtr<IFontDisp> loaded;
    if (content.hasFont) {
        // This string must outlive the font creation below, because the description only points to
        // its characters.
        CComBSTR face(QString::fromStdU16String(content.faceName));
        content.font.lpstrName = face;
        if (const HRESULT hr =
                OleCreateFontIndirect(&content.font, vt::uuidof<IFontDisp>(), reinterpret_cast<void**>(&loaded.p));
            FAILED(hr))
            return hr;
    }
    for (size_t i = 0; i < kPersistedCount; ++i)
        ApplyPersisted(*this, kPersisted[i].prop, content.values[i]);
    // A stream without a font clears the present one. This differs from loading a property bag,
    // where a missing font leaves the present one in place.
    font = loaded;
    dirty = false;
    return S_OK;
}

// Finds the size by performing a real save into a memory stream and seeking to its end. The figure
// thus matches the current properties and the length of the font name. The save also refreshes the
// extent from the site, but the dirty flag is put back.
HRESULT CBranwelCtrl::GetSizeMax(ULONGLONG* size)
{
    if (!size)
        return E_POINTER;
    CComPtr<IStream> counted;
    if (const HRESULT hr = vt::CreateMemoryStream({}, &counted.p); FAILED(hr))
        return hr;
    const bool wasDirty = dirty;
    const HRESULT hr = Save(counted, FALSE);
    dirty = wasDirty;
    if (FAILED(hr))
        return hr;
    return counted->Seek(0, STREAM_SEEK_END, size);
}

HRESULT CBranwelCtrl::Load(IStorage* storage)
{
    if (!storage)
        return E_POINTER;
    CComPtr<IStream> stream;
    // Streams in a structured storage have to be opened for exclusive sharing; other sharing modes
    // are refused by the system's compound files.
    if (const HRESULT hr =
            storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream.p);
        FAILED(hr))
        return hr;
    return Load(stream.p);
}

HRESULT CBranwelCtrl::Save(IStorage* storage, BOOL)
{
    if (!storage)
        return E_POINTER;
    CComPtr<IStream> stream;
    // STGM_CREATE replaces an earlier stream of the same name, so no remains of a longer old one
    // can follow the new contents.
    if (const HRESULT hr = storage->CreateStream(kContentsStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                                 0, 0, &stream.p);
        FAILED(hr))
        return hr;
    return Save(stream.p, TRUE);
}

// Moves the control to another parent window or, with null, removes its window. The old tree
// window is destroyed before the new one is made, while the items live in the control and survive
// the change.
HRESULT CBranwelCtrl::SetSite(HWND site)
{
    if (wnd_) {
        wnd_->DestroyWindow();
        wnd_.reset();
    }
    site_ = site;
    if (!site)
        return S_OK;
    wnd_ = std::make_unique<CTreeWnd>(*this);
    if (!wnd_->CreateIn(site)) {
        wnd_.reset();
        return E_FAIL;
    }
    // The defaults overwrite any text set earlier, so a host must call put_Localization after the
    // site is set, and again after each change of site.
    for (int i = 0; i < LocalizationCount; ++i)
        texts[i] = QString::fromUtf16(kDefaultTexts[i]);
    return S_OK;
}

void CBranwelCtrl::Invalidate()
{
    if (wnd_)
        wnd_->Refresh();
}

// ---- Records, indexes, numbers ----

std::map<QString, CComPtr<ITreeNode>>* CBranwelCtrl::IndexFor(unsigned kind)
{
    if (kind & kReference)
        return nullptr;
    if (kind & kDevice)
        return &devices_;
    if (kind & kContact)
        return &contacts_;
    if (kind & kRelay)
        return &relays_;
    if (kind & kView)
        return &views_;
    if (kind & kGroup)
        return &groups_;
    if (kind & kSite)
        return &sites_;
    if (kind & kSequence)
        return &sequences_;
    return nullptr;
}

void CBranwelCtrl::AddToNumberMap(TreeNodeBase* node)
{
    ULONG number = 0;
    node->get_KpdNumber(&number);
    // An entry that exists already is kept, so with two nodes numbered 5 the first one inserted is
    // the one that SelectNodeByKpdNumber finds.
    numbers_.try_emplace(number, CComPtr<ITreeNode>(node->AsTreeNode()));
}

void CBranwelCtrl::EraseNumber(TreeNodeBase* node)
{
    if (prefixStyle == PSNo || node->kpdNumber == 0)
        return;
    // A number keeps its first node: removing a later node with the same number must not
    // unmap the first one.
    auto it = numbers_.find(node->kpdNumber);
    if (it != numbers_.end() && NodeOf(it->second) == node)
        numbers_.erase(it);
}

// Everything the control keeps for one item that goes: its index entry, its number, the
// record's node reference, and the node's item.
void CBranwelCtrl::ForgetItem(Item item, Tree::Entry& entry)
{
    Record* r = entry.record.get();
    if (!r)
        return;
    TreeNodeBase* node = NodeOf(r->node);
    // Only the item that the node itself names may remove its registration. Another item showing
    // the same node fails this test, and deleting it leaves the node's index entry and number
    // alone.
    if (node && node->item == item) {
        if (auto* index = IndexFor(r->kind)) {
            // The search goes by node, not by key, since the record does not hold the key for
            // every kind: a group is indexed by host id, but its tag is its name. Erasing releases
            // the index's reference; the record's own one keeps the node alive for the lines
            // below.
            for (auto it = index->begin(); it != index->end(); ++it) {
                if (NodeOf(it->second) == node) {
                    index->erase(it);
                    break;
                }
            }
        }
        EraseNumber(node);
        node->item = 0;
        // A device's companion shares its item and must lose it at the same time, or it would go
        // on naming an item that no longer exists.
        if (auto* device = dynamic_cast<DeviceNode*>(node); device && device->companion)
            device->companion->item = 0;
    }
    // The caret must not name a deleted item, because the selection methods look it up later.
    if (tree.caret == item)
        tree.caret = 0;
}

// Used before the whole tree is cleared. With the maps already empty, ForgetItem has no entries to
// search for and only detaches the nodes.
void CBranwelCtrl::EmptyIndexes()
{
    for (auto* index : {&devices_, &contacts_, &relays_, &views_, &groups_, &sites_, &sequences_})
        index->clear();
    numbers_.clear();
}

// Deletes an item with its whole subtree. ForgetItem runs for each of them, so descendants lose
// their registrations too.
void CBranwelCtrl::RemoveItemWithNode(Item item)
{
    tree.Delete(item, [this](Item i, Tree::Entry& e) { ForgetItem(i, e); });
    Invalidate();
}

// Returns 0 for a node of another control or one whose item is gone. As 0 also stands for the root
// of the tree, callers that must tell the two apart test for a null node first, as SelectNode
// does.
Item CBranwelCtrl::ItemOf(ITreeNode* node) const
{
    TreeNodeBase* n = NodeOf(node);
    return n && n->control == this && tree.Exists(n->item) ? n->item : 0;
}

HRESULT CBranwelCtrl::Out(TreeNodeBase* node, ITreeNode** p)
{
    *p = nullptr;
    if (!node)
        return S_OK;
    return node->AsTreeNode()->QueryInterface(p);
}

// ---- Insertion ----

Item CBranwelCtrl::SortedPosition(Item parent, const QString& name, LONG type)
{
    Item after = kFirst;
    for (Item c : tree.Children(parent)) {
        const Tree::Entry* e = tree.Get(c);
        if (sorted) {
            if (CompareFoldAZ(e->text, name) <= 0)
                after = c;
        } else if (type == Group && e->record && (e->record->kind & kGroup)) {
            if (e->text <= name)
                after = c;
        }
    }
    return after;
}

// Creates a node and fills in what all kinds have in common. The node comes back holding one
// reference, which the following call of Create takes over on success and on failure alike. On
// failure the error text is set and failed becomes true.
template <class T> CComObject<T>* CBranwelCtrl::MakeNode(const TreeNodeData& d, const char* failure, bool& failed)
{
    CComObject<T>* node = nullptr;
    if (FAILED(CComObject<T>::CreateInstance(&node)) || !node) {
        SetError(E_OUTOFMEMORY, QString::fromUtf8(failure));
        failed = true;
        return nullptr;
    }
    node->AddRef();
    node->control = this;
    node->text = vt::FromBstr(d.bstrIDString);
    node->idString = node->text;
    node->tooltip = vt::FromBstr(d.bstrTooltip);
    RegisterNode(node);
    return node;
}

// Gives the node its item and record and hands the caller a reference of its own. Afterwards the
// record's reference keeps the node alive, which is why the insertion methods may go on using
// their raw pointer after a successful call, but not after a failed one.
HRESULT CBranwelCtrl::Create(TreeNodeBase* node, Item parent, Item after, const QString& text, const TreeNodeData& d,
                             unsigned kind, const QString& tag, ITreeNode** out)
{
    const unsigned state = d.bExpanded ? kStateExpanded : 0;
    const Item item = tree.Insert(parent, after, text, d.nImageIndex, d.nImageIndex, state);
    if (item == 0) {
        // Gives up the reference from MakeNode, so a node that got no item does not leak.
        node->AsTreeNode()->Release();
        return E_FAIL;
    }
    node->item = item;
    auto record = std::make_unique<Record>();
    record->kind = kind;
    record->tag = tag;
    record->node = node->AsTreeNode();
    tree.Get(item)->record = std::move(record);
    node->AsTreeNode()->QueryInterface(out);
    node->AsTreeNode()->Release(); // the record keeps its own reference
    Invalidate();
    return S_OK;
}

// Looks at direct children only and returns the first match, or 0. Items without a record are
// skipped, but the node handed to the test may be null, so every test has to check it.
Item CBranwelCtrl::FindChild(Item parent, const std::function<bool(Item, Record&, TreeNodeBase*)>& match) const
{
    for (Item c : tree.Children(parent)) {
        const Tree::Entry* e = tree.Get(c);
        if (e->record && match(c, *e->record, NodeOf(e->record->node)))
            return c;
    }
    return 0;
}

// Chooses the sibling to insert after and leaves the rest to InsertNode. Sites are kept before
// groups and both before other nodes, each ordered by tag; nodes of other types go to the end.
HRESULT CBranwelCtrl::AddNode(ITreeNode* parent, TreeNodeData* data, ITreeNode** p)
{
    if (!data || !p)
        return E_POINTER;
    const Item P = parent ? ItemOf(parent) : 0;
    const QString name = vt::FromBstr(data->bstrIDString);
    Item last = 0;
    for (Item c : tree.Children(P)) {
        const Record* r = tree.Get(c)->record.get();
        if (data->nNodeType == Group && r) {
            if (!(r->kind & (kGroup | kSite)))
                break;
            // With groups "A" and "C" present, a new "B" stops at "C", so "A" remains the last
            // sibling seen. Sites do not stop the search, which places groups behind them.
            if ((r->kind & kGroup) && r->tag >= name)
                break;
        } else if (data->nNodeType == Site && r) {
            if (!(r->kind & kSite) || r->tag >= name)
                break;
        }
        last = c;
    }
    ITreeNode* after = nullptr;
    if (last != 0)
        after = tree.RecordOf(last) ? tree.RecordOf(last)->node.p : nullptr;
    if (last != 0 && after)
        return InsertNode(parent, after, data, p);
    if (last != 0) {
        // An item without a node: insert straight after it.
        return InsertNode(parent, nullptr, data, p);
    }
    return InsertNode(parent, nullptr, data, p);
}

// Clears the last error and the result first, then resolves parent and position and dispatches by
// node type. Afterwards a null result with S_OK means that nothing was inserted: a duplicate, an
// unsuitable parent, an unknown type or a failed creation.
HRESULT CBranwelCtrl::InsertNode(ITreeNode* parent, ITreeNode* insertAfter, TreeNodeData* data, ITreeNode** p)
{
    if (!data || !p)
        return E_POINTER;
    *p = nullptr;
    SetError(S_OK, QString());
    const TreeNodeData& d = *data;
    const LONG type = d.nNodeType;
    Insertion in{parent, insertAfter, d, parent ? ItemOf(parent) : 0, 0, {}, {}, p};
    in.name = vt::FromBstr(d.bstrIDString);
    in.host = vt::FromBstr(d.bstrHostID);
    // A sibling named by the caller takes precedence over sorting; the sorted position is worked
    // out only when there is none.
    in.A = insertAfter ? ItemOf(insertAfter) : SortedPosition(in.P, in.name, type);

    switch (type) {
    case View:
        return InsertView(in);
    case Device:
    case Camera:
        return InsertDevice(in);
    case Contact:
    case Relay:
        return InsertContact(in, type == Relay);
    case Sequence:
        return InsertSequence(in);
    case ViewReference:
        return InsertViewReference(in);
    case DeviceReference:
    case CameraReference:
        return InsertCameraReference(in);
    case ContactReference:
    case RelayReference:
        return InsertContactReference(in, type == RelayReference);
    case CaptureFile:
    case ExportFile:
        return InsertFile(in, type == ExportFile ? kExportFile : kCaptureFile);
    case FileTrack:
    case CameraTrack:
        return InsertTrack(in);
    case Group:
    case Site:
        return InsertGroup(in, type == Site);
    default:
        return S_OK;
    }
}

// A node already in its index is refused with the control's error text, not a failed result.
HRESULT CBranwelCtrl::Duplicate()
{
    SetError(E_INVALIDARG, QStringLiteral("Node was already been added to the Tree"));
    return S_OK;
}

// To be called after TakeKpdNumber, since the map takes its key from the node. Without a prefix
// style no numbers are mapped at all.
void CBranwelCtrl::Numbered(TreeNodeBase* n)
{
    if (prefixStyle != PSNo)
        AddToNumberMap(n);
}

// With onlyNonZero a 0 from the host leaves the node's own number as it is; otherwise 0 is stored
// like any other number.
void CBranwelCtrl::TakeKpdNumber(TreeNodeBase* n, const TreeNodeData& d, bool onlyNonZero)
{
    if (prefixStyle != PSNo && (!onlyNonZero || d.nKpdNumber != 0))
        n->kpdNumber = d.nKpdNumber;
}

HRESULT CBranwelCtrl::InsertView(const Insertion& in)
{
    bool failed = false;
    // Views exist only at the top level. They are appended there in the order of the calls,
    // whatever position was worked out before.
    if (in.parent)
        return E_INVALIDARG;
    if (views_.count(in.host))
        return Duplicate();
    auto* n = MakeNode<TreeNode>(in.d, "Failed to create a new ViewNode object", failed);
    if (failed)
        return S_OK;
    TakeKpdNumber(n, in.d, false);
    HRESULT hr = Create(n, 0, kLast, n->FormatNodeText(), in.d, kView, in.host, in.p);
    if (FAILED(hr))
        return hr;
    // The overlay index is kept in the state bits from bit 8 upwards, so 3 becomes 0x300. Values
    // outside 1 to 15 leave the item without an overlay.
    if (in.d.nOverlayImageIndex >= 1 && in.d.nOverlayImageIndex <= 15) {
        Tree::Entry* e = tree.Get(n->item);
        e->state = (e->state & ~kStateOverlayMask) | (static_cast<unsigned>(in.d.nOverlayImageIndex) << 8);
    }
    // Registered only after Create has succeeded, so the index never holds a node without an item.
    views_[in.host] = n->AsTreeNode();
    Numbered(n);
    return S_OK;
}

HRESULT CBranwelCtrl::InsertDevice(const Insertion& in)
{
    bool failed = false;
    const QString key = Key(in.d.bstrHostID, in.d.nIndex);
    if (devices_.count(key))
        return Duplicate();
    auto* n = MakeNode<DeviceNode>(in.d, "Failed to create a new DeviceNode object", failed);
    if (failed)
        return S_OK;
    n->devId = in.host;
    n->deviceType = in.d.nDeviceType;
    TakeKpdNumber(n, in.d, true);
    HRESULT hr = Create(n, in.P, in.A, n->FormatNodeText(), in.d, kDevice, QString(), in.p);
    if (FAILED(hr))
        return hr;
    devices_[key] = n->AsTreeNode();
    if (prefixStyle == PSSequentially) {
        AddToNumberMap(n);
    } else if (prefixStyle == PSPerNode) {
        Record* pr = in.P ? tree.RecordOf(in.P) : nullptr;
        if (pr && !(pr->kind & (kGroup | kSite)) && NodeOf(pr->node))
            NodeOf(pr->node)->AddKpdChild(n->AsTreeNode());
        else
            AddToNumberMap(n);
    }
    return S_OK;
}

HRESULT CBranwelCtrl::InsertContact(const Insertion& in, bool relay)
{
    bool failed = false;
    // Relays and contacts share the node class but not the index, so a relay and a contact with
    // the same host id and index can both exist.
    auto& index = relay ? relays_ : contacts_;
    const QString key = Key(in.d.bstrHostID, in.d.nIndex);
    if (index.count(key))
        return Duplicate();
    auto* n = MakeNode<ContactNode>(in.d, "Failed to create a new ContactNode object", failed);
    if (failed)
        return S_OK;
    n->relay = relay;
    n->devId = in.host;
    n->index = in.d.nIndex;
    TakeKpdNumber(n, in.d, true);
    HRESULT hr =
        Create(n, in.P, in.A, relay ? n->FormatNodeText() : in.name, in.d, relay ? kRelay : kContact, QString(), in.p);
    if (FAILED(hr))
        return hr;
    index[key] = n->AsTreeNode();
    Numbered(n);
    return S_OK;
}

HRESULT CBranwelCtrl::InsertSequence(const Insertion& in)
{
    bool failed = false;
    // Sequences are identified by host id alone, without an index, and the check covers the whole
    // tree rather than one parent.
    if (sequences_.count(in.host))
        return Duplicate();
    auto* n = MakeNode<TreeNode>(in.d, "Failed to create a new SequenceNode object", failed);
    if (failed)
        return S_OK;
    TakeKpdNumber(n, in.d, false);
    HRESULT hr = Create(n, in.P, in.A, n->FormatNodeText(), in.d, kSequence, in.host, in.p);
    if (FAILED(hr))
        return hr;
    sequences_[in.host] = n->AsTreeNode();
    Numbered(n);
    return S_OK;
}

HRESULT CBranwelCtrl::InsertViewReference(const Insertion& in)
{
    bool failed = false;
    auto* n = MakeNode<TreeNode>(in.d, "Failed to create a new ViewNode object", failed);
    if (failed)
        return S_OK;
    // Replaces the id that MakeNode took from the name. FindNode compares this field with the host
    // id to find a view reference.
    n->idString = in.host;
    return Create(n, in.P, in.A, n->FormatNodeText(), in.d, kView | kReference, QString(), in.p);
}

HRESULT CBranwelCtrl::InsertCameraReference(const Insertion& in)
{
    bool failed = false;
    if (!in.parent)
        return E_INVALIDARG;
    Record* pr = tree.RecordOf(in.P);
    // Camera references belong under a view or a sequence. Another parent is passed over with S_OK
    // and a null result, while a missing parent is an error.
    if (!pr || !(pr->kind & (kView | kSequence)))
        return S_OK;
    auto* n = MakeNode<CameraNode>(in.d, "Failed to create a new CameraNode object", failed);
    if (failed)
        return S_OK;
    n->devId = in.host;
    n->index = in.d.nIndex;
    if (prefixStyle != PSNo) {
        n->kpdNumber = in.d.nKpdNumber;
        if (prefixStyle != PSFirstGen && NodeOf(pr->node))
            NodeOf(pr->node)->AddKpdChild(n->AsTreeNode());
    }
    // Always appended: FindNode addresses these references by their position under the parent, so
    // inserting in between would shift the numbers of those that follow.
    return Create(n, in.P, kLast, n->FormatNodeText(), in.d, kCamera | kReference, QString(), in.p);
}

HRESULT CBranwelCtrl::InsertContactReference(const Insertion& in, bool relay)
{
    bool failed = false;
    if (!in.parent)
        return E_INVALIDARG;
    Record* pr = tree.RecordOf(in.P);
    if (!pr || !(pr->kind & kView))
        return S_OK;
    const unsigned kind = relay ? kRelay : kContact;
    // The same contact may appear once per view. A second one is ignored with S_OK and, unlike an
    // indexed duplicate, sets no error text.
    if (FindChild(in.P, [&](Item, Record& r, TreeNodeBase* node) {
            auto* c = dynamic_cast<ContactNode*>(node);
            return (r.kind & kind) && (r.kind & kReference) && c && c->devId == in.host && c->index == in.d.nIndex;
        }))
        return S_OK;
    auto* n = MakeNode<ContactNode>(in.d, "Failed to create a new ContactNode object", failed);
    if (failed)
        return S_OK;
    n->relay = relay;
    n->devId = in.host;
    n->index = in.d.nIndex;
    return Create(n, in.P, in.A, relay ? n->FormatNodeText() : in.name, in.d, (relay ? kRelay : kContact) | kReference,
                  QString(), in.p);
}

HRESULT CBranwelCtrl::InsertFile(const Insertion& in, unsigned kind)
{
    bool failed = false;
    // The same location is refused only under the same parent and for the same kind, so a capture
    // file and an export file may share it.
    if (FindChild(in.P, [&](Item, Record& r, TreeNodeBase* node) {
            auto* f = dynamic_cast<FileNode*>(node);
            return (r.kind & kind) && f && f->location == in.host;
        }))
        return Duplicate();
    auto* n = MakeNode<FileNode>(in.d, "Failed to create a new FileNode object", failed);
    if (failed)
        return S_OK;
    n->location = in.host;
    TakeKpdNumber(n, in.d, false);
    HRESULT hr = Create(n, in.P, in.A, n->FormatNodeText(), in.d, kind, in.host, in.p);
    if (FAILED(hr))
        return hr;
    tree.RecordOf(n->item)->created = 0;
    Numbered(n);
    return S_OK;
}

HRESULT CBranwelCtrl::InsertTrack(const Insertion& in)
{
    bool failed = false;
    const LONG type = in.d.nNodeType;
    if (!in.parent)
        return E_INVALIDARG;
    Record* pr = tree.RecordOf(in.P);
    if (!pr)
        return S_OK;
    // A track is identified by host id and index within its parent. A repeated one is ignored
    // without an error text.
    if (FindChild(in.P, [&](Item, Record& r, TreeNodeBase* node) {
            auto* t = dynamic_cast<TrackNode*>(node);
            return (r.kind & kTrack) && t && t->trackIdentifier == in.host && t->index == in.d.nIndex;
        }))
        return S_OK;
    auto* n = MakeNode<TrackNode>(in.d, "Failed to create a new TrackNode object", failed);
    if (failed)
        return S_OK;
    n->index = in.d.nIndex;
    n->type = type;
    n->trackIdentifier = in.host;
    TakeKpdNumber(n, in.d, false);
    const QString text = n->FormatNodeText();
    HRESULT hr =
        Create(n, in.P, in.A, text.isEmpty() ? in.name : text, in.d, kTrack, Key(in.d.bstrHostID, in.d.nIndex), in.p);
    if (FAILED(hr))
        return hr;
    // Tracks are numbered only within their parent and never enter the control's map, whatever the
    // prefix style.
    if (prefixStyle == PSPerNode && NodeOf(pr->node))
        NodeOf(pr->node)->AddKpdChild(n->AsTreeNode());
    return S_OK;
}

HRESULT CBranwelCtrl::InsertGroup(const Insertion& in, bool site)
{
    bool failed = false;
    const LONG type = in.d.nNodeType;
    auto& index = site ? sites_ : groups_;
    if (index.count(in.host))
        return Duplicate();
    auto* n = MakeNode<TreeNode>(
        in.d, site ? "Failed to create a new SiteNode object" : "Failed to create a new GroupNode object", failed);
    if (failed)
        return S_OK;
    n->idString = in.host;
    n->group = in.d.pGroup;
    // Under per-node numbering a group takes no number, because InsertDevice does not use groups
    // as a numbering level. Sites take theirs in every style that has numbers.
    if (prefixStyle != PSNo && (site || prefixStyle != PSPerNode))
        n->kpdNumber = in.d.nKpdNumber;
    QString text = site ? n->FormatNodeText() : in.name;
    if (text.isEmpty())
        text = in.name;
    HRESULT hr = Create(n, in.P, in.insertAfter ? in.A : (sorted || type == Group ? in.A : kFirst), text, in.d,
                        site ? kSite : kGroup, in.name, in.p);
    if (FAILED(hr))
        return hr;
    index[in.host] = n->AsTreeNode();
    // Only sites enter the number map; a group may hold a number but cannot be selected by it.
    if (site)
        Numbered(n);
    return S_OK;
}

// Looks indexed kinds up in their maps, where the parent plays no part, and searches the parent's
// direct children for references, files and tracks. Not finding anything is S_OK with a null
// result.
HRESULT CBranwelCtrl::FindNode(ITreeNode* parent, SearchData* data, ITreeNode** p)
{
    if (!data || !p)
        return E_POINTER;
    *p = nullptr;
    const Item P = parent ? ItemOf(parent) : 0;
    const QString host = vt::FromBstr(data->bstrHostID);
    const auto fromIndex = [&](std::map<QString, CComPtr<ITreeNode>>& index, const QString& key) {
        auto it = index.find(key);
        return it == index.end() ? S_OK : it->second->QueryInterface(p);
    };
    const auto fromChild = [&](Item c) { return c ? Out(NodeOf(tree.RecordOf(c)->node), p) : S_OK; };
    switch (data->nNodeType) {
    case View:
        if (parent)
            return E_INVALIDARG;
        return fromIndex(views_, host);
    case Device:
    case Camera:
        return fromIndex(devices_, Key(data->bstrHostID, data->nIndex));
    case Contact:
        return fromIndex(contacts_, Key(data->bstrHostID, data->nIndex));
    case Relay:
        return fromIndex(relays_, Key(data->bstrHostID, data->nIndex));
    case Sequence:
        return fromIndex(sequences_, host);
    case Group:
        return fromIndex(groups_, host);
    case Site:
        return fromIndex(sites_, host);
    case ViewReference:
        return fromChild(FindChild(P, [&](Item, Record& r, TreeNodeBase* n) {
            return (r.kind & kView) && (r.kind & kReference) && n && n->idString == host;
        }));
    case DeviceReference:
    case CameraReference: {
        if (!parent)
            return E_INVALIDARG;
        const auto& children = tree.Children(P);
        // The index counts from 1 over all children, whatever their kind: 2 means the second
        // child, at position 1. The child found is returned only if it really is a device or
        // camera reference.
        if (data->nIndex < 1 || static_cast<size_t>(data->nIndex) > children.size())
            return S_OK;
        const Item c = children[static_cast<size_t>(data->nIndex) - 1];
        const Record* r = tree.RecordOf(c);
        return r && (r->kind & kReference) && (r->kind & (kDevice | kCamera)) ? fromChild(c) : S_OK;
    }
    case ContactReference:
    case RelayReference: {
        if (!parent)
            return E_INVALIDARG;
        const unsigned kind = data->nNodeType == RelayReference ? kRelay : kContact;
        return fromChild(FindChild(P, [&](Item, Record& r, TreeNodeBase* n) {
            auto* c = dynamic_cast<ContactNode*>(n);
            return (r.kind & kind) && (r.kind & kReference) && c && c->devId == host && c->index == data->nIndex;
        }));
    }
    case CaptureFile:
    case ExportFile: {
        const unsigned kind = data->nNodeType == ExportFile ? kExportFile : kCaptureFile;
        return fromChild(FindChild(P, [&](Item, Record& r, TreeNodeBase* n) {
            auto* f = dynamic_cast<FileNode*>(n);
            return (r.kind & kind) && f && f->location == host;
        }));
    }
    case FileTrack:
    case CameraTrack:
        if (!parent)
            return E_INVALIDARG;
        return fromChild(FindChild(P, [&](Item, Record& r, TreeNodeBase* n) {
            auto* t = dynamic_cast<TrackNode*>(n);
            return (r.kind & kTrack) && t && t->trackIdentifier == host && t->index == data->nIndex;
        }));
    default:
        return S_OK;
    }
}

HRESULT CBranwelCtrl::RemoveNode(ITreeNode* node)
{
    // A null node means the whole tree. It is cleared without selection events and then
    // initialized again, which also fixes the edit configuration if that had not happened yet.
    if (!node) {
        EmptyIndexes();
        suppressSelectionEvents = true;
        tree.Delete(0, [this](Item i, Tree::Entry& e) { ForgetItem(i, e); });
        suppressSelectionEvents = false;
        return Initialize();
    }
    const Item item = ItemOf(node);
    if (item == 0 || !tree.RecordOf(item))
        return S_OK;
    // The whole subtree goes, and with it every descendant's index entry, number and record.
    RemoveItemWithNode(item);
    return S_OK;
}

HRESULT CBranwelCtrl::RemoveReferences(ITreeNode* node)
{
    const Item item = node ? ItemOf(node) : 0;
    if (item == 0)
        return S_OK;
    // A copy of the list, because removing a child changes the list that the tree holds.
    const std::vector<Item> children = tree.Children(item);
    for (Item c : children) {
        const Record* r = tree.RecordOf(c);
        if (r && (r->kind & kReference))
            RemoveItemWithNode(c);
    }
    return S_OK;
}

// Recreates the children of one item below another, depth first. Each copy is appended as the last
// child, so both subtrees have the same order, which Repoint relies on. The records share the
// nodes but are objects of their own.
void CBranwelCtrl::CopySubtree(Item from, Item toParent)
{
    for (Item c : tree.Children(from)) {
        const Tree::Entry* e = tree.Get(c);
        const Record* r = e->record.get();
        const auto& siblings = tree.Children(toParent);
        const Item after = siblings.empty() ? kFirst : siblings.back();
        // Overlay, bold and expansion are carried over. The selected bit is not, so copies start
        // out unselected.
        const Item copy = tree.Insert(toParent, after, e->text, e->image, e->selectedImage,
                                      e->state & (kStateOverlayMask | kStateBold | kStateExpanded));
        if (r) {
            auto rec = std::make_unique<Record>();
            rec->node = r->node; // a reference of its own
            rec->bold = r->bold;
            rec->tag = r->tag;
            const unsigned kinds = kDevice | kCamera | kContact | kRelay | kCaptureFile | kExportFile | kTrack;
            if (r->kind & kinds) {
                rec->kind = (r->kind & kinds) | kReference;
                const Record* pr = tree.RecordOf(toParent);
                const bool cameraUnderDevice = pr && (pr->kind & kDevice) && (rec->kind & kCamera);
                const bool trackUnderFile = pr && (pr->kind & kExportFile) && (rec->kind & kTrack);
                rec->created = cameraUnderDevice || trackUnderFile ? 1 : 0;
            } else {
                rec->kind = r->kind;
            }
            tree.Get(copy)->record = std::move(rec);
        }
        CopySubtree(c, copy);
    }
}

HRESULT CBranwelCtrl::MoveNode(ITreeNode* node, ITreeNode* newParent, ITreeNode* newAfter)
{
    if (!node)
        return E_INVALIDARG;
    const Item I = ItemOf(node);
    const Item N = newParent ? ItemOf(newParent) : 0;
    const Item A = newAfter ? ItemOf(newAfter) : 0;
    HRESULT result = S_OK;
    if (N && A && tree.Parent(A) != N)
        result = E_INVALIDARG;
    if ((N != 0 && N == tree.Parent(I)) || (A != 0 && A == tree.Previous(I)))
        return result;
    // Moves go to the top level, as the sequence list's drop expects.
    if (!MoveItem(I, 0, A && tree.Parent(A) == 0 ? A : kFirst, false))
        return E_FAIL;
    return result;
}

// Moves an item by building a copy at the target, pointing the nodes at it and deleting the
// original. Returns the new item, the old one if it is already in place, or 0 if the move is
// impossible. Item values held by a caller are no longer valid after a real move.
Item CBranwelCtrl::MoveItem(Item I, Item parent, Item after, bool asDrop)
{
    // An item cannot go below itself or one of its descendants: the copy would lie inside the
    // subtree being copied and be deleted along with the original.
    Tree::Entry* e = tree.Get(I);
    if (!e || !e->record || (parent && !tree.Exists(parent)) || parent == I || tree.IsDescendant(parent, I))
        return 0;
    if (tree.Parent(I) == parent) {
        const Item previous = tree.Previous(I);
        // Already in place means no previous sibling for kFirst, no next one for kLast, and
        // otherwise the named sibling directly before it. Naming the item itself also counts.
        if (after == I || (after == kFirst ? previous == 0 : after == kLast ? tree.Next(I) == 0 : after == previous))
            return I;
    }
    TreeNodeBase* n = NodeOf(e->record->node);
    // A drop takes the text from the node and keeps the item's expansion. Other moves keep the
    // displayed text and start collapsed.
    const QString text = asDrop && n ? n->text : e->text;
    const unsigned expanded = asDrop ? (e->state & kStateExpanded) : 0;
    const Item moved = tree.Insert(parent, after, text, e->image, e->selectedImage,
                                   (e->state & kStateOverlayMask) | (e->record->bold ? kStateBold : 0) | expanded);
    tree.Get(moved)->record = std::make_unique<Record>(*e->record);
    CopySubtree(I, moved);
    // Must come before the deletion, while the old and new subtrees can still be walked side by
    // side.
    Repoint(I, moved);
    // The old items go without touching the nodes' indexes: the nodes live on in the copies.
    tree.Delete(I);
    Invalidate();
    return moved;
}

// Points the nodes of a subtree's items at their copies; a node shown by another item as well
// (a reference copy) keeps its own item.
void CBranwelCtrl::Repoint(Item from, Item to)
{
    if (tree.caret == from)
        tree.caret = to;
    const Record* r = tree.RecordOf(to);
    if (TreeNodeBase* n = r ? NodeOf(r->node) : nullptr; n && n->item == from) {
        n->item = to;
        if (auto* d = dynamic_cast<DeviceNode*>(n); d && d->companion)
            d->companion->item = to;
    }
    const std::vector<Item> a = tree.Children(from), b = tree.Children(to);
    // Pairs children by position, which works because CopySubtree keeps their order.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        Repoint(a[i], b[i]);
}

bool CBranwelCtrl::ApplyChange(Item item, const Change& change)
{
    Tree::Entry* e = tree.Get(item);
    if (!e)
        return false;
    if (change.image) {
        e->image = change.imageIndex;
        e->selectedImage = change.selectedImage;
    }
    // Only bits inside the mask change. With the overlay mask, a state holding overlay 2 and bold
    // takes overlay 5 and stays bold.
    e->state = (e->state & ~change.stateMask) | (change.state & change.stateMask);
    if (change.text)
        e->text = change.textValue;
    return true;
}

// Repeats a change of item x on the reference items that show the same node. They are recognised
// by a node whose own item is x although the record belongs to another item; only device and
// camera references take part.
void CBranwelCtrl::Mirror(Item x, const Change& change)
{
    tree.WalkPostOrder([&](Item r) {
        Record* rec = tree.RecordOf(r);
        if (!rec || !(rec->kind & kReference) || r == x)
            return;
        if (!(rec->kind & (kDevice | kCamera)))
            return;
        TreeNodeBase* n = NodeOf(rec->node);
        if (!n || n->item != x)
            return;
        Change c = change;
        // Within a sequence the sequence overlay takes the place of the one in the change. Cameras
        // always get it, and devices only when the change does not itself set an overlay.
        if (rec->sequence) {
            if ((rec->kind & kCamera) || !(change.stateMask & kStateOverlayMask)) {
                c.stateMask |= kStateOverlayMask;
                c.state = (c.state & ~kStateOverlayMask) | (overlaySequence << 8);
            }
        }
        ApplyChange(r, c);
        rec->bold = (c.stateMask & kStateBold) && (c.state & kStateBold);
    });
}

HRESULT CBranwelCtrl::SetNodeImage(ITreeNode* node, LONG image)
{
    if (!node)
        return E_POINTER;
    const Item item = ItemOf(node);
    Change c;
    c.image = true;
    c.imageIndex = c.selectedImage = image;
    // Fails when the node has no item in this control, and nothing is mirrored or repainted then.
    if (!ApplyChange(item, c))
        return E_FAIL;
    Mirror(item, c);
    Invalidate();
    return S_OK;
}

HRESULT CBranwelCtrl::SetNodeOverlayImage(ITreeNode* node, LONG overlay)
{
    if (!node)
        return E_POINTER;
    const Item item = ItemOf(node);
    Change c;
    c.stateMask = kStateOverlayMask;
    // The shift moves the index to the overlay bits, and the mask cuts off anything too large, so
    // it cannot disturb other state bits.
    c.state = (static_cast<unsigned>(overlay) << 8) & kStateOverlayMask;
    if (!ApplyChange(item, c))
        return E_FAIL;
    Mirror(item, c);
    Invalidate();
    return S_OK;
}

HRESULT CBranwelCtrl::SelectNodeByKpdNumber(ULONG number, ITreeNode** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    // With per-node numbering the number is looked up among the children of the selected node. The
    // control's map serves the other styles, and this one when nothing is selected.
    if (prefixStyle == PSPerNode && tree.caret != 0) {
        Record* r = tree.RecordOf(tree.caret);
        if (!r || !NodeOf(r->node))
            return E_FAIL;
        return NodeOf(r->node)->SelectChildByNumber(number, p);
    }
    auto it = numbers_.find(number);
    if (it == numbers_.end())
        return S_OK;
    *p = it->second;
    (*p)->AddRef();
    SelectNode(*p, VARIANT_FALSE);
    return S_OK;
}

HRESULT CBranwelCtrl::AddCameraToDeviceNode(IDeviceNode* device, BSTR, LONG, LONG, ICameraNode** p)
{
    if (p)
        *p = nullptr;
    CComPtr<ITreeNode> node;
    if (device)
        device->QueryInterface(&node.p);
    if (node && ItemOf(node)) {
        SetError(E_UNEXPECTED, QStringLiteral("Failed to create a new CameraNode object"));
        return E_UNEXPECTED;
    }
    SetError(E_INVALIDARG, QStringLiteral("There is no Tree Item associated with this Node"));
    return E_INVALIDARG;
}

// ---- Selection ----

bool CBranwelCtrl::SelectItem(Item item, bool ctrl)
{
    if (item != 0 && !tree.Exists(item))
        return false;
    const Item old = tree.caret;
    if (old == item)
        return true;
    if (!suppressSelectionEvents)
        Fire(BranwelEvent::SelectionChanging);
    if (Tree::Entry* e = tree.Get(old))
        e->state &= ~kStateSelected;
    tree.caret = item;
    if (Tree::Entry* e = tree.Get(item))
        e->state |= kStateSelected;
    // Runs even while events are suppressed, because the multiple-selection flags must always
    // agree with the caret.
    OnSelectionChanged(old, item, ctrl);
    if (!suppressSelectionEvents) {
        Fire(item ? BranwelEvent::SelectionChanged : BranwelEvent::SelectionCleared);
        MarkTranscoder(old, item);
    }
    Invalidate();
    return true;
}

// An empty string stands for every item without a transcoder. MarkTranscoder can therefore compare
// two items directly, and moving between two such items does nothing.
QString CBranwelCtrl::TranscoderOf(Item item)
{
    const Record* r = tree.RecordOf(item);
    auto* d = r && (r->kind & kDevice) ? dynamic_cast<DeviceNode*>(NodeOf(r->node)) : nullptr;
    return d && d->companion && d->companion->hasTCoded ? d->companion->storageManagerId : QString();
}

void CBranwelCtrl::MarkTranscoder(Item oldItem, Item newItem)
{
    const QString before = TranscoderOf(oldItem), after = TranscoderOf(newItem);
    if (before == after)
        return;
    const auto mark = [&](const QString& id, bool set) {
        // The host names the group that holds the transcoder's cameras.
        CComBSTR group;
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[0].vt = VT_BSTR;
        args[0].bstrVal = vt::ToBstr(id);
        // Passed by reference so that the host can write the group id into the local string. That
        // string owns the result, which is why only the first argument is cleared afterwards.
        args[1].vt = static_cast<VARTYPE>(VT_BSTR | VT_BYREF);
        args[1].pbstrVal = &group.m_str;
        vt::FireDispatchEvent(events_, 32, std::span<const VARIANT>(args, 2));
        VariantClear(&args[0]);
        const auto it = groups_.find(group.ToQString());
        // If the host names no known group, the root stays 0 and the whole tree is walked.
        const Item root = it != groups_.end() && NodeOf(it->second) ? NodeOf(it->second)->item : 0;
        std::function<void(Item)> walk = [&](Item parent) {
            for (Item c : tree.Children(parent)) {
                const Record* r = tree.RecordOf(c);
                auto* d = r && (r->kind & kDevice) ? dynamic_cast<DeviceNode*>(NodeOf(r->node)) : nullptr;
                if (d && d->companion && d->companion->hasTCoded)
                    tree.Get(c)->transcoderMark = set && d->companion->storageManagerId == id;
                walk(c);
            }
        };
        walk(root);
    };
    // The old marks have to go first. Clearing resets every transcoded device in the walked part,
    // so done second it would wipe out the new marks wherever both parts overlap.
    if (!before.isEmpty())
        mark(before, false);
    if (!after.isEmpty())
        mark(after, true);
}

HRESULT CBranwelCtrl::SelectNode(ITreeNode* node, VARIANT_BOOL withDefaultAction)
{
    const Item item = node ? ItemOf(node) : 0;
    // A null node clears the selection, whereas a node without an item here is an error. Both give
    // item 0, so the pointer has to be checked as well.
    if (node && item == 0)
        return E_INVALIDARG;
    SelectItem(item);
    if (wnd_ && item)
        wnd_->EnsureVisible(item);
    Record* r = tree.RecordOf(item);
    if (withDefaultAction && r && r->node) {
        r->node->put_Selected(VARIANT_TRUE);
        FireDefaultAction(item, true);
    }
    return S_OK;
}

HRESULT CBranwelCtrl::get_SelectedNode(ITreeNode** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    // A single node has no meaning during multiple selection, so S_FALSE sends the host to
    // get_SelectedNodes instead.
    if (multiSelection || tree.caret == 0)
        return S_FALSE;
    const Record* r = tree.RecordOf(tree.caret);
    return r ? Out(NodeOf(r->node), p) : E_FAIL;
}

HRESULT CBranwelCtrl::get_SelectedNodes(IEnumUnknown** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    CComObject<NodeEnum>* e = nullptr;
    HRESULT hr = CComObject<NodeEnum>::CreateInstance(&e);
    if (FAILED(hr))
        return hr;
    std::function<void(Item)> walk = [&](Item parent) {
        for (Item c : tree.Children(parent)) {
            const Record* r = tree.RecordOf(c);
            // During multiple selection the flag in the record decides, otherwise just the caret.
            // The walk is depth first, so nodes are listed in tree order and not in the order of
            // selection.
            if (r && r->node && (multiSelection ? r->multiSelected : c == tree.caret))
                e->items.emplace_back(static_cast<IUnknown*>(r->node.p));
            walk(c);
        }
    };
    walk(0);
    if (e->items.empty()) {
        // The new object has no reference yet. Taking and releasing one destroys it, as no caller
        // will receive it.
        e->AddRef();
        e->Release();
        return tree.caret ? S_OK : S_FALSE;
    }
    return e->QueryInterface(p);
}

void CBranwelCtrl::ClearMultiSelection()
{
    tree.WalkPostOrder([&](Item i) {
        Tree::Entry* e = tree.Get(i);
        if (e->record && e->record->multiSelected) {
            e->record->multiSelected = false;
            e->state &= ~kStateSelected;
        }
    });
    Invalidate();
}

void CBranwelCtrl::OnSelectionChanged(Item, Item newItem, bool ctrl)
{
    // With Ctrl the items flagged before stay in the selection and the new one joins them. Without
    // it the earlier flags are cleared first, so only the new item remains.
    if (ctrl) {
        multiSelection = true;
    } else {
        ClearMultiSelection();
        multiSelection = false;
    }
    if (Record* r = tree.RecordOf(newItem))
        r->multiSelected = true;
}

HRESULT CBranwelCtrl::Fire(BranwelEvent event, std::initializer_list<CComVariant> args)
{
    return vt::FireDispatchEvent(events_, static_cast<DISPID>(event), args);
}

void CBranwelCtrl::FireDefaultAction(Item item, bool keyboard)
{
    const Record* r = tree.RecordOf(item);
    if (!r || !r->node)
        return;
    // A reference of its own keeps the node alive during the event, since a handler may remove the
    // node from the tree.
    CComPtr<ITreeNode> node(r->node);
    CComVariant arg(static_cast<IDispatch*>(node.p));
    // Sent as a short, giving a VT_I2 argument with -1 for the keyboard and 0 otherwise.
    CComVariant flag(static_cast<short>(keyboard ? VARIANT_TRUE : VARIANT_FALSE));
    Fire(BranwelEvent::DefaultActionRequested, {arg, flag});
}

void CBranwelCtrl::FireNodeClicked(Item item)
{
    const Record* r = tree.RecordOf(item);
    if (!r || !r->node)
        return;
    CComPtr<ITreeNode> node(r->node);
    Fire(BranwelEvent::NodeClicked, {CComVariant(static_cast<IDispatch*>(node.p))});
}

void CBranwelCtrl::FireTextChanged(Item item, const QString& before)
{
    const Record* r = tree.RecordOf(item);
    if (!r || !r->node)
        return;
    CComPtr<ITreeNode> node(r->node);
    // Carries the text from before the change; the handler can ask the node itself for the present
    // one.
    Fire(BranwelEvent::TextChanged, {CComVariant(static_cast<IDispatch*>(node.p)), CComVariant(before)});
}

HRESULT CBranwelCtrl::StartLabelEdit()
{
    if (!wnd_ || tree.caret == 0)
        return S_FALSE;
    // Set before the window is called, so that it is already in force when editing begins.
    editRequested = true;
    return wnd_->EditLabel(tree.caret) ? S_OK : S_FALSE;
}

HRESULT CBranwelCtrl::EditNode(ITreeNode* node)
{
    const Item item = ItemOf(node);
    if (item == 0)
        return E_INVALIDARG;
    // StartLabelEdit works on the caret, so the node must be selected first.
    SelectNode(node, VARIANT_FALSE);
    return StartLabelEdit();
}

QString CBranwelCtrl::Dump(int op) const
{
    // One line per item: a tab per ancestor, the text, "{image, overlay}". Operation 0 takes
    // every item depth first, 1 the visible items in display order.
    QString out;
    const auto line = [&](Item i) {
        const Tree::Entry* e = tree.Get(i);
        // An item two levels down named "Cam" with image 3 and overlay 5 gives two tabs and then
        // Cam{3, 5}. The shift undoes the one used when the overlay was stored.
        out += QString(tree.Depth(i), u'\t') + e->text +
               QStringLiteral("{%1, %2}\n").arg(e->image).arg((e->state & kStateOverlayMask) >> 8);
    };
    if (op == 1) {
        for (Item i : tree.Visible())
            line(i);
        return out;
    }
    std::function<void(Item)> walk = [&](Item parent) {
        for (Item c : tree.Children(parent)) {
            line(c);
            walk(c);
        }
    };
    walk(0);
    return out;
}

HRESULT CreateBranwelCtrl(REFIID riid, void** ppv)
{
    return vt::CreateComInstance<CBranwelCtrl>(nullptr, riid, ppv);
}

} // namespace branwel
