// Pictures and the shapes taken from them: the process-wide cache of control bitmaps with the
// region of their non-key pixels (one bitmap handle and one region per picture id, however many
// controls show it), and small helpers of the controls' painting.
#pragma once

#include <map>
#include <memory>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"

// Channel-wise (c1 * w1 + c2 * w2) / total, each channel at most 255; total must be positive.
COLORREF BlendColours(COLORREF c1, int w1, COLORREF c2, int w2, int total);

SIZE GetBitmapSize(HBITMAP bitmap);
SIZE GetBitmapSize(const CBitmap& bitmap);
// The bitmap's size centred on the point (halves truncated).
RECT CenterRectOnPoint(const CBitmap& bitmap, POINT p);
RECT CenterRectInRect(const CBitmap& bitmap, const RECT& r);
// The derived colours of the skin: 1 white, 0, 2 and 3 the outline colour, others the base.
COLORREF ColorFromPalette(unsigned kind, BYTE red, BYTE green, BYTE blue);

// One cached picture: its bitmap and the region of its pixels that are not the key colour.
class CKivBitmapRegion {
public:
    CKivBitmapRegion() = default;
    ~CKivBitmapRegion();
    CKivBitmapRegion(const CKivBitmapRegion&) = delete;
    CKivBitmapRegion& operator=(const CKivBitmapRegion&) = delete;
    // Takes the handle (detached from the wrapper); a bitmap held before is freed.
    void TakeBitmap(CBitmap& bitmap);

    BOOL m_bDirty = TRUE;
    CRgn m_region;
    COLORREF m_keyColour = RGB(0xFF, 0x00, 0xFF);
    BOOL m_bOwnsBitmap = TRUE;
    HBITMAP m_hBitmap = nullptr;
};

class CKivBitmapAllocator {
public:
    virtual ~CKivBitmapAllocator();

    // Loads and registers the bitmap once per id (the first registration wins, also when it
    // loaded nothing); 0 when registered before or nothing could be loaded.
    static BOOL SetControlBitmap(UINT id, BOOL registrationAllowed);
    static BOOL GetBitmapSize(UINT id, SIZE* size);
    static COLORREF SetKeyColor(UINT id, COLORREF key);
    static BOOL HasBitmap(UINT id);
    static BOOL PtInRegion(UINT id, const POINT* p);
    static void BuildRegion(UINT id, BOOL force);
    // Copies the region into region (giving it a handle when it has none); the region kind.
    static int GetRegion(UINT id, CRgn* region);
    // The cached handle, null for an unknown id or one without a bitmap.
    static HBITMAP GetBitmap(UINT id);

private:
    static CKivBitmapRegion* Entry(UINT id);
    static CKivBitmapAllocator& Instance();
    std::map<UINT, std::unique_ptr<CKivBitmapRegion>> m_entries;
};
