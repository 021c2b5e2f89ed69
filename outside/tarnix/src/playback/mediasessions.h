// The media sessions of a playback controller: the collection the controller hands out as
// MediaSessions. Sessions enter it through ICollectionEditor::Add (a media database adds the
// session it made for the controller) and leave it through Remove.
#pragma once

#include <functional>

#include "platform/base/hresult.h"
#include "tarnix/playback.h"

namespace TNX {

// A new, empty collection. E_POINTER for a null out.
HRESULT CreateMediaSessions(IMediaSessions** ppSessions);
// The same, calling onChanged after every Add and successful Remove (on the caller's thread,
// outside the collection's lock).
HRESULT CreateMediaSessions(IMediaSessions** ppSessions, std::function<void()> onChanged);

} // namespace TNX
