// The VCA objects of the SDK: the configuration data of a VCA processor (class VcaConfigData)
// and the video control's VCA configuration object (IVcaConfig). Behaviour in docs/vca.md.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/unknwn.h"
#include "tarnix/vca.h"

namespace TNX::Vca {

// A configuration holding a copy of `bytes`; its id is their first four bytes, big-endian.
HRESULT CreateVcaConfigData(const std::vector<std::uint8_t>& bytes, IVcaConfigData** pp);

// The bytes `data` holds (its Buffer), or the failure of reading them.
HRESULT ReadConfigBytes(IVcaConfigData* data, std::vector<std::uint8_t>* out);

// What the video control asks of its VCA object when it paints (on the object's thread).
struct IVcaRendering : IUnknown {
    // An attached plug-in draws the recorded metadata (the display mode's rendering bits).
    virtual bool RendersMetadata() = 0;
    // Called whenever RendersMetadata may have changed; an empty function stops the calls.
    virtual void OnRenderingChanged(std::function<void()> changed) = 0;

protected:
    ~IVcaRendering() = default;
};

// A new VCA configuration object; its events reach the calling thread, which must retrieve
// messages (core/ownerthread.h).
HRESULT CreateVcaConfig(REFIID riid, void** ppv);

// Whether the SDK has a plug-in for the VCA processor `id`.
bool ServesProcessor(ULONG id);

} // namespace TNX::Vca

VT_DEFINE_IID(TNX::Vca::IVcaRendering, "{5E0C2B7A-91D4-4F3E-8A6B-3D27C9E1F405}");
