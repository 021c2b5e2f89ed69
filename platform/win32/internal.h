// What the queue and window halves of this library share; not for use outside platform/win32.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QString>

#include "platform/base/types.h"
#include "platform/win32/window.h"
#include "platform/win32/wintypes.h"

namespace vt::detail {

// Handle values of one kind and the records they stand for, shared by all threads. Values start
// at `first` and step by `stride`, as Win32 hands them out; the counter never wraps into reuse.
template <class Record> class HandleTable {
public:
    HandleTable(std::uintptr_t first, std::uintptr_t stride) : next_(first), stride_(stride) {}

    // Enters rec under the next value; name(Record&, value) runs first, under the table's lock,
    // so no one finds the record before it knows its handle.
    template <class Name> std::uintptr_t add(std::shared_ptr<Record> rec, Name&& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uintptr_t value = next_;
        next_ += stride_;
        name(*rec, value);
        records_.emplace(value, std::move(rec));
        return value;
    }

    std::shared_ptr<Record> find(std::uintptr_t value) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(value);
        return it == records_.end() ? nullptr : it->second;
    }

    // Takes the record out; null when the value stands for none.
    std::shared_ptr<Record> take(std::uintptr_t value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(value);
        if (it == records_.end())
            return nullptr;
        std::shared_ptr<Record> rec = std::move(it->second);
        records_.erase(it);
        return rec;
    }

    // fn(Record&) on every record, under the table's lock.
    template <class F> void forEach(F&& fn) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [value, rec] : records_)
            fn(*rec);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Record>> records_;
    std::uintptr_t next_;
    const std::uintptr_t stride_;
};

// Milliseconds of the monotonic clock, as GetTickCount counts them (wraps after 49.7 days).
DWORD TickCount();

// One case-insensitive atom table for registered messages and class names, 0xC000 up;
// 0 when it is full.
ATOM AddAtom(const QString& name);

// The calling thread's queue, made on first use; false only while the thread is ending.
bool EnsureCurrentQueue();
// With the window's owner thread calling: WH_CALLWNDPROC hooks, the procedure, then
// WH_CALLWNDPROCRET hooks.
LRESULT DeliverSent(const std::shared_ptr<WindowBase>& window, UINT message, WPARAM wParam, LPARAM lParam,
                    bool fromCurrentThread);
// The calling thread's WH_CBT hooks.
LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam);
// Drops the calling thread's timers of a window.
void KillWindowTimers(HWND hwnd);

std::shared_ptr<WindowBase> LookupWindow(HWND hwnd);
// Destroys every window the thread still owns (its queue is going away).
void DestroyWindowsOfThread(DWORD threadId);

} // namespace vt::detail
