// A top-level window that hosts one control and records what its controls send it.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/controlmsg.h"
#include "testsupport/guidriver.h"

namespace tkhost {

// The message as it arrived. A pointer in lParam may no longer be valid once the sender has gone
// on, so the two header values a test needs are copied out on receipt.
struct Sent {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    UINT code; // WM_NOTIFY's code
    HWND from; // and sender
};

// Messages listed in watched are recorded and answered with 0 without reaching CWnd; others go on
// to CWnd and leave no record. A test therefore fills watched before it makes the control send
// anything.
class Host : public CWnd {
public:
    std::vector<Sent> sent;
    std::vector<UINT> watched;
    COLORREF background = RGB(0x30, 0x30, 0x30);
    bool Open(int width, int height)
    {
        return CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 40, 40, width, height, nullptr, nullptr) &&
               guitest::Show(m_hWnd);
    }
    std::vector<Sent> Of(UINT message) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.message == message)
                out.push_back(s);
        return out;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override
    {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, background);
    }
};

inline LRESULT Host::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (UINT w : watched)
        if (w == message) {
            // Only WM_NOTIFY carries an NMHDR in lParam. For other messages the value is not read
            // as a pointer, and code and sender stay 0 and null.
            const auto* header = message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam) : nullptr;
            sent.push_back({message, wParam, lParam, header ? header->code : 0, header ? header->hwndFrom : nullptr});
            return 0;
        }
    return CWnd::WindowProc(message, wParam, lParam);
}

} // namespace tkhost
