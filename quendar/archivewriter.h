// Where the device proxy obtains the archive writer that copies a span of the connected
// archive's tracks into a new archive.
#pragma once

#include "tarnix/archive.h"
#include "tarnix/device.h"

namespace Quendar {

// A writer for `trackCount` tracks of `source`, read through `reader`. The writer itself is not
// built yet: E_NOTIMPL, nothing handed out.
HRESULT CreateArchiveWriter(ULONG trackCount, TNX::IDeviceProxy* source, TNX::IMediaFileReader* reader,
                            TavikADirect::IArchiveWriter** ppWriter);

} // namespace Quendar
