// The child window in which a tile shows a still picture instead of video: an image file given
// as the tile's source. The tile sets its viewport (the visible fraction of the picture and its
// centre) from its digital zoom; mouse input goes to the tile. UI thread only.
#pragma once

#include <QImage>
#include <QString>

#include "common/objecttracker.h"
#include "platform/ui/afxwin.h"

class CBitmapWnd : public CWnd, public CObjectTracker {
public:
    // The part of the picture that the window shows (picture pixels) and where it goes (client
    // pixels), for a picture of the size in a client area of the size; the rest is background.
    struct Placement {
        QRect source;
        QRect dest;
    };
    static Placement Place(QSize picture, QSize client, double scale, double cx, double cy);

    // A child of the tile, id 119, named "Cameo.BitmapWnd".
    BOOL Create(CWnd* tile);
    // Drops the picture, then loads the file; false only when a non-empty path did not load.
    bool LoadImageFile(const QString& path);
    // A picture of the tile's own, such as its frozen video (no file).
    void SetPicture(const QImage& picture);
    bool HasPicture() const { return !m_picture.isNull(); }
    const QString& GetPath() const { return m_strPath; }
    // scale: the visible fraction of the picture (1.0 all of it); cx, cy its centre.
    void SetViewport(double scale, double cx, double cy);

protected:
    void OnDestroy() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnSize(UINT, int, int) override { Refresh(); }
    void OnMove(int, int) override { Refresh(); }
    void OnShowWindow(BOOL show, UINT) override;
    void OnLButtonDown(UINT flags, CPoint p) override { ToTile(WM_LBUTTONDOWN, flags, p); }
    void OnLButtonUp(UINT flags, CPoint p) override { ToTile(WM_LBUTTONUP, flags, p); }
    void OnLButtonDblClk(UINT flags, CPoint p) override { ToTile(WM_LBUTTONDBLCLK, flags, p); }
    void OnRButtonUp(UINT flags, CPoint p) override { ToTile(WM_RBUTTONUP, flags, p); }
    void OnMouseMove(UINT flags, CPoint p) override { ToTile(WM_MOUSEMOVE, flags, p); }

private:
    void Refresh();
    void ToTile(UINT message, UINT flags, POINT p);

    CWnd* m_pTile = nullptr;
    QImage m_picture;
    QString m_strPath;
    COLORREF m_crBackground = 0;
    double m_fScale = 1.0, m_fCenterX = 0.5, m_fCenterY = 0.5;
};
