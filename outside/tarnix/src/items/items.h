// The SDK's containers of replay output: the stream-item batch a replay stream fills per Next
// call, and the media-item information object saved into the payload of an information item,
// with the reader of that saved form for the SDK's own consumers of stream items.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "platform/com/ptr.h"
#include "tarnix/media.h"

namespace TNX::Items {

// A new, empty batch. E_POINTER for a null out.
HRESULT CreateStreamItems(IOpenStreamItems** ppItems);

// The values a media-item information object carries.
struct MediaItemInfoValues {
    ULONG eventFlags = 0;
    LONG authenticity = 0; // AuthenticityStateEnum
    QString name;
    QString macAddress;
    QString ownerName;
    QString uniqueId;
    LONG localTimeOffset = 0; // seconds east of UTC
    float compressionRatio = 0;

    bool operator==(const MediaItemInfoValues&) const = default;
};

// Reads the saved form (see docs/replay.md). E_FAIL for bytes that do not hold one whole.
HRESULT LoadMediaItemInfo(const BYTE* data, ULONG size, MediaItemInfoValues* out);

// The items of a batch in their order.
std::vector<CComPtr<IStreamItem>> ItemsOf(IOpenStreamItems* items);

} // namespace TNX::Items
