// The makers of the three track writers a job's media-file writer chooses from.
#pragma once

#include "sdkaccess/recording.h"

// A track writer that knows when its writing error was the target running out of room. Such a
// stop is a full disk however much is left after it: a write of a large chunk fails with more
// than a little still free.
struct ISpaceReportingTrackWriter {
    virtual ~ISpaceReportingTrackWriter() = default;
    virtual bool StoppedForLackOfSpace() const = 0;
};

// The SDK's media-file writer on this computer: ASF and MPEG-4 of any camera.
ISDKTrackWriter* CreateClientTrackWriter();
// A native archive written by a family D recorder, or by the export-archive device of an opened
// ".qzt" file set.
ISDKTrackWriter* CreateTavikDTrackWriter();
// A native archive written by a family B or C recorder.
ISDKTrackWriter* CreateTavikBTrackWriter();
