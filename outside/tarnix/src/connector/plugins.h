// The device-proxy plug-ins of the process: each one's core is started once, before the first
// proxy of that plug-in is created, and stays started until ShutdownPluginCores.
//
// A plug-in is a value below HKEY_CLASSES_ROOT\Yra.DeviceConnector\DeviceProxies: its name is
// the ProgID of the plug-in's proxy, its data the braced class id of its core (IOpenQRNCore).
#pragma once

#include <QString>

#include "platform/base/hresult.h"

namespace TNX {

// Starts the core of the plug-in that serves `progId`, once per process. S_OK when it is
// started (now or before), S_FALSE when no plug-in is registered under that ProgID (the proxy
// is one of the SDK's own), else why the core could not be created or started; a core that
// failed to start is tried again next time.
HRESULT StartPluginCoreFor(const QString& progId);

// Shuts every started core down, newest first, and forgets them. Called by the host once it has
// released every proxy of the plug-ins (at its exit); a later connection starts them again.
void ShutdownPluginCores();

// How many cores are started.
int StartedPluginCoreCount();

} // namespace TNX
