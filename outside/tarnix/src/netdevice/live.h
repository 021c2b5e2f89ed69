// The live video of a simulated video input: a generated .qzt archive's first video track,
// played in a loop at its own rate with the moment's time as the pictures' times, as a live
// data stream the playback engine plays and a tile's video control consumes.
//
// Each stream has a playback controller of its own, playing from the moment the stream is
// made; the stream handed out keeps it, so it plays for as long as somebody holds the stream.
#pragma once

#include <QString>

#include "tarnix/enums.h"
#include "tarnix/ids.h"

namespace TNX {
struct IDataStream;
}

namespace TNX::Net::Live {

// A new live stream of the host's input; hrFileOpenFailure or hrCorruptedData when the
// archive cannot be read, E_FAIL when it holds no video. Made on a thread that retrieves
// messages (the playback controller's events go there).
HRESULT CreateStream(const QString& host, LONG input, const QString& archive, IDataStream** pp);

// A connection state of the host: fired as ConnectionStateChanged on each of its open live
// streams (on the caller's thread); a lost, terminated or failed connection also ends their
// pictures.
void ConnectionState(const QString& host, ConnectResultEnum state);

// Live streams of the input that are still held by somebody.
int OpenStreams(const QString& host, LONG input);

} // namespace TNX::Net::Live
