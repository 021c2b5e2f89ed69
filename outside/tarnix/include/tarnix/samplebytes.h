// Our extension of the reader's samples (IMediaFileSample): the record in place, without the
// copy get_Payload makes.
#pragma once

#include "tarnix/archive.h"

namespace TNX {

// The bytes stay valid while the sample is held and its payload is not replaced.
struct IMediaFileSampleBytes : IUnknown {
    virtual HRESULT GetBytes(const BYTE** ppData, ULONG* pSize) = 0;

protected:
    ~IMediaFileSampleBytes() = default;
};

} // namespace TNX

#define TNX_SAMPLE_BYTES_INTERFACES(X) X(TNX::IMediaFileSampleBytes, "{B07D1DE7-36FB-4998-9D3C-7D2F70D155A9}")
TNX_DEFINE_IDS(TNX_SAMPLE_BYTES_INTERFACES)
