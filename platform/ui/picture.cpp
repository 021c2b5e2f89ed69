/*
 * Implements picture objects over bitmaps and the painting they need. OleCreatePictureIndirect
 * wraps a bitmap handle in a CPicture, which keeps both the handle and a QImage of its pixels;
 * CreatePictureFromImage goes the same way after making a bitmap. Render cuts and flips the wanted
 * part and passes it to PaintImage, which draws through PaintOnDc. PictureImage takes the reverse
 * path, from a picture object back to its pixels.
 */
#include "platform/ui/picture.h"

#include <cmath>

#include <QPainter>

#include "platform/com/comobject.h"
#include "platform/ui/gdiobject.h"

namespace {

// A private face of our pictures, so that PictureImage can tell them from foreign objects.
struct IWindowLayerPicture : IUnknown {
    virtual const QImage& Pixels() const = 0;

protected:
    ~IWindowLayerPicture() = default;
};

} // namespace

VT_DEFINE_IID(IWindowLayerPicture, "{5B0E9D62-3C71-4E8A-9F24-7A1D6C3E8B05}");

namespace {

class CPicture : public CComObjectRootEx<CComMultiThreadModel>,
                 public vt::DispatchImpl<CPicture, IPictureDisp>,
                 public IPicture,
                 public IWindowLayerPicture {
public:
    using ComInterfaces =
        vt::InterfaceMap<IPictureDisp, vt::Via<IDispatch, IPictureDisp>, IPicture, IWindowLayerPicture>;
    static const vt::DispatchTable<CPicture> kDispatchTable;

    // Must run before the object is handed out: sizes, Render and Pixels work from m_image, not
    // from the handle. QImage shares its data, so the assignment copies no pixels.
    void Init(HBITMAP bitmap, bool own)
    {
        m_bitmap = bitmap;
        m_own = own;
        if (const QImage* pixels = vt::ui::BitmapPixels(bitmap))
            m_image = *pixels;
    }
    void FinalRelease()
    {
        // A bitmap that was only lent to the picture stays with its owner.
        if (m_own && m_bitmap)
            DeleteObject(m_bitmap);
    }

    // The handle is lent, not given: an owned bitmap is deleted with the picture.
    HRESULT get_Handle(OLE_HANDLE* p) override
    {
        if (!p)
            return E_POINTER;
        *p = reinterpret_cast<OLE_HANDLE>(m_bitmap);
        return S_OK;
    }
    HRESULT get_Type(SHORT* p) override { return p ? (*p = PICTYPE_BITMAP, S_OK) : E_POINTER; }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* p) override
    {
        return p ? (*p = vt::ui::PixelsToHimetric(m_image.width()), S_OK) : E_POINTER;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* p) override
    {
        return p ? (*p = vt::ui::PixelsToHimetric(m_image.height()), S_OK) : E_POINTER;
    }
    HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override
    {
        if (m_image.isNull())
            return E_UNEXPECTED;
        // Source rows from the top: HIMETRIC y grows upwards from the picture's bottom edge.
        const LONG height = vt::ui::PixelsToHimetric(m_image.height());
        // For a picture 96 pixels high, height is 2540. The usual call with ySrc = 2540 and cySrc
        // = -2540 gives top 0 and bottom 96, upright; ySrc = 0 with cySrc = 2540 gives top 96 and
        // bottom 0, which is drawn flipped.
        const int left = vt::ui::HimetricToPixels(xSrc);
        const int right = vt::ui::HimetricToPixels(xSrc + cxSrc);
        const int top = vt::ui::HimetricToPixels(height - ySrc);
        const int bottom = vt::ui::HimetricToPixels(height - (ySrc + cySrc));
        // QRect's second corner is inclusive, hence the - 1: edges 0 and 96 select pixels 0 to 95.
        QImage part = m_image.copy(QRect(QPoint(std::min(left, right), std::min(top, bottom)),
                                         QPoint(std::max(left, right) - 1, std::max(top, bottom) - 1)));
        part = part.mirrored(right < left, bottom < top);
        // A negative extent mirrors the target, on top of any flip of the source. The rectangle is
        // then put in order: x = 50 with cx = -20 covers 30 to 50.
        if (cx < 0 || cy < 0)
            part = part.mirrored(cx < 0, cy < 0);
        const RECT dest{std::min(x, x + cx), std::min(y, y + cy), std::max(x, x + cx), std::max(y, y + cy)};
        return vt::ui::PaintImage(dc, dest, part) ? S_OK : E_INVALIDARG;
    }
    const QImage& Pixels() const override { return m_image; }

private:
    HBITMAP m_bitmap = nullptr;
    bool m_own = false;
    QImage m_image;
};

const vt::DispatchTable<CPicture> CPicture::kDispatchTable{{}, {}, u"Picture"};

} // namespace

HRESULT OleCreatePictureIndirect(LPPICTDESC desc, REFIID riid, BOOL own, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!desc || desc->picType != static_cast<UINT>(PICTYPE_BITMAP) || !vt::ui::BitmapPixels(desc->bmp.hbitmap))
        return E_INVALIDARG;
    CComObject<CPicture>* object = nullptr;
    HRESULT hr = CComObject<CPicture>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    // The new object starts with no references, so this one keeps it alive through Init and
    // QueryInterface; after the Release below the caller's reference is the only one left.
    object->AddRef();
    object->Init(desc->bmp.hbitmap, own != FALSE);
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

namespace vt::ui {

// An inch is 2540 HIMETRIC units and is taken as 96 pixels, whatever the screen. Rounding keeps
// whole pixels intact both ways: 10 pixels give 265 units, which give 10 again.
LONG PixelsToHimetric(LONG pixels)
{
    return static_cast<LONG>(std::lround(pixels * 2540.0 / 96.0));
}
LONG HimetricToPixels(LONG himetric)
{
    return static_cast<LONG>(std::lround(himetric * 96.0 / 2540.0));
}

HRESULT CreatePictureFromImage(const QImage& image, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (image.isNull())
        return E_INVALIDARG;
    PICTDESC desc;
    desc.bmp.hbitmap = CreateBitmapFromImage(image);
    const HRESULT hr = OleCreatePictureIndirect(&desc, riid, TRUE, ppv);
    if (FAILED(hr))
        DeleteObject(desc.bmp.hbitmap);
    return hr;
}

// Gives a null image for a null pointer or a foreign picture. The image is returned by value, so
// it outlives the reference held here.
QImage PictureImage(IUnknown* picture)
{
    CComPtr<IWindowLayerPicture> own;
    if (!picture ||
        FAILED(picture->QueryInterface(vt::uuidof<IWindowLayerPicture>(), reinterpret_cast<void**>(&own.p))))
        return {};
    return own->Pixels();
}

BOOL PaintOnDc(HDC hdc, const std::function<void(QPainter&)>& paint)
{
    auto dc = FindDc(hdc);
    QImage* target = dc ? dc->target() : nullptr;
    if (!target)
        return FALSE;
    QPainter p(target);
    // The clip is set before the translation, since drawable() is in the target's own coordinates
    // and would otherwise shift with the origin.
    p.setClipRegion(dc->drawable());
    // Origins only shift, without scaling: a viewport origin of 10 and a window origin of 4 put
    // logical 0 at pixel 6.
    p.translate(dc->state.viewportOrg.x - dc->state.windowOrg.x, dc->state.viewportOrg.y - dc->state.windowOrg.y);
    paint(p);
    return TRUE;
}

BOOL PaintImage(HDC hdc, const RECT& dest, const QImage& image)
{
    const QRect to = FromRect(dest);
    return PaintOnDc(hdc, [&](QPainter& p) {
        // An empty rectangle or null image draws nothing yet still reports success; FALSE means
        // the DC has no target.
        if (to.isEmpty() || image.isNull())
            return;
        // Equal sizes are drawn pixel for pixel, without the smoothing filter.
        if (to.size() == image.size()) {
            p.drawImage(to.topLeft(), image);
        } else {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(to, image);
        }
    });
}

} // namespace vt::ui
