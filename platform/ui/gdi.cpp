/*
 * Keeps the process-wide table of GDI objects and hands out pens, brushes, bitmaps and regions as
 * handles into it. Functions turn a handle into a shared reference through FindGdiObject, so
 * deleting a handle drops only the table's share. Stock objects and system colour brushes are made
 * on first use and carry a flag that makes DeleteObject leave them alone. Bitmaps hold 32-bit
 * pixels even when monochrome; the bit-copying functions convert to and from packed rows.
 * MFC-style wrappers either own their handle or, when they come from FromHandle, are cached
 * temporaries that delete nothing.
 */
#include "platform/ui/gdi.h"

#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/base/hresult.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/resource.h"
#include "platform/win32/internal.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace vt::ui {
namespace {

// Multiples of 4 from 0x40000: never null, never reused, apart from window handles.
vt::detail::HandleTable<GdiObject>& Objects()
{
    // Allocated once and never destroyed, so a wrapper with static lifetime can still delete its
    // object while the process shuts down.
    static auto* table = new vt::detail::HandleTable<GdiObject>(0x40000, 4);
    return *table;
}

// Runs under GetStockObject's lock, which is not recursive: nothing called from here may ask for a
// stock object, or it would deadlock.
HGDIOBJ MakeStock(int index)
{
    std::shared_ptr<GdiObject> obj;
    switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
        // Indexed by the stock number itself, which works because the six brush constants run from
        // 0 to 5: BLACK_BRUSH is 4 and picks 0x000000. The last entry only fills the slot for
        // NULL_BRUSH, whose style paints nothing.
        static constexpr COLORREF colours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
        auto b = std::make_shared<BrushObject>();
        b->lb.lbStyle = index == NULL_BRUSH ? BS_NULL : BS_SOLID;
        b->lb.lbColor = colours[index];
        obj = b;
        break;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN: {
        auto p = std::make_shared<PenObject>();
        p->lp.lopnStyle = index == NULL_PEN ? PS_NULL : PS_SOLID;
        p->lp.lopnWidth.x = 1;
        p->lp.lopnColor = index == WHITE_PEN ? 0xFFFFFF : 0;
        obj = p;
        break;
    }
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
        LOGFONTW lf{};
        lf.lfHeight = index == SYSTEM_FONT ? -16 : -11;
        lf.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfPitchAndFamily = FF_SWISS;
        const char16_t face[] = u"Arial";
        std::copy(std::begin(face), std::end(face), lf.lfFaceName);
        HFONT f = CreateFontIndirectW(&lf);
        // CreateFontIndirectW has already put the font into the table, so it is flagged through
        // its handle and returned here. Falling through to the common exit would dereference the
        // null obj.
        if (auto fo = FindGdiObject(f))
            fo->stock = true;
        return f;
    }
    default:
        return nullptr;
    }
    // The flag must be set before the object is moved into the table; afterwards obj is empty.
    obj->stock = true;
    return AddGdiObject(std::move(obj));
}

} // namespace

// Follows the GetObject contract: a null buffer asks for the size needed, otherwise the record is
// cut to cb bytes and the count copied is returned. A 32-byte record gives 8 bytes for a cb of 8
// and 32 for a cb of 100.
int CopyRecord(const void* rec, int size, int cb, void* buffer)
{
    if (!buffer)
        return size;
    if (cb <= 0)
        return 0;
    const int n = std::min(size, cb);
    std::memcpy(buffer, rec, static_cast<std::size_t>(n));
    return n;
}

int BitmapObject::record(int cb, void* buffer) const
{
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = image.width();
    bm.bmHeight = image.height();
    // Describes the packed rows that GetBitmapBits produces, not the stored image. A width of 17
    // gives (17 + 15) / 16 * 2 = 4 bytes in monochrome and 68 in colour.
    bm.bmWidthBytes = monochrome ? (image.width() + 15) / 16 * 2 : image.width() * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = monochrome ? 1 : 32;
    bm.bmBits = nullptr;
    return CopyRecord(&bm, sizeof bm, cb, buffer);
}

HGDIOBJ AddGdiObject(std::shared_ptr<GdiObject> obj)
{
    if (!obj)
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(Objects().add(std::move(obj), [](GdiObject&, std::uintptr_t) {}));
}

// The returned reference keeps the object alive while the caller works on it, even if its handle
// is deleted meanwhile. It does not lock the object's contents.
std::shared_ptr<GdiObject> FindGdiObject(HGDIOBJ h)
{
    if (!h)
        return nullptr;
    return Objects().find(reinterpret_cast<std::uintptr_t>(h));
}

} // namespace vt::ui

using vt::ui::FindGdiObject;

int GetObjectW(HGDIOBJ obj, int cb, LPVOID buffer)
{
    auto o = FindGdiObject(obj);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return o->record(cb, buffer);
}

// Returns 0 for a handle that is null or deleted; TemporaryWrapper and CFont::FromHandle use this
// to recognise dead handles.
DWORD GetObjectType(HGDIOBJ obj)
{
    auto o = FindGdiObject(obj);
    return o ? o->kind : 0;
}

BOOL DeleteObject(HGDIOBJ obj)
{
    auto o = FindGdiObject(obj);
    if (!o)
        return FALSE;
    // Reports success without removing anything, so callers may delete stock objects and cached
    // system colour brushes like their own.
    if (o->stock)
        return TRUE;
    // A context that still holds the object keeps its own reference to it.
    vt::ui::Objects().take(reinterpret_cast<std::uintptr_t>(obj));
    return TRUE;
}

HGDIOBJ GetStockObject(int index)
{
    static std::mutex mutex;
    static HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
    if (index < 0 || index > DEFAULT_GUI_FONT)
        return nullptr;
    // The lock covers both the test and the creation, so two threads cannot make the same stock
    // object twice. Numbers MakeStock does not know stay null in the array and are tried again at
    // the next call.
    std::lock_guard<std::mutex> lock(mutex);
    if (!stock[index])
        stock[index] = vt::ui::MakeStock(index);
    return stock[index];
}

CGdiObject::~CGdiObject()
{
    // A temporary wrapper only borrows its handle. Deleting here would destroy the real owner's
    // object when TemporaryWrapper drops the wrapper.
    if (!m_bTemporary)
        DeleteObject();
}

// Takes over a handle only while the wrapper is empty. On FALSE nothing changes, and the handle
// still belongs to the caller.
BOOL CGdiObject::Attach(HGDIOBJ obj)
{
    if (!obj || m_hObject)
        return FALSE;
    m_hObject = obj;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    // Detach clears the member first, so the wrapper never keeps a dead handle and a later call,
    // such as the destructor's, finds nothing to delete.
    return ::DeleteObject(Detach());
}

// ---------------------------------------------------------------------------------------------
// Pens, brushes, bitmaps, regions

namespace vt::ui {

QImage NewImage(int width, int height)
{
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    // QImage leaves new pixels uninitialised, so they are set to black here, with the alpha byte
    // at 0xFF as Format_RGB32 expects.
    image.fill(0xFF000000u);
    image.setDotsPerMeterX(3780); // 96 dpi
    image.setDotsPerMeterY(3780);
    return image;
}

HBITMAP CreateBitmapFromImage(const QImage& image)
{
    auto bm = std::make_shared<BitmapObject>();
    // A null image still yields a valid handle, to a bitmap of size 0 by 0.
    bm->image = NewImage(0, 0);
    if (!image.isNull()) {
        bm->image = image.convertToFormat(QImage::Format_RGB32);
        bm->image.setDotsPerMeterX(3780);
        bm->image.setDotsPerMeterY(3780);
    }
    return static_cast<HBITMAP>(AddGdiObject(std::move(bm)));
}

// The pointer leads into the bitmap object and holds no reference to it, so it is good only while
// the handle or another reference keeps the object alive.
QImage* BitmapPixels(HBITMAP bitmap)
{
    auto bm = FindGdiObjectAs<BitmapObject>(bitmap);
    return bm ? &bm->image : nullptr;
}

namespace {
std::unique_ptr<CGdiObject> NewWrapper(DWORD kind)
{
    switch (kind) {
    case OBJ_PEN:
        return std::make_unique<CPen>();
    case OBJ_BRUSH:
        return std::make_unique<CBrush>();
    case OBJ_FONT:
        return std::make_unique<CFont>();
    case OBJ_BITMAP:
        return std::make_unique<CBitmap>();
    case OBJ_REGION:
        return std::make_unique<CRgn>();
    default:
        return std::make_unique<CGdiObject>();
    }
}
} // namespace

// Keeps one wrapper per handle, so repeated FromHandle calls return the same pointer while the
// object lives. Once the object is deleted, a later call may free the wrapper, so callers should
// not store the pointer.
CGdiObject* TemporaryWrapper(HGDIOBJ h, DWORD kind)
{
    if (!h)
        return nullptr;
    static std::mutex mutex;
    static auto* wrappers = new std::unordered_map<HGDIOBJ, std::unique_ptr<CGdiObject>>;
    std::lock_guard<std::mutex> lock(mutex);
    // Wrappers of deleted objects are dropped as new ones come; their handles never return.
    if (wrappers->size() > 256)
        std::erase_if(*wrappers, [](const auto& entry) { return !FindGdiObject(entry.first); });
    // Taken after the sweep, because erasing could remove this very entry and leave the reference
    // dangling.
    auto& slot = (*wrappers)[h];
    if (!slot) {
        // Of the object's own class, so that every FromHandle of the handle may cast it.
        const DWORD actual = GetObjectType(h);
        // The passed kind counts only when the handle no longer names an object and its type comes
        // back as 0.
        slot = NewWrapper(actual ? actual : kind);
        slot->m_hObject = h;
        slot->m_bTemporary = true;
    }
    return slot.get();
}

} // namespace vt::ui

using vt::ui::AddGdiObject;
using vt::ui::FindGdiObjectAs;
using vt::ui::KindOf;

HPEN CreatePenIndirect(const LOGPEN* lp)
{
    if (!lp)
        return nullptr;
    auto pen = std::make_shared<vt::ui::PenObject>();
    pen->lp = *lp;
    return static_cast<HPEN>(AddGdiObject(std::move(pen)));
}

HPEN CreatePen(int style, int width, COLORREF colour)
{
    LOGPEN lp{static_cast<UINT>(style), POINT{width, 0}, colour};
    return CreatePenIndirect(&lp);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb)
{
    if (!lb)
        return nullptr;
    auto brush = std::make_shared<vt::ui::BrushObject>();
    brush->lb = *lb;
    return static_cast<HBRUSH>(AddGdiObject(std::move(brush)));
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    LOGBRUSH lb{BS_SOLID, colour, 0};
    return CreateBrushIndirect(&lb);
}

namespace {

// Reads pixel x of a packed row as an opaque colour. One-bit rows start at the high bit: x = 10
// tests byte 1 with mask 0x80 >> 2 = 0x20. 16-bit pixels are 5-6-5 and each channel is stretched
// to 0..255, so a red of 31 becomes 255. Wider formats store blue first, and the fourth byte of a
// 32-bit pixel is ignored.
QRgb PixelFrom(int bpp, const BYTE* row, int x)
{
    switch (bpp) {
    case 1:
        return (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu : 0xFF000000u;
    case 16: {
        const WORD v = static_cast<WORD>(row[x * 2] | (row[x * 2 + 1] << 8));
        const int r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        return qRgb(r * 255 / 31, g * 255 / 63, b * 255 / 31);
    }
    case 24:
        return qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    default:
        return qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
    }
}

// Device-dependent rows are padded to 16 bits.
int RowBytes(int width, int bpp)
{
    // Three pixels at 24 bits take 72 bits, which round up to five 16-bit words, so 10 bytes.
    return (width * bpp + 15) / 16 * 2;
}

} // namespace

HBITMAP CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits)
{
    if (width < 0 || height < 0 || width > 32767 || height > 32767)
        return nullptr;
    auto bm = std::make_shared<vt::ui::BitmapObject>();
    bm->image = vt::ui::NewImage(width, height);
    bm->monochrome = bitsPerPixel == 1;
    // Any other depth is read as 32 bits per pixel, so the caller's data must be laid out that
    // way. Without bits the bitmap stays black.
    const int bpp = bitsPerPixel == 1 || bitsPerPixel == 16 || bitsPerPixel == 24 ? static_cast<int>(bitsPerPixel) : 32;
    if (bits) {
        const auto* data = static_cast<const BYTE*>(bits);
        const int stride = bpp == 32 ? width * 4 : RowBytes(width, bpp);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(bm->image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = PixelFrom(bpp, data + static_cast<std::size_t>(y) * stride, x);
        }
    }
    return static_cast<HBITMAP>(AddGdiObject(std::move(bm)));
}

// Writes packed rows from the top until size bytes are filled, and returns the number written. A
// null buffer returns the full size instead, so callers can allocate first.
LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits)
{
    auto bm = FindGdiObjectAs<vt::ui::BitmapObject>(bitmap);
    if (!bm || size < 0)
        return 0;
    const QImage& img = bm->image;
    const int stride = bm->monochrome ? RowBytes(img.width(), 1) : img.width() * 4;
    const LONG total = static_cast<LONG>(stride) * img.height();
    if (!bits)
        return total;
    auto* out = static_cast<BYTE*>(bits);
    LONG written = 0;
    const int width = img.width(), height = img.height();
    if (!bm->monochrome && img.depth() == 32) {
        // Blue, green, red and a zero byte per pixel: the pixel's own bytes with the alpha cleared.
        // A frame's whole-window picture passes here at every non-client paint.
        std::vector<quint32> row(static_cast<std::size_t>(width));
        for (int y = 0; y < height && written < size; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(img.constScanLine(y));
            const LONG n = std::min<LONG>(stride, size - written);
            // Full rows are converted straight into the caller's buffer; a cut-off last row goes
            // through the spare row so that nothing is written past size. With a width of 10 and a
            // size of 100, two rows of 40 bytes go direct and 20 bytes of the third are copied.
            quint32* target = n == stride ? reinterpret_cast<quint32*>(out + written) : row.data();
            // The caller's buffer may start at any byte, and storing 32-bit values at a misaligned
            // address is undefined, so such rows take the detour too.
            if (n == stride && reinterpret_cast<std::uintptr_t>(target) % alignof(quint32) != 0)
                target = row.data();
            for (int x = 0; x < width; ++x)
                target[x] = qToLittleEndian(line[x] & 0x00FFFFFFu);
            if (target == row.data())
                std::memcpy(out + written, row.data(), static_cast<std::size_t>(n));
            written += n;
        }
        return written;
    }
    std::vector<BYTE> row(static_cast<std::size_t>(stride));
    for (int y = 0; y < img.height() && written < size; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        // Bits are only ever set below, so the row must be cleared first or it would keep white
        // pixels from the row above.
        std::fill(row.begin(), row.end(), BYTE{0});
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = line[x];
            if (bm->monochrome) {
                // Only pure white becomes a 1 bit; any other colour, however light, reads back as
                // black.
                if ((p & 0xFFFFFF) == 0xFFFFFF)
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<BYTE>(0x80 >> (x % 8));
            } else {
                row[static_cast<std::size_t>(x * 4)] = static_cast<BYTE>(qBlue(p));
                row[static_cast<std::size_t>(x * 4 + 1)] = static_cast<BYTE>(qGreen(p));
                row[static_cast<std::size_t>(x * 4 + 2)] = static_cast<BYTE>(qRed(p));
            }
        }
        const LONG n = std::min<LONG>(stride, size - written);
        std::memcpy(out + written, row.data(), static_cast<std::size_t>(n));
        written += n;
    }
    return written;
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits)
{
    auto bm = FindGdiObjectAs<vt::ui::BitmapObject>(bitmap);
    if (!bm || !bits)
        return 0;
    QImage& img = bm->image;
    const int bpp = bm->monochrome ? 1 : 32;
    const int stride = bpp == 1 ? RowBytes(img.width(), 1) : img.width() * 4;
    const auto* data = static_cast<const BYTE*>(bits);
    // Only whole rows are taken: 100 bytes at a stride of 40 set two rows, and 80 is returned. The
    // lower bound of 1 avoids dividing by zero for a bitmap without width.
    const int rows = std::min<int>(img.height(), static_cast<int>(size / static_cast<DWORD>(std::max(stride, 1))));
    for (int y = 0; y < rows; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = PixelFrom(bpp, data + static_cast<std::size_t>(y) * stride, x);
    }
    return static_cast<LONG>(rows) * stride;
}

namespace {

std::shared_ptr<vt::ui::RegionObject> Region(HRGN h)
{
    return FindGdiObjectAs<vt::ui::RegionObject>(h);
}

QRect RectOf(int l, int t, int r, int b)
{
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    // QRect's corner constructor includes its second corner while GDI leaves out right and bottom,
    // hence the minus one. Edges 10 and 20 cover pixels 10 to 19, and equal edges give an empty
    // rectangle. Swapped edges have been put in order above.
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

} // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto rgn = std::make_shared<vt::ui::RegionObject>();
    rgn->region = QRegion(RectOf(left, top, right, bottom));
    return static_cast<HRGN>(AddGdiObject(std::move(rgn)));
}

HRGN CreateRectRgnIndirect(LPCRECT rect)
{
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom)
{
    auto r = Region(region);
    if (!r)
        return FALSE;
    r->region = QRegion(RectOf(left, top, right, bottom));
    return TRUE;
}

// The destination must be an existing region, and may also be a source, since each result is
// complete before it is assigned. On ERROR it keeps its old shape.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
    auto d = Region(dest);
    auto a = Region(src1);
    if (!d || !a)
        return ERROR;
    // Copying is handled before src2 is looked up, so that handle may be null in this mode.
    if (mode == RGN_COPY) {
        d->region = a->region;
        return KindOf(d->region);
    }
    auto b = Region(src2);
    if (!b)
        return ERROR;
    switch (mode) {
    case RGN_AND:
        d->region = a->region.intersected(b->region);
        break;
    case RGN_OR:
        d->region = a->region.united(b->region);
        break;
    case RGN_XOR:
        d->region = a->region.xored(b->region);
        break;
    case RGN_DIFF:
        d->region = a->region.subtracted(b->region);
        break;
    default:
        return ERROR;
    }
    return KindOf(d->region);
}

BOOL PtInRegion(HRGN region, int x, int y)
{
    auto r = Region(region);
    return r && r->region.contains(QPoint(x, y)) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, LPCRECT rect)
{
    auto r = Region(region);
    if (!r || !rect)
        return FALSE;
    return r->region.intersects(RectOf(rect->left, rect->top, rect->right, rect->bottom)) ? TRUE : FALSE;
}

int OffsetRgn(HRGN region, int dx, int dy)
{
    auto r = Region(region);
    if (!r)
        return ERROR;
    r->region.translate(dx, dy);
    return KindOf(r->region);
}

int GetRgnBox(HRGN region, LPRECT rect)
{
    auto r = Region(region);
    if (!r || !rect)
        return ERROR;
    *rect = vt::ui::BoxRect(r->region.boundingRect());
    return KindOf(r->region);
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    auto ra = Region(a);
    auto rb = Region(b);
    if (!ra || !rb)
        return ERROR;
    return ra->region == rb->region ? TRUE : FALSE;
}

// A fixed light palette that does not follow the desktop's theme. Unknown indexes give 0, which is
// also black, so the result cannot tell the two apart.
DWORD GetSysColor(int index)
{
    switch (index) {
    case COLOR_SCROLLBAR:
        return RGB(200, 200, 200);
    case COLOR_BACKGROUND:
        return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION:
        return RGB(153, 180, 209);
    case COLOR_INACTIVECAPTION:
        return RGB(191, 205, 219);
    case COLOR_MENU:
        return RGB(240, 240, 240);
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME:
        return RGB(100, 100, 100);
    case COLOR_MENUTEXT:
    case COLOR_WINDOWTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_BTNTEXT:
    case COLOR_INFOTEXT:
        return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
        return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
        return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
        return RGB(109, 109, 109);
    case COLOR_BTNHIGHLIGHT:
        return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW:
        return RGB(105, 105, 105);
    case COLOR_3DLIGHT:
        return RGB(227, 227, 227);
    case COLOR_INFOBK:
        return RGB(255, 255, 225);
    case COLOR_HOTLIGHT:
        return RGB(0, 102, 204);
    case COLOR_MENUHILIGHT:
        return RGB(0, 120, 215);
    case COLOR_MENUBAR:
        return RGB(240, 240, 240);
    default:
        return 0;
    }
}

HBRUSH GetSysColorBrush(int index)
{
    static std::mutex mutex;
    static HBRUSH brushes[32] = {};
    if (index < 0 || index >= 32)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!brushes[index]) {
        HBRUSH b = CreateSolidBrush(GetSysColor(index));
        // Marked as stock because every caller shares the cached handle; one caller's DeleteObject
        // would otherwise break it for the rest.
        if (auto obj = vt::ui::FindGdiObject(b))
            obj->stock = true;
        brushes[index] = b;
    }
    return brushes[index];
}

// The wrapper's class follows the object's real kind, so the cast holds only when the handle names
// a pen. The same goes for the brush, bitmap and region versions below.
CPen* CPen::FromHandle(HPEN pen)
{
    return static_cast<CPen*>(vt::ui::TemporaryWrapper(pen, OBJ_PEN));
}
CBrush* CBrush::FromHandle(HBRUSH brush)
{
    return static_cast<CBrush*>(vt::ui::TemporaryWrapper(brush, OBJ_BRUSH));
}
CBitmap* CBitmap::FromHandle(HBITMAP bitmap)
{
    return static_cast<CBitmap*>(vt::ui::TemporaryWrapper(bitmap, OBJ_BITMAP));
}
CRgn* CRgn::FromHandle(HRGN region)
{
    return static_cast<CRgn*>(vt::ui::TemporaryWrapper(region, OBJ_REGION));
}

BOOL CBrush::CreateSysColorBrush(int index)
{
    // Makes a brush of its own instead of using the shared one from GetSysColorBrush, so this
    // wrapper can own and delete it.
    return Attach(::CreateSolidBrush(GetSysColor(index)));
}

BOOL CBitmap::LoadBitmap(UINT id)
{
    // The number travels in the name pointer, as Win32 does for resources named by integer; it
    // must not be read as a string.
    return Attach(::LoadBitmapW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id))));
}
