#include "quendar/archivewriter.h"

namespace Quendar {

HRESULT CreateArchiveWriter(ULONG, TNX::IDeviceProxy*, TNX::IMediaFileReader*, TavikADirect::IArchiveWriter** ppWriter)
{
    if (ppWriter)
        *ppWriter = nullptr;
    return E_NOTIMPL;
}

} // namespace Quendar
