/*
 * Follows a chain of COM queries from a stream to its engine.
 */
#include "cameo/streamengine.h"

#include "platform/com/ptr.h"
#include "tarnix/playback.h"

namespace TNX {

HRESULT EngineOfStream(IDataStream* stream, IPlaybackEngine** ppEngine)
{
    if (!ppEngine)
        return E_POINTER;
    *ppEngine = nullptr;
    if (!stream)
        return E_INVALIDARG;
    CComPtr<IOpenDataStream3> open;
    CComPtr<IUnknown> replay;
    CComPtr<IOpenReplayStream> replayStream;
    CComPtr<IPlaybackController> controller;
    // The || stops at the first failure, so no step uses a pointer the one before did not deliver;
    // each such break gives E_NOINTERFACE.
    if (FAILED(stream->QueryInterface(&open)) || FAILED(open->GetStream(0, &replay.p)) || !replay ||
        FAILED(replay->QueryInterface(&replayStream)) || FAILED(replayStream->get_PlaybackController(&controller.p)) ||
        !controller)
        return E_NOINTERFACE;
    return controller->QueryInterface(ppEngine);
}

} // namespace TNX
