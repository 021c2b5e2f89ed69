// A top-level window that hosts the controls under test and records what they send it; texts the
// messages point to are copied, as they live only during the call.
#pragma once

#include <QString>

#include <vector>

#include "platform/ui/afxwin.h"
#include "testsupport/guidriver.h"

namespace qthost {

struct Sent {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int code; // WM_NOTIFY's code
    HWND from; // and sender
    QString text; // lParam as a text, for the messages in texts
};

class Host : public CWnd {
public:
    std::vector<Sent> sent;
    std::vector<UINT> watched;
    std::vector<UINT> texts; // watched messages whose lParam is a text
    LRESULT answer = 0;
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
    std::vector<int> Codes() const
    {
        std::vector<int> out;
        for (const Sent& s : sent)
            if (s.message == WM_NOTIFY)
                out.push_back(s.code);
        return out;
    }
    std::vector<UINT> Messages() const
    {
        std::vector<UINT> out;
        for (const Sent& s : sent)
            out.push_back(s.message);
        return out;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        for (UINT w : watched)
            if (w == message) {
                const auto* header = message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam) : nullptr;
                QString text;
                for (UINT t : texts)
                    if (t == message && lParam)
                        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam));
                sent.push_back({message, wParam, lParam, header ? static_cast<int>(header->code) : 0,
                                header ? header->hwndFrom : nullptr, text});
                return answer;
            }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

} // namespace qthost
