// owner: hw
// The objects behind GDI handles; for the drawing code of this library (dc.cpp, font.cpp and
// the like), not for callers of gdi.h.
//
// A font's object is a vt::ui::FontObject: font.cpp fills its record and its QFont (in
// CreateFontIndirectW) and registers it with vt::ui::AddGdiObject; the drawing context reads
// `font` when the handle is selected. DeleteObject, GetObjectW and GetObjectType work for every
// kind through the table here.
#pragma once

#include <memory>
#include <vector>

#include <QBitmap>
#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QRegion>

#include "platform/ui/gdi.h"

namespace vt::ui {

struct GdiObject {
    explicit GdiObject(DWORD k) : kind(k) {}
    virtual ~GdiObject() = default;
    // The record for GetObjectW (see there).
    virtual int record(int cb, void* buffer) const = 0;
    const DWORD kind; // OBJ_PEN, OBJ_BRUSH, ...
    bool stock = false;
};

// Copies size bytes of rec for GetObjectW.
int CopyRecord(const void* rec, int size, int cb, void* buffer);

struct FontObject final : GdiObject {
    FontObject() : GdiObject(OBJ_FONT) {}
    int record(int cb, void* buffer) const override { return CopyRecord(&lf, sizeof lf, cb, buffer); }
    LOGFONTW lf{};
    QFont font;
};

struct PenObject final : GdiObject {
    PenObject() : GdiObject(OBJ_PEN) {}
    int record(int cb, void* buffer) const override { return CopyRecord(&lp, sizeof lp, cb, buffer); }
    LOGPEN lp{};
};

struct BrushObject final : GdiObject {
    BrushObject() : GdiObject(OBJ_BRUSH) {}
    int record(int cb, void* buffer) const override { return CopyRecord(&lb, sizeof lb, cb, buffer); }
    LOGBRUSH lb{};
};

// Pixels of a bitmap, always 32-bit (Format_RGB32). A monochrome bitmap holds only black and
// white; blits into and out of it convert colours as GDI does (through the background and text
// colours).
struct BitmapObject final : GdiObject {
    BitmapObject() : GdiObject(OBJ_BITMAP) {}
    int record(int cb, void* buffer) const override;
    QImage image;
    bool monochrome = false;
};

struct RegionObject final : GdiObject {
    RegionObject() : GdiObject(OBJ_REGION) {}
    int record(int, void*) const override { return 0; }
    QRegion region;
};

// Enters the object and gives its handle (never reused).
HGDIOBJ AddGdiObject(std::shared_ptr<GdiObject> obj);
std::shared_ptr<GdiObject> FindGdiObject(HGDIOBJ h);
template <class Kind> std::shared_ptr<Kind> FindGdiObjectAs(HGDIOBJ h)
{
    return std::dynamic_pointer_cast<Kind>(FindGdiObject(h));
}

// Colour conversion in one place: COLORREF 0x00BBGGRR to and from Qt.
inline QColor ToQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
inline COLORREF ToColorRef(const QColor& c)
{
    return RGB(c.red(), c.green(), c.blue());
}
inline COLORREF ToColorRef(QRgb c)
{
    return RGB(qRed(c), qGreen(c), qBlue(c));
}

// RECT and QRect: a RECT's right and bottom lie outside it.
inline RECT ToRect(const QRect& r)
{
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
inline QRect FromRect(const RECT& r)
{
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
// A bounding box as GDI reports it: all zero when empty.
inline RECT BoxRect(const QRect& box)
{
    return box.isEmpty() ? RECT{0, 0, 0, 0} : ToRect(box);
}
// NULLREGION, SIMPLEREGION or COMPLEXREGION.
inline int KindOf(const QRegion& r)
{
    if (r.isEmpty())
        return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace vt::ui

namespace vt::ui {

class QtWindow;

// A drawing context: where it draws and the state GDI keeps per context.
struct DcState {
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    // The selected objects stay alive while selected, even when deleted meanwhile.
    std::shared_ptr<GdiObject> penObj, brushObj, fontObj, bitmapObj;
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = 2; // OPAQUE
    UINT textAlign = 0;
    POINT pos{0, 0};
    POINT viewportOrg{0, 0};
    POINT windowOrg{0, 0};
    bool hasClip = false;
    QRegion clip; // device coordinates
};

struct DcObject {
    enum Kind { Window, Memory, Screen };
    Kind kind = Memory;
    HWND hwnd = nullptr;
    std::weak_ptr<QtWindow> window;
    QImage screen; // the screen context's 1x1 pixels
    QRegion limit; // device area that may be drawn (a paint's update region); empty: all
    bool limited = false;
    DcState state;
    std::vector<DcState> saved;

    // The pixels drawn into; null when the window or bitmap is gone.
    QImage* target();
    // Where drawing may go, in device coordinates: the target's bounds, the limit, the clip.
    QRegion drawable();
};

std::shared_ptr<DcObject> FindDc(HDC dc);
// A context over a window's client buffer (paint: limited to the region).
HDC CreateWindowDc(HWND hwnd, const QRegion* limit);

// Pixels: COLORREF and 0xFFRRGGBB.
inline QRgb ToPixel(COLORREF c)
{
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}
// A new 32-bit image of that size (black), at 96 dpi so that point sizes match the screen.
QImage NewImage(int width, int height);
// A bitmap object over the image (converted to 32 bits).
HBITMAP CreateBitmapFromImage(const QImage& image);
// The pixels of a bitmap (null for another handle).
QImage* BitmapPixels(HBITMAP bitmap);

// FromHandle wrappers of GDI objects: one per handle, owning nothing, of the class of the
// object's kind (of `kind` when the handle is already deleted, CGdiObject for 0). Wrappers of
// deleted objects may go once many are kept (their handles are never reused).
CGdiObject* TemporaryWrapper(HGDIOBJ h, DWORD kind = 0);

} // namespace vt::ui
