// The media database of an .mp4 device: track and timeline searches, and media sessions.
#pragma once

#include <memory>

#include "mp4/mp4file.h"
#include "tarnix/mediadb.h"

namespace TNX::Mp4 {

// The database of the file; searches report on the calling (owner) thread, which must retrieve
// messages.
HRESULT CreateMediaDatabase(std::shared_ptr<const File> file, IMediaDatabase** ppDatabase);

} // namespace TNX::Mp4
