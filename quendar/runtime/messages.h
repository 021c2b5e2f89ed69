// The registered messages that carry work from the library's worker threads to the threads
// that own its objects.
#pragma once

#include "platform/base/types.h"

namespace Quendar {

enum class HookMessage {
    None = 0, // ends a handler table
    ArchiveWriterEstimationProgress,
    ArchiveWriterRecordingProgress,
    ArchiveWriterSizeEstimation,
    DataStreamDisconnected,
    DataStreamConnectionStateChanged,
    DataStreamVolumeChanged,
    DataStreamTextMessage,
    MediaDatabaseProgress,
    SearchSessionProgress,
    SearchSessionResultAvailable,
    SearchSessionTextResultAvailable,
    SearchSessionTimelineAvailable,
    SearchSessionTrackAvailable,
    SearchSessionVcaConfigAvailable,
};

// The registered name of a message ("WM_SEARCHSESSION_PROGRESS", ...); null for None.
const char16_t* HookMessageName(HookMessage message);
// Its id, registered once for the process on first use; 0 for None.
UINT HookMessageId(HookMessage message);

} // namespace Quendar
