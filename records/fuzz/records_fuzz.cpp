// Feeds arbitrary bytes to every reader of the GOV record format: as a whole record (parsed,
// copied and checked), and as the payload of each unit layout. Beyond the sanitizers' memory
// checks it traps when a reader hands out a range outside the bytes it was given.
#include <cstddef>
#include <cstdint>

#include "records/govrecord.h"
#include "records/payload.h"

using namespace Quendar;

namespace {
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool Inside(const std::uint8_t* p, std::uint64_t n, const std::uint8_t* begin, std::uint64_t size)
{
    if (n == 0)
        return true;
    return p >= begin && static_cast<std::uint64_t>(p - begin) <= size &&
           n <= size - static_cast<std::uint64_t>(p - begin);
}

void ExercisePayload(const std::uint8_t* payload, std::uint32_t length, std::uint8_t type)
{
    VideoPayload video;
    if (SUCCEEDED(ParseVideoPayload(payload, length, &video)))
        Require(Inside(video.data, video.length, payload, length));
    PrefixedAudio audio;
    if (SUCCEEDED(ParsePrefixedAudio(payload, length, &audio)))
        Require(Inside(audio.data, audio.length, payload, length) && audio.length < length);
    ZlmPayload zlm;
    if (SUCCEEDED(ParseZlmPayload(payload, length, &zlm)))
        for (const ZlmRecord& r : zlm.records)
            Require(Inside(r.data, r.length, payload, length));
    const std::u16string joined = JoinTextPayload(payload, length, 64);
    Require(joined.size() <= 64);
    const QString text = DeliveredText(JoinTextPayload(payload, length, kJoinLimitReplay));
    Require(static_cast<std::size_t>(text.size()) <= kJoinLimitReplay);

    UnitView unit;
    unit.type = type;
    unit.payload = payload;
    unit.payloadLength = length;
    CodedData coded;
    if (SUCCEEDED(GetCodedData(unit, &coded)))
        Require(Inside(coded.data, coded.length, payload, length));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    std::uint64_t walked = 0;
    const HRESULT hr = ParseGovRecord(data, size, *gov, 1, [&](const RefPtr<CUnitHeader>& unit) {
        Require(unit->HeaderLength() >= Format::kUnitHeaderLength && unit->HeaderLength() <= unit->TotalLength());
        walked += unit->TotalLength();
        Require(Format::kGovHeaderLength + walked <= size);
        unit->DigestMatches();
        ExercisePayload(unit->Payload(), unit->PayloadLength(), unit->Type());
        return S_OK;
    });
    if (SUCCEEDED(hr))
        Require(gov->RunningTotal() == size);

    const RecordCheck check = CheckGovRecord(data, size);
    Require(!check.genuine || (SUCCEEDED(check.result) && check.result == S_OK));

    // The whole input as a payload of each layout, bounded to a unit's 32-bit length.
    const std::uint32_t length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    ExercisePayload(data, length, size > 0 ? data[0] : 0);
    return 0;
}
