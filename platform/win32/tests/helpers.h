// Fixtures of the window-system tests: a recording window and a thread that pumps its queue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/thread/sync.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"

namespace vttest {

constexpr DWORD kLongWait = 10000; // reached only when something is broken

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
    bool operator==(const Seen&) const = default;
};

// What a recording window received; optionally answers messages itself.
class Recorder {
public:
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> answer; // null: DefWindowProc

    void add(UINT message, WPARAM wParam, LPARAM lParam)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({message, wParam, lParam, GetCurrentThreadId()});
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<UINT> messages() const
    {
        std::vector<UINT> out;
        for (const Seen& s : seen())
            out.push_back(s.message);
        return out;
    }
    // The messages in [first, last] only.
    std::vector<Seen> between(UINT first, UINT last) const
    {
        std::vector<Seen> out;
        for (const Seen& s : seen())
            if (s.message >= first && s.message <= last)
                out.push_back(s);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

inline LRESULT RecorderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!r)
        return DefWindowProc(hwnd, message, wParam, lParam);
    r->add(message, wParam, lParam);
    if (r->answer)
        return r->answer(hwnd, message, wParam, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

inline LPCWSTR RecorderClass()
{
    static const bool registered = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = &RecorderProc;
        wc.lpszClassName = u"VtTestRecorder";
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return u"VtTestRecorder";
}

// A message-only window on the calling thread that records into r.
inline HWND RecordingWindow(Recorder& r, HWND parent = HWND_MESSAGE, DWORD style = 0, HMENU menu = nullptr)
{
    HWND hwnd = CreateWindowEx(0, RecorderClass(), u"", style, 0, 0, 0, 0, parent, menu, nullptr, &r);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
}

// A thread with a queue that it pumps with GetMessage/DispatchMessage until WM_QUIT; run()
// executes code on it between messages.
class PumpThread {
public:
    static constexpr UINT kRun = WM_APP + 0x3F00;

    PumpThread()
    {
        HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, ready] {
            vt::EnsureMessageQueue();
            id_ = GetCurrentThreadId();
            SetEvent(ready);
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                if (!msg.hwnd && msg.message == kRun) {
                    auto* job = reinterpret_cast<Job*>(msg.lParam);
                    job->fn();
                    SetEvent(job->done);
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        });
        EXPECT_EQ(WaitForSingleObject(ready, kLongWait), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~PumpThread() { stop(); }

    DWORD id() const { return id_; }

    void run(const std::function<void()>& fn)
    {
        Job job{fn, CreateEvent(nullptr, TRUE, FALSE, nullptr)};
        ASSERT_TRUE(PostThreadMessage(id_, kRun, 0, reinterpret_cast<LPARAM>(&job)));
        ASSERT_EQ(WaitForSingleObject(job.done, kLongWait), WAIT_OBJECT_0);
        CloseHandle(job.done);
    }

    void stop()
    {
        if (thread_.joinable()) {
            // A queue a test filled to its bound takes the quit only once the thread has read some.
            while (!PostThreadMessage(id_, WM_QUIT, 0, 0) && GetLastError() == ERROR_NOT_ENOUGH_QUOTA)
                Sleep(1);
            thread_.join();
        }
    }

private:
    struct Job {
        std::function<void()> fn;
        HANDLE done;
    };
    std::thread thread_;
    DWORD id_ = 0;
};

// Runs fn on a new thread (with a fresh queue) and waits for it, so tests do not share queues.
inline void OnFreshThread(const std::function<void()>& fn)
{
    std::thread(fn).join();
}

} // namespace vttest
