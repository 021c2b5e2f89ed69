// The video control (class Cameo): shows the pictures the playback engine presents for the data
// stream it is given, in the window its host hands it (platform/ui/atlhost.h). Design and threads
// in docs/playback.md.
#pragma once

#include "platform/com/unknwn.h"

namespace TNX::Video {

// A new control, as CoCreateInstance of CLSID_Cameo makes it.
HRESULT CreateCameo(REFIID riid, void** ppv);

} // namespace TNX::Video
