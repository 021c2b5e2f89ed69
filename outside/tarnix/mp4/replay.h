// The replay side of an .mp4 track: the media session the database hands to a playback
// controller, its video and audio data streams, and their replay streams.
#pragma once

#include <memory>

#include "mp4/mp4file.h"
#include "tarnix/playback.h"

namespace TNX::Mp4 {

// A new session for the track, entered into the controller's sessions. The session relays the
// controller's _IPlaybackControllerEvents to its own sinks.
HRESULT CreateMediaSession(std::shared_ptr<const File> file, int trackId, IPlaybackController* controller,
                           IMediaSession** ppSession);

} // namespace TNX::Mp4
