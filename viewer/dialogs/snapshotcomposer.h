// The snapshot image: the picture of the frame that a tile's video control shows, with a table of
// the frame's information below it, on a light background; as the full-size image, as a preview
// fitted into an area, and written to a file as BMP, JPEG or PNG. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include <QImage>
#include <QString>

#include "common/cameraid.h"
#include "platform/com/ptr.h"
#include "platform/ui/gdi.h"
#include "platform/win32/wintypes.h"
#include "viewer/dialogs/frameinfo.h"

namespace TNX {
struct ICameo;
struct ICameoImage;
} // namespace TNX

// Item data of the image types, in the order of the dialog's list.
enum SnapshotImageType : int { kSnapshotBmp = 0, kSnapshotJpg = 1, kSnapshotPng = 2 };
// ".bmp", ".jpg", ".png"; any other type counts as BMP.
QString SnapshotExtension(int type);
// The type whose extension ends the name (any case), or -1.
int SnapshotTypeOfName(const QString& name);

class CSnapshotComposer {
public:
    static constexpr COLORREF kBackground = 0xE5DBD5;
    static constexpr COLORREF kText = 0x633B15;
    // The preview's top-left pixel.
    static constexpr COLORREF kPreviewMark = 0x523E38;
    static constexpr int kMargin = 4;

    // cameo: the tile's video control, or null. Its still of the frame on display is taken now.
    CSnapshotComposer(TNX::ICameo* cameo, const CameraId& camera);
    CSnapshotComposer(TNX::ICameo* cameo, const CameraId& camera, IFrameInfoSources& sources);
    ~CSnapshotComposer();

    CSnapshotComposer(const CSnapshotComposer&) = delete;
    CSnapshotComposer& operator=(const CSnapshotComposer&) = delete;

    // The full-size image, or (fullSize false) the image fitted into the preview area. Without a
    // picture the image holds only the background, the preview too.
    QImage Render(bool fullSize);
    // Writes the full-size image in the format of the type (any other type: BMP). The file is
    // written beside the path and takes its place only once it is complete, so a failure leaves
    // what was there. S_OK, or E_FAIL when it cannot be written.
    HRESULT Save(const QString& path, int type);

    const CFrameInfo& GetFrameInfo() const { return *m_pFrameInfo; }
    // The table's cells: rows of (first pair, second pair); the second may be missing.
    std::vector<std::vector<const CFrameInfo::Entry*>> TableCells(bool detail) const;
    // Whether the camera's device records the details (the five-row table).
    bool IsDetailRecorder() const;

    // Set by the dialog before a preview is asked for.
    RECT m_rcPreview{0, 0, 0, 0};

private:
    CComPtr<TNX::ICameoImage> m_pImage;
    std::unique_ptr<CFrameInfo> m_pFrameInfo;
    CameraId m_camera;
    IFrameInfoSources& m_sources;
};
