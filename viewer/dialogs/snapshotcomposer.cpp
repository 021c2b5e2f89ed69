/*
 * Turns one camera still and its frame information into a single image, for the screen or for a
 * file. The constructor fetches the still and builds the frame information once, so later calls of
 * Render show the same frame. Render measures the table first, sizes a bitmap around picture and
 * table, draws both through a memory DC and, for a preview, scales the result into m_rcPreview.
 * Save renders at full size and encodes through a file that replaces the target only on commit.
 */
#include "viewer/dialogs/snapshotcomposer.h"

#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

#include "common/trace.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/picture.h"
#include "tarnix/cameo.h"
#include "viewer/dialogs/texttable.h"

namespace {

constexpr int kTableRowGap = 2;
constexpr int kTableMaxChars = 1024;

const char* WriterFormat(int type)
{
    switch (type) {
    case kSnapshotJpg:
        return "jpeg";
    case kSnapshotPng:
        return "png";
    default:
        return "bmp";
    }
}

// The picture of the still with its size in pixels; a null image without one.
QImage StillPicture(TNX::ICameoImage* image, SIZE& size)
{
    // Zeroed before anything can fail, because Render takes a height of 0 as the sign that there
    // is no picture.
    size = {0, 0};
    if (!image)
        return {};
    CComPtr<IPictureDisp> picture;
    if (FAILED(VT_SDK_CALL(u"CSnapshotComposer::Render", image->get_Picture(&picture.p))) || !picture)
        return {};
    CComPtr<IPicture> pPicture;
    if (FAILED(picture->QueryInterface(&pPicture.p)))
        return {};
    // HIMETRIC units are hundredths of a millimetre, hence the conversion to pixels below.
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    pPicture->get_Width(&hmWidth);
    pPicture->get_Height(&hmHeight);
    size = {vt::ui::HimetricToPixels(hmWidth), vt::ui::HimetricToPixels(hmHeight)};
    return vt::ui::PictureImage(picture);
}

} // namespace

QString SnapshotExtension(int type)
{
    switch (type) {
    case kSnapshotJpg:
        return QStringLiteral(".jpg");
    case kSnapshotPng:
        return QStringLiteral(".png");
    default:
        return QStringLiteral(".bmp");
    }
}

int SnapshotTypeOfName(const QString& name)
{
    // The dot is part of the match, so "shot.PNG" gives kSnapshotPng while "shotpng" and
    // "shot.jpeg" give -1.
    for (const int type : {kSnapshotBmp, kSnapshotJpg, kSnapshotPng})
        if (name.endsWith(SnapshotExtension(type), Qt::CaseInsensitive))
            return type;
    return -1;
}

CSnapshotComposer::CSnapshotComposer(TNX::ICameo* cameo, const CameraId& camera)
    : CSnapshotComposer(cameo, camera, ModelFrameInfoSources())
{
}

// The sources are kept by reference and must outlive the composer. The frame information is built
// even without a control or still, so GetFrameInfo has an object to return.
CSnapshotComposer::CSnapshotComposer(TNX::ICameo* cameo, const CameraId& camera, IFrameInfoSources& sources)
    : m_camera(camera), m_sources(sources)
{
    if (cameo) {
        VT_SDK_CALL(u"CSnapshotComposer::CSnapshotComposer", cameo->PrepareImage(0));
        m_pImage.Release();
        TNX::ICameoImage* image = nullptr;
        // get_Image hands over a reference; Attach takes it without adding another.
        if (SUCCEEDED(VT_SDK_CALL(u"CSnapshotComposer::CSnapshotComposer", cameo->get_Image(&image))))
            m_pImage.Attach(image);
    }
    m_pFrameInfo = std::make_unique<CFrameInfo>(m_pImage, m_camera, m_sources);
}

CSnapshotComposer::~CSnapshotComposer() = default;

bool CSnapshotComposer::IsDetailRecorder() const
{
    const auto device = m_sources.FindConnectedDevice(m_camera.DeviceText());
    return device && device->detailRecorder;
}

// The cells point into m_pFrameInfo and are valid only as long as this composer.
std::vector<std::vector<const CFrameInfo::Entry*>> CSnapshotComposer::TableCells(bool detail) const
{
    const CFrameInfo& f = *m_pFrameInfo;
    if (detail)
        return {{&f.m_deviceName, &f.m_uniqueId},
                {&f.m_macAddress, &f.m_imageSize},
                {&f.m_cameraName, &f.m_compression},
                {&f.m_dateTime, &f.m_imageFormat},
                {&f.m_events, &f.m_authenticity}};
    return {{&f.m_deviceName, &f.m_dateTime}, {&f.m_macAddress, &f.m_events}, {&f.m_cameraName, &f.m_imageSize}};
}

QImage CSnapshotComposer::Render(bool fullSize)
{
    const bool detail = IsDetailRecorder() && m_pImage;
    SIZE picture{0, 0};
    const QImage still = StillPicture(m_pImage, picture);
    const int w = picture.cx;
    const int h = picture.cy;

    const auto cells = TableCells(detail);
    CTextPropertyTable table;
    table.Initialise(static_cast<UINT>(cells.size()), 2, kTableRowGap, kTableMaxChars);
    for (UINT row = 0; row < cells.size(); ++row)
        for (UINT pair = 0; pair < 2; ++pair)
            table.SetProperty(row, pair, cells[row][pair]->first, cells[row][pair]->second);

    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    table.GetTable()->Layout(&dc);
    const CSize tableSize = table.GetTable()->GetSize();
    const int tw = tableSize.cx;
    const int th = tableSize.cy;

    // For a 640 by 480 still ph is 480; with a table 500 wide and 60 high the image becomes 648 by
    // 548. Without a picture w is 0, so ph is 0 whatever the ratio.
    const float ratio = h != 0 ? static_cast<float>(h) / static_cast<float>(w) : 0.75f;
    const int ph = static_cast<int>(static_cast<float>(w) * ratio);
    const int widest = std::max(w, tw);
    const int width = widest + 2 * kMargin;
    const int height = ph + th + 2 * kMargin;

    CBitmap bitmap;
    bitmap.CreateBitmap(width, height, 1, 32, nullptr);
    CBitmap* old = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, width, height, kBackground);
    if (h > 0) {
        // A wider table moves the picture to the middle: w 640 and tw 700 put its left edge at 4 +
        // 30 = 34.
        const RECT where{kMargin + (widest - w) / 2, kMargin, kMargin + (widest - w) / 2 + w, kMargin + ph};
        vt::ui::PaintImage(dc, where, still);
        dc.SetTextColor(kText);
        dc.SetBkColor(kBackground);
        table.Draw(&dc, tw < w ? (w - tw) / 2 : kMargin, ph + kMargin);
    }
    // The bitmap is destroyed before the DC, so it must be deselected first.
    dc.SelectObject(old);
    QImage full = vt::ui::BitmapPixels(bitmap) ? vt::ui::BitmapPixels(bitmap)->copy() : QImage();
    if (fullSize || h <= 0)
        return full;

    // The tighter side decides. A 648 by 548 image in an area of 392 by 304 would need a height of
    // 331, so the height is held at 304 and the width becomes 359.
    const float r = static_cast<float>(height) / static_cast<float>(width);
    const int aw = m_rcPreview.right - m_rcPreview.left;
    const int ah = m_rcPreview.bottom - m_rcPreview.top;
    QSize fitted;
    if (static_cast<float>(aw) * r > static_cast<float>(ah))
        fitted = QSize(static_cast<int>(static_cast<float>(ah) / r), ah);
    else
        fitted = QSize(aw, static_cast<int>(static_cast<float>(aw) * r));
    // An m_rcPreview left at zero ends here, before setPixel would meet a null image.
    if (fitted.isEmpty())
        return {};
    QImage preview = full.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Set after the scaling, which would otherwise blend the pixel with its neighbours.
    preview.setPixel(0, 0, vt::ui::ToPixel(kPreviewMark));
    return preview;
}

HRESULT CSnapshotComposer::Save(const QString& path, int type)
{
    const QImage image = Render(true);
    // Written beside the old file and put in its place only when complete: a failed write keeps
    // what the user had.
    QSaveFile file(path);
    if (image.isNull() || !file.open(QIODevice::WriteOnly))
        return E_FAIL;
    QImageWriter writer(&file, WriterFormat(type));
    if (!writer.write(image)) {
        // Discards the partly written data; the target changes only through commit.
        file.cancelWriting();
        return E_FAIL;
    }
    return file.commit() ? S_OK : E_FAIL;
}
