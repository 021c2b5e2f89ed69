// The live video of a simulated video input: a generated .qzt archive's first video track,
// played in a loop at its own rate with the moment's time as the pictures' times, as a live
// data stream the playback engine plays and a tile's video control consumes.
//
// Each stream has a playback controller of its own, playing from the moment the stream is
// made; the stream handed out keeps it, so it plays for as long as somebody holds the stream.
#pragma once

#include <QString>

#include <functional>

#include "tarnix/enums.h"
#include "tarnix/ids.h"

namespace TNX {
struct IDataStream;
struct ICameraController;
} // namespace TNX

namespace TNX::Net::Live {

// The input's camera controller as get_CameraController answers it.
using ControllerOfInput = std::function<HRESULT(ICameraController**)>;

// A new live stream of the host's input; hrFileOpenFailure or hrCorruptedData when the
// archive cannot be read, E_FAIL when it holds no video. Made on a thread that retrieves
// messages (the playback controller's events go there). The stream tells `controller`'s
// controller through ICameraStream (cameo.h), so that the video control can steer the camera.
HRESULT CreateStream(const QString& host, LONG input, const QString& archive, ControllerOfInput controller,
                     IDataStream** pp);

// A new live audio stream of the host's audio input: the G.711 audio of the archive's first
// track with audio, in the same loop and with the same live times as the pictures of a video
// input playing that archive. The stream's volume (0 to 100, 50 at first) is the listener's.
HRESULT CreateAudioStream(const QString& host, LONG input, const QString& archive, IDataStream** pp);

// A connection state of the host: fired as ConnectionStateChanged on each of its open live
// streams (on the caller's thread); a lost, terminated or failed connection also ends their
// pictures.
void ConnectionState(const QString& host, ConnectResultEnum state);

// Live streams of the input that are still held by somebody.
int OpenStreams(const QString& host, LONG input);
// The same of the host's audio input.
int OpenAudioStreams(const QString& host, LONG input);

} // namespace TNX::Net::Live
