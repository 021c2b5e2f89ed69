// The SDK's core services to its device-proxy plug-ins (IOpenCore) and its byte buffers.
//
// One core object serves the process; the plug-in host hands it to every plug-in core it
// starts. Buffers are plain growing byte arrays: writes append, readers take the bytes back.
#pragma once

#include "tarnix/plugin.h"

namespace TNX::Core {

// The process's IOpenCore, with one reference for the caller.
HRESULT GetOpenCore(IOpenCore** ppCore);

// A new, empty buffer owned by the caller.
HRESULT CreateBuffer(IBuffer** ppBuffer);

} // namespace TNX::Core
