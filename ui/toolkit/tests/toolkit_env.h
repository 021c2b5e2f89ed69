// The toolkit tests' application: one CKivApp for the whole process (offscreen), as the program
// has one, with hooks the tests set.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/thread/thread.h"
#include "testsupport/uitest.h"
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

// The window layer's mouse event, with the receiver named by its window.
inline void Mouse(HWND h, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::NoButton,
                  Qt::MouseButtons buttons = Qt::NoButton, HWND receiver = nullptr)
{
    uitest::Mouse(h, type, x, y, button, buttons, receiver ? uitest::W(receiver) : nullptr);
}

} // namespace tktest
