// The frame of a skinned control: an optional fill, an optional one-pixel outline and a band of
// lines just inside the edge, each line with its own colour per side; the corners blend the two
// sides that meet there so that shaded sides meet along a mitred diagonal.
#pragma once

#include <vector>

#include "platform/ui/dc.h"

class CKivDrawFrame {
public:
    // A band width of 0 or less paints no band.
    explicit CKivDrawFrame(int bandWidth);
    virtual ~CKivDrawFrame();

    // May be called again after a resize or a colour change; each call replaces the layout.
    void Create(COLORREF fillColour, const RECT* rect, COLORREF outlineColour, BOOL outline, int kind, BOOL fill);
    // Fill, outline, band sides, band corners; nothing before the first Create.
    void Draw(CDC* dc);

    static COLORREF BandColour(int kind);

private:
    struct PathPoint {
        std::vector<COLORREF> colours; // one per band line, the outermost first
        int x = 0;
        int y = 0;
        int side = 0; // where the inside lies of the segment ending here
    };
    void AddCorner(int x, int y, int side, const std::vector<COLORREF>& colours);
    void DrawCorner(CDC* dc, int a, int b) const;

    int m_lastCorner = 0;
    int m_bandWidth;
    BOOL m_created = FALSE;
    BOOL m_outline = FALSE;
    BOOL m_fill = FALSE;
    int m_cornerCount = 0;
    std::vector<PathPoint> m_path;
    BOOL m_pathStarted = FALSE;
    RECT m_rect{};
    COLORREF m_fillColour = 0;
    COLORREF m_outlineColour = 0;
};
