// A plain panel window: the panels' background with its one-pixel frame. The frame keeps the
// export list's place with one until the export list exists.
#pragma once

#include "platform/ui/afxwin.h"

inline constexpr COLORREF kFrameBackColour = 0x6C5349;
inline constexpr COLORREF kPanelBackColour = 0x523E38;
inline constexpr COLORREF kPanelFrameColour = 0x362925;

class CPanelSlot : public CWnd {
public:
    BOOL Create(LPCWSTR name, const RECT& rect, CWnd* parent, UINT id);

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
};
