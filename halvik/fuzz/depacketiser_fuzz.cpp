// Hostile packet sequences through one depacketiser: the input is cut into packets by a
// leading 2-byte length each; every frame that comes out is walked to its end.
#include <cstddef>
#include <cstdint>

#include "halvik/rtp/deencapsulator.h"
#include "halvik/rtp/h263.h"
#include "halvik/rtp/h264.h"
#include "halvik/rtp/jpeg.h"
#include "halvik/rtp/mpeg2.h"
#include "halvik/rtp/mpeg4.h"
#include "halvik/rtp/psdemux.h"

using namespace qenmm::rtp;

namespace {
std::unique_ptr<DeencapsulatorBase> Make()
{
#if defined(HALVIK_FUZZ_h264)
    return std::make_unique<DeencapsulatorH264>();
#elif defined(HALVIK_FUZZ_h263)
    return std::make_unique<DeencapsulatorH263>();
#elif defined(HALVIK_FUZZ_mpeg4)
    return std::make_unique<DeencapsulatorMpeg4>();
#elif defined(HALVIK_FUZZ_jpeg)
    return std::make_unique<DeencapsulatorJpeg>();
#elif defined(HALVIK_FUZZ_mpeg2)
    return std::make_unique<DeencapsulatorMpeg2>();
#elif defined(HALVIK_FUZZ_copy)
    return std::make_unique<DeencapsulatorCopyPacket>(0x20000, 8000);
#elif defined(HALVIK_FUZZ_concat)
    return std::make_unique<DeencapsulatorConcatPacket>(0x10000000);
#else
    return nullptr;
#endif
}
// Every frame that comes out is walked to its end; its blocks must hold what its length says.
template <class Get> void Drain(Get&& get)
{
    FramePtr f;
    while (get(&f)) {
        std::size_t total = 0;
        for (const qenlib::MemoryBlock* b = f->data.first; b; b = b->next)
            total += b->used;
        if (total != f->data.length)
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto d = Make();
#if defined(HALVIK_FUZZ_ps)
    DemuxMPEG2 demux;
#endif
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::size_t n = std::min<std::size_t>(std::size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        at += 2;
        RtpPacket p;
        p.setData(data + at, static_cast<std::uint32_t>(n), 0, 0);
#if defined(HALVIK_FUZZ_ps)
        demux.processPacket(p, 0);
        Drain([&](FramePtr* f) { return demux.getVideoFrame(f); });
        Drain([&](FramePtr* f) { return demux.getAudioFrame(f); });
        demux.getLastError();
#endif
        if (d) {
            d->processPacket(p, 0);
            Drain([&](FramePtr* f) { return d->getFrame(f); });
            d->getLastError();
        } else if (p.valid()) {
            // header, extension and payload lie inside the packet
            if (p.headerLength() + p.payloadLength() > p.length())
                __builtin_trap();
        }
        at += n;
    }
    return 0;
}
