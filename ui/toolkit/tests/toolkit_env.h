// The toolkit tests' application: one CKivApp for the whole process (offscreen), as the program
// has one, with hooks the tests set.
#pragma once

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/thread/thread.h"
#include "ui/toolkit/kivapp.h"
#include "ui/toolkit/notify.h"

namespace tktest {

class TestApp : public CKivApp {
public:
    std::function<bool(MSG*)> preTranslate;
    std::vector<LONG> idleCounts;
    std::function<void(LONG)> idleHook;
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (preTranslate && preTranslate(msg))
            return TRUE;
        return CKivApp::PreTranslateMessage(msg);
    }
    BOOL OnIdle(LONG count) override
    {
        idleCounts.push_back(count);
        if (idleHook)
            idleHook(count);
        return CKivApp::OnIdle(count);
    }
};

inline TestApp*& AppSlot()
{
    static TestApp* app = nullptr;
    return app;
}

inline TestApp& App()
{
    if (!AppSlot())
        AppSlot() = new TestApp; // lives as long as the process, as the program's does
    return *AppSlot();
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override { App(); }
};

// Names of the callbacks that fired, in order.
struct Events {
    std::vector<std::string> log;
};

class Recorder final : public INotifyEvent {
public:
    Recorder(Events& events, std::string name) : m_events(events), m_name(std::move(name)) {}
    void Notify(void* sender) override
    {
        m_events.log.push_back(m_name);
        lastSender = sender;
        ++count;
    }
    void* lastSender = nullptr;
    int count = 0;

private:
    Events& m_events;
    std::string m_name;
};

inline QPoint Global(HWND h, int x, int y)
{
    POINT p{x, y};
    ClientToScreen(h, &p);
    return QPoint(p.x, p.y);
}

// Qt's mouse event for the widget of `to` (or receiver), with the cursor at (x, y) of h.
inline void Mouse(HWND h, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::NoButton,
                  Qt::MouseButtons buttons = Qt::NoButton, HWND receiver = nullptr)
{
    const QPoint g = Global(h, x, y);
    QCursor::setPos(g);
    QWidget* target = vt::ui::WidgetOf(receiver ? receiver : h);
    QMouseEvent e(type, QPointF(target->mapFromGlobal(g)), QPointF(g), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

} // namespace tktest
