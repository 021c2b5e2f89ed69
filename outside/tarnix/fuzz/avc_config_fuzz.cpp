// Fuzzes the check of an .mp4's H.264 configuration (the avcC record or Annex B parameter sets)
// that the file reader makes before it takes a video stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mp4/mp4file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past the record's end is caught.
    const std::vector<std::uint8_t> record(data, data + size);
    (void)TNX::Mp4::IsUsableAvcConfig(record.empty() ? nullptr : record.data(), record.size());
    return 0;
}
