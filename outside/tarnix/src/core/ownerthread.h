// Work handed to the thread that owns an SDK object: the SDK fires its events there, between
// that thread's other messages, as its callers expect of an object they created.
//
// A thread that is to receive work calls EnsureOwnerThread once (the object's constructor does);
// it must then retrieve messages (a Qt event loop, GetMessage or PeekMessage with PM_REMOVE).
#pragma once

#include <functional>

#include "platform/base/types.h"

namespace TNX {

// Gives the calling thread its message queue and the hook that runs posted work. False when
// the hook cannot be installed.
bool EnsureOwnerThread();

// Runs `work` on the thread `threadId` (which called EnsureOwnerThread) when it next retrieves
// messages. False when the work cannot be queued; it is then dropped unrun. Work still queued
// when its thread ends is dropped unrun as well.
bool PostToOwnerThread(DWORD threadId, std::function<void()> work);

} // namespace TNX
