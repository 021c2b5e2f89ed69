// Fixtures of the window-layer tests: the Qt application (offscreen), a window class whose
// procedure records what it receives, and Qt input sent to our widgets.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/thread/thread.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/qtwindow.h"
#include "platform/ui/winuser.h"

namespace uitest {

// The application exists before the first test and for the whole process (widgets need it).
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "vt_ui_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        vt::EnsureMessageQueue();
    }
};

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Every window of the class "uitest.Recorder" reports here; answer may replace the default.
struct Log {
    std::vector<Seen> seen;
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> answer;
    std::vector<UINT> messagesOf(HWND h, std::initializer_list<UINT> only = {}) const
    {
        std::vector<UINT> out;
        for (const Seen& s : seen)
            if (s.hwnd == h && (only.size() == 0 || std::find(only.begin(), only.end(), s.message) != only.end()))
                out.push_back(s.message);
        return out;
    }
    const Seen* last(HWND h, UINT message) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->hwnd == h && it->message == message)
                return &*it;
        return nullptr;
    }
    int count(HWND h, UINT message) const
    {
        int n = 0;
        for (const Seen& s : seen)
            n += s.hwnd == h && s.message == message;
        return n;
    }
};

inline Log& TheLog()
{
    static Log log;
    return log;
}

inline LRESULT RecorderProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    TheLog().seen.push_back({h, m, w, l});
    LRESULT r = 0;
    if (TheLog().answer && TheLog().answer(h, m, w, l, &r))
        return r;
    return DefWindowProc(h, m, w, l);
}

inline const char16_t* RecorderClass(UINT style = CS_DBLCLKS)
{
    static std::map<UINT, std::u16string> names;
    auto it = names.find(style);
    if (it == names.end()) {
        it = names.emplace(style, u"uitest.Recorder." + QString::number(style).toStdU16String()).first;
        WNDCLASSEX wc;
        wc.style = style;
        wc.lpfnWndProc = &RecorderProc;
        wc.lpszClassName = it->second.c_str();
        vt::RegisterWindowClass(wc, nullptr);
    }
    return it->second.c_str();
}

inline HWND MakeTop(int x, int y, int w, int h, DWORD style = WS_POPUP | WS_VISIBLE, const char16_t* name = u"")
{
    return CreateWindowEx(0, RecorderClass(), name, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

inline HWND MakeChild(HWND parent, int id, int x, int y, int w, int h, DWORD style = WS_CHILD | WS_VISIBLE,
                      const char16_t* name = u"")
{
    return CreateWindowEx(0, RecorderClass(), name, style, x, y, w, h, parent,
                          reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

inline QWidget* W(HWND h)
{
    return vt::ui::WidgetOf(h);
}

inline QPoint Global(HWND h, int x, int y)
{
    POINT p{x, y};
    ClientToScreen(h, &p);
    return QPoint(p.x, p.y);
}

// A mouse event as Qt delivers it to the widget of h, with the cursor there.
inline void Mouse(HWND h, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::NoButton,
                  Qt::MouseButtons buttons = Qt::NoButton, QWidget* receiver = nullptr)
{
    const QPoint g = Global(h, x, y);
    QCursor::setPos(g);
    QWidget* target = receiver ? receiver : W(h);
    QMouseEvent e(type, QPointF(target->mapFromGlobal(g)), QPointF(g), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

inline void Key(QWidget* target, int key, const QString& text, bool press = true)
{
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &e);
}

// Lets Qt and the window queues deliver what is pending.
inline void Drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace uitest
