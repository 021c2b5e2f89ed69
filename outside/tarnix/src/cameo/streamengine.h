// The playback engine behind a data stream of a media session: the stream's replay stream knows
// its controller, which answers IPlaybackEngine. The video control and the audio receiver attach
// their consumers through it.
#pragma once

#include "playback/consumer.h"
#include "tarnix/media.h"

namespace TNX {

// E_INVALIDARG for a null stream; E_NOINTERFACE when the stream is not one of a session played
// by an SDK controller.
HRESULT EngineOfStream(IDataStream* stream, IPlaybackEngine** ppEngine);

} // namespace TNX
