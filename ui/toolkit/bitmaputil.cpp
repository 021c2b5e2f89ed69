/*
 * Blends colours, centres pictures and keeps a cache of control bitmaps, each with the region of
 * its visible pixels. SetControlBitmap must register an id first, since the other cache calls look
 * the entry up by id and do nothing useful without it. SetKeyColor and TakeBitmap mark the entry
 * dirty, BuildRegion then scans the pixels again, and PtInRegion and GetRegion answer from the
 * result. An entry is shared by the controls that show its id, so a new key colour affects them
 * together.
 */
#include "ui/toolkit/bitmaputil.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

#include "common/invariant.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/resource.h"

// Channel values 200 and 100 with weights 1 and 3 and total 4 give (200 + 300) / 4 = 125. The
// weights need not add up to total; when they exceed it the result brightens, and the cap keeps it
// from wrapping round in a BYTE.
COLORREF BlendColours(COLORREF c1, int w1, COLORREF c2, int w2, int total)
{
    VT_ASSERT(total > 0);
    auto channel = [&](BYTE a, BYTE b) { return static_cast<BYTE>(std::min(255, (a * w1 + b * w2) / total)); };
    return RGB(channel(GetRValue(c1), GetRValue(c2)), channel(GetGValue(c1), GetGValue(c2)),
               channel(GetBValue(c1), GetBValue(c2)));
}

SIZE GetBitmapSize(HBITMAP bitmap)
{
    BITMAP bm{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof bm, &bm))
        return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

SIZE GetBitmapSize(const CBitmap& bitmap)
{
    return GetBitmapSize(static_cast<HBITMAP>(bitmap));
}

RECT CenterRectOnPoint(const CBitmap& bitmap, POINT p)
{
    const SIZE s = GetBitmapSize(bitmap);
    // The far edges add the size minus its half, so an odd size is kept: 5 pixels centred on x =
    // 10 run from 8 to 13.
    return RECT{p.x - s.cx / 2, p.y - s.cy / 2, p.x + s.cx - s.cx / 2, p.y + s.cy - s.cy / 2};
}

RECT CenterRectInRect(const CBitmap& bitmap, const RECT& r)
{
    const SIZE s = GetBitmapSize(bitmap);
    // A picture larger than the rectangle sticks out on both sides: 16 pixels in 0 to 10 start at
    // 5 - 8 = -3.
    const LONG left = (r.left + r.right) / 2 - s.cx / 2;
    const LONG top = (r.top + r.bottom) / 2 - s.cy / 2;
    return RECT{left, top, left + s.cx, top + s.cy};
}

COLORREF ColorFromPalette(unsigned kind, BYTE red, BYTE green, BYTE blue)
{
    switch (kind) {
    case 0:
    case 2:
    case 3:
        return RGB(0x25, 0x29, 0x36);
    case 1:
        return RGB(0xFF, 0xFF, 0xFF);
    default:
        return RGB(red, green, blue);
    }
}

CKivBitmapRegion::~CKivBitmapRegion()
{
    if (m_bOwnsBitmap && m_hBitmap)
        ::DeleteObject(m_hBitmap);
}

void CKivBitmapRegion::TakeBitmap(CBitmap& bitmap)
{
    if (m_bOwnsBitmap && m_hBitmap)
        ::DeleteObject(m_hBitmap);
    m_bOwnsBitmap = TRUE;
    // Detach leaves the wrapper empty, so its destructor does not free the handle this entry now
    // owns.
    m_hBitmap = static_cast<HBITMAP>(bitmap.Detach());
    m_bDirty = TRUE;
}

CKivBitmapAllocator::~CKivBitmapAllocator() = default;

CKivBitmapAllocator& CKivBitmapAllocator::Instance()
{
    static CKivBitmapAllocator allocator;
    return allocator;
}

CKivBitmapRegion* CKivBitmapAllocator::Entry(UINT id)
{
    auto& entries = Instance().m_entries;
    const auto it = entries.find(id);
    if (it == entries.end()) {
        qWarning("bitmap %u: There is no region for this bitmap, call first SetControlBitmap", id);
        return nullptr;
    }
    return it->second.get();
}

BOOL CKivBitmapAllocator::SetControlBitmap(UINT id, BOOL registrationAllowed)
{
    auto& entries = Instance().m_entries;
    if (entries.count(id))
        return FALSE;
    CBitmap loaded;
    BOOL ok = FALSE;
    if (registrationAllowed && id != 0)
        ok = loaded.Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id))));
    // The entry is stored even without a bitmap, so later lookups of this id find it and do not
    // log the warning.
    auto entry = std::make_unique<CKivBitmapRegion>();
    entry->TakeBitmap(loaded);
    entries.emplace(id, std::move(entry));
    return ok;
}

BOOL CKivBitmapAllocator::GetBitmapSize(UINT id, SIZE* size)
{
    const CKivBitmapRegion* e = Entry(id);
    if (!e || !e->m_hBitmap)
        return FALSE;
    *size = ::GetBitmapSize(e->m_hBitmap);
    return TRUE;
}

COLORREF CKivBitmapAllocator::SetKeyColor(UINT id, COLORREF key)
{
    // An unchanged key leaves the entry clean, which spares the next unforced BuildRegion a full
    // pixel scan.
    if (CKivBitmapRegion* e = Entry(id); e && e->m_keyColour != key) {
        e->m_keyColour = key;
        e->m_bDirty = TRUE;
    }
    return key;
}

BOOL CKivBitmapAllocator::HasBitmap(UINT id)
{
    const CKivBitmapRegion* e = Entry(id);
    return e && e->m_hBitmap;
}

HBITMAP CKivBitmapAllocator::GetBitmap(UINT id)
{
    const auto& entries = Instance().m_entries;
    const auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second->m_hBitmap;
}

// The point is relative to the picture's top left corner. Until BuildRegion has given the entry a
// region the answer is FALSE.
BOOL CKivBitmapAllocator::PtInRegion(UINT id, const POINT* p)
{
    const CKivBitmapRegion* e = Entry(id);
    return e && e->m_region.GetSafeHandle() && e->m_region.PtInRegion(*p);
}

void CKivBitmapAllocator::BuildRegion(UINT id, BOOL force)
{
    CKivBitmapRegion* e = Entry(id);
    if (!e)
        return;
    // An entry without a bitmap keeps this 50 by 50 square as its region.
    if (!e->m_region.GetSafeHandle())
        e->m_region.CreateRectRgn(0, 0, 50, 50);
    if (!(e->m_bDirty || force) || !e->m_hBitmap)
        return;
    // Our bitmaps are 32-bit whatever the display, so one copy of the bits serves every depth.
    const SIZE size = ::GetBitmapSize(e->m_hBitmap);
    std::vector<DWORD> bits(static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy));
    ::GetBitmapBits(e->m_hBitmap, static_cast<LONG>(bits.size() * sizeof(DWORD)), bits.data());
    // A COLORREF holds red in its lowest byte, a 32-bit pixel holds blue there, so the key is
    // reordered: RGB(255, 128, 0) becomes 0xFF8000. The mask in the scan drops the pixel's top
    // byte before comparing.
    const DWORD key =
        (DWORD(GetRValue(e->m_keyColour)) << 16) | (DWORD(GetGValue(e->m_keyColour)) << 8) | GetBValue(e->m_keyColour);
    CRgn work;
    auto add = [&](int x0, int x1, int y) {
        if (!work.GetSafeHandle()) {
            work.CreateRectRgn(x0, y, x1, y + 1);
            return;
        }
        CRgn run;
        run.CreateRectRgn(x0, y, x1, y + 1);
        work.CombineRgn(&work, &run, RGN_OR);
    };
    // Each row is cut into runs of non-key pixels, with the end exclusive. In a row 6 wide with
    // key pixels at 0 and 4 the runs are 1 to 4 and 5 to 6.
    for (int y = 0; y < size.cy; ++y) {
        int start = -1;
        for (int x = 0; x < size.cx; ++x) {
            const bool inside =
                (bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.cx) + static_cast<std::size_t>(x)] &
                 0xFFFFFF) != key;
            if (inside && start < 0)
                start = x;
            else if (!inside && start >= 0) {
                add(start, x, y);
                start = -1;
            }
        }
        // A run that touches the right edge meets no key pixel to close it, so it is closed here.
        if (start >= 0)
            add(start, size.cx, y);
    }
    if (work.GetSafeHandle())
        e->m_region.CopyRgn(&work);
    e->m_bDirty = FALSE;
}

int CKivBitmapAllocator::GetRegion(UINT id, CRgn* region)
{
    const CKivBitmapRegion* e = Entry(id);
    if (!e || !e->m_region.GetSafeHandle())
        return ERROR;
    // CopyRgn needs a destination that already has a handle. The caller gets its own copy, which
    // later rebuilds do not change.
    if (!region->GetSafeHandle())
        region->CreateRectRgn(0, 0, 0, 0);
    return region->CopyRgn(&e->m_region);
}
