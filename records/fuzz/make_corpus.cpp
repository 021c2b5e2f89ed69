// Writes the seed corpus of the record fuzz target: a few small, genuine GOV records of every
// unit layout, made by the writer. Deterministic, so re-running it changes no file unless the
// format changed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/writer.h"

using namespace Quendar;

namespace {
// Fills a payload from a small linear congruential generator, so the bytes depend only on the
// length and the seed. The top byte of the state is used because the low bits of such a generator
// repeat after short periods.
ByteVector Pattern(std::size_t n, std::uint8_t seed)
{
    ByteVector v(n);
    std::uint32_t x = 0x9E3779B9u ^ seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

// Between the six records only the flags differ in these fields.
GovFields Fields(std::uint32_t flags)
{
    GovFields f;
    f.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    f.owner = QStringLiteral("Corpus owner");
    f.name = QStringLiteral("Camera 1");
    f.segment = 1;
    f.flags = flags;
    f.pictureSize = 2;
    f.frameRate = 1;
    return f;
}

// 2024-03-01 12:00:00 UTC in 90 kHz ticks since 1601, zone +4 steps, daylight 1.
const std::uint64_t kBaseTicks = 13'353'724'800ull * 90'000ull;

bool Write(const std::filesystem::path& dir, const char* name, const GovRecordWriter& writer)
{
    ByteVector record;
    // A failed build returns before the file is opened, so an earlier file of that name is not
    // truncated.
    if (FAILED(writer.Build(&record)))
        return false;
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    return static_cast<bool>(out);
}

std::uint64_t Stamp(unsigned frame)
{
    // One frame step is 3600 ticks, 40 ms at 90 kHz, so Stamp(5) lies 200 ms after the base time.
    return MakeUnitStamp(kBaseTicks + frame * 3600ull, 1, 4);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    bool ok = true;

    GovRecordWriter empty(Fields(0x1));
    // The & in this form evaluates the call in any case, so one failed file does not keep the
    // later ones from being written.
    ok &= Write(dir, "gov_empty.bin", empty);

    GovRecordWriter video(Fields(0x1 | 0x10));
    video.AddUnit({1, Stamp(0), VideoPayloadWithMarker(Pattern(180, 1)), 0, 0, {}});
    video.AddUnit({1, Stamp(1), VideoPayloadWithMarker(Pattern(90, 2), true), 0, 0, {}});
    const ByteVector a = Pattern(60, 3), b = Pattern(40, 4);
    video.AddUnit({8,
                   Stamp(2),
                   VideoPayloadWithMediaHeader(ElementsFromUnits({a, b}), Format::kMediaFormatElements, 1234, false),
                   0,
                   0,
                   {}});
    video.AddUnit({7, Stamp(3), Pattern(70, 5), Format::kUnitFlagSecondReference, 0, {0xA1, 0xA2, 0xA3, 0xA4}});
    ok &= Write(dir, "gov_video.bin", video);

    // One payload that spans piece boundaries of the digest.
    GovRecordWriter large(Fields(0x1));
    large.AddUnit({1, Stamp(0), VideoPayloadWithMarker(Pattern(Format::kPieceLength + 150, 6)), 0, 0, {}});
    ok &= Write(dir, "gov_pieces.bin", large);

    GovRecordWriter audio(Fields(0x2));
    audio.AddUnit({9, Stamp(0), PrefixedAudioPayload(Pattern(80, 7), 160), 0, 0, {}});
    audio.AddUnit({12, Stamp(1), Pattern(80, 8), 0, 0, {}});
    // This time needs more than 32 bits, so ParseVideoPayload has to join a high word of 1 and a
    // low word of 0x20. The media header in the video record, with time 1234, takes the one-word
    // path.
    audio.AddUnit({2, Stamp(2), VideoPayloadWithMediaHeader(Pattern(64, 9), 0, 0x0000000100000020ull, true), 0, 0, {}});
    ok &= Write(dir, "gov_audio.bin", audio);

    GovRecordWriter text(Fields(Format::kGovFlagText));
    text.AddUnit({4, Stamp(0), TextPayloadDelivering(QStringLiteral("POS 0042 TOTAL 12.50")), 0, 3, {}});
    // JoinTextPayload turns these pieces into "<4>meta<12><5>RAW=hello<4>tail". DeliveredText
    // finds ">RAW=", takes the 5 before it as the count and returns "hello", leaving out the tail.
    text.AddUnit({4, Stamp(5), TextPayload({u"meta", u"<5>RAW=hello", u"tail"}), 0, 1, {}});
    ok &= Write(dir, "gov_text.bin", text);

    ByteVector zlmPayload;
    // The four bytes are read back big-endian as 0x55667788, which is not zero and so replaces the
    // default time stamp.
    ok &= SUCCEEDED(ZlmPayloadOf(
        0x11223344u,
        {{Format::kZlmTypeRtpTimeStamp, {0x55, 0x66, 0x77, 0x88}}, {3, Pattern(40, 10)}, {12, Pattern(12, 11)}},
        &zlmPayload));
    GovRecordWriter zlm(Fields(0x1));
    zlm.AddUnit({5, Stamp(0), zlmPayload, 0, 0, {}});
    zlm.AddUnit({1, Stamp(0), VideoPayloadWithMarker(Pattern(30, 12)), 0, 0, {}});
    ok &= Write(dir, "gov_zlm.bin", zlm);

    if (!ok) {
        std::fprintf(stderr, "make_corpus: writing failed\n");
        return 1;
    }
    return 0;
}
