// OLE pictures over the window layer's bitmaps, and painting a QImage into a drawing context.
//
// A picture holds a bitmap (HBITMAP of gdi.h). Its size is in HIMETRIC (0.01 mm) at the screen's
// 96 pixels per inch, as OLE reports it; Render takes the source rectangle in HIMETRIC with y
// counted from the bottom, so the usual call for the whole picture is
//   Render(dc, x, y, cx, cy, 0, hmHeight, hmWidth, -hmHeight, nullptr).
#pragma once

#include <functional>

#include <QImage>

#include "platform/com/dispatch.h"
#include "platform/com/unknwn.h"
#include "platform/ui/gdi.h"

class QPainter;

using OLE_HANDLE = UINT_PTR;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;

// The picture members the program uses; the rest of OLE's IPicture has no caller here.
struct IPicture : IUnknown {
    virtual HRESULT get_Handle(OLE_HANDLE* pHandle) = 0;
    virtual HRESULT get_Type(SHORT* pType) = 0;
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) = 0;
    virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                           OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT pWBounds) = 0;

protected:
    ~IPicture() = default;
};

// The dispatch face of a picture; the same object answers IPicture.
struct IPictureDisp : IDispatch {
protected:
    ~IPictureDisp() = default;
};

VT_DEFINE_IID(IPicture, "{7BF80980-BF32-101A-8BBB-00AA00300CAB}");
VT_DEFINE_IID(IPictureDisp, "{7BF80981-BF32-101A-8BBB-00AA00300CAB}");

struct PICTDESC {
    UINT cbSizeofstruct = sizeof(PICTDESC);
    UINT picType = PICTYPE_BITMAP;
    struct {
        HBITMAP hbitmap = nullptr;
    } bmp;
};
using LPPICTDESC = PICTDESC*;

// A picture of the bitmap in desc (PICTYPE_BITMAP only, else E_INVALIDARG); with own set the
// picture deletes the bitmap when it goes.
HRESULT OleCreatePictureIndirect(LPPICTDESC desc, REFIID riid, BOOL own, LPVOID* ppv);

namespace vt::ui {

// HIMETRIC and pixels at 96 dpi, rounded to the nearest.
LONG PixelsToHimetric(LONG pixels);
LONG HimetricToPixels(LONG himetric);

// A picture owning a copy of image (E_INVALIDARG for a null image).
HRESULT CreatePictureFromImage(const QImage& image, REFIID riid, void** ppv);
// The pixels of a picture made here (a null image for anything else).
QImage PictureImage(IUnknown* picture);

// Paints image into dest (logical coordinates of dc) through QPainter, scaled smoothly when the
// sizes differ; clipping and the paint's update region apply as for GDI calls. FALSE for a bad
// context.
BOOL PaintImage(HDC dc, const RECT& dest, const QImage& image);
// Runs paint with a painter on what dc draws on, in its logical coordinates, clipped as GDI
// calls are: a picture composed there needs no image of its own first. FALSE for a bad context.
BOOL PaintOnDc(HDC dc, const std::function<void(QPainter&)>& paint);

} // namespace vt::ui
