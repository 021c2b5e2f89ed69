// What the control draws of recorded VCA metadata: the objects of one metadata item.
#pragma once

#include <cstdint>
#include <vector>

#include <QRect>

namespace TNX::Vca {

// The bounding boxes (picture pixels) of the objects in a metadata item: RTP packets of the
// metadata's payload type, each after its length (little-endian u32). Damaged or cut packets end
// the reading; what was read before them counts.
std::vector<QRect> ObjectsOfMetadata(const std::uint8_t* data, std::uint32_t size);

} // namespace TNX::Vca
