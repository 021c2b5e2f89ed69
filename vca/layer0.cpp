/*
 * Packets enter through ProcessPacket, where each decoded unit either updates held state or adds
 * events to a map ordered by time; trajectories wait in a list until a marker packet or
 * AddTrajectories turns their points into events. Output is made on demand: HasPacket runs EmitOne
 * until the encoder has handed a finished packet to Write, which queues it in the same object.
 * Values and properties of an object are only collected at first and go out with its next point in
 * the same frame, so they must precede that point in event order. Flush has to end the input,
 * because the last frame stays open until then.
 */
#include "vca/layer0.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <new>

#include "vca/layerdecoder.h"
#include "vca/maps.h"
#include "vca/object.h"
#include "vca/zlm.h"

namespace vca {

namespace {

// Size in bytes of each of the three work buffers: decoder, encoder and the object being built.
constexpr std::uint32_t kWorkBuffer = 4000;
// Property type under which ConvertTrajectories queues the outline of a flagged first point.
constexpr std::uint8_t kVerbatimOutline = 5;

// A 16-byte face record of tag 54.
using FaceProp = std::array<std::uint8_t, 16>;

// Kept as raw bytes, because WritePoint passes type and payload on unchanged.
struct ObjectProperty {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;
};

// A zero in first stands for no time reference; CloseFrame then writes no tag 7.
struct Tag7 {
    std::uint32_t first = 0, second = 0, third = 0;
};

// The type decides which fields of an Event are meaningful; the others keep their defaults.
enum EventType : std::uint8_t {
    kPoint = 0,
    kState = 1,
    kValue2 = 2,
    kValue3 = 3,
    kVerbatim = 4,
    kPolarMap = 5,
    kFace = 6,
    kMotionMap = 7,
    kKeepAlive = 8,
    kCrowd = 9,
};

// The maps, faces and properties are shared, so that a record lives as long as the last event
// that carries it.
struct Event {
    // QueueKeepAlive queues a plain Event{} and counts on this default.
    EventType type = kKeepAlive;
    std::uint32_t objectId = 0;
    std::uint32_t value = 0; // state mask or type-2/3 value
    std::shared_ptr<const C_ZLMTrajectory> trajectory;
    // Index into trajectory->points, used with kPoint.
    std::uint32_t point = 0;
    std::shared_ptr<const ObjectProperty> property;
    std::shared_ptr<const C_ZLMMotionMap> motion;
    std::shared_ptr<const C_ZLMBlockTrackingMapPolar> polar;
    std::shared_ptr<const FaceProp> face;
    ZlmTag56 crowd;
    // Stays zero until ConvertTrajectories stamps the pending events.
    Tag7 tag7;
};

// What has been collected for one object since the frame opened. The object's next point takes it;
// whatever no point has taken when the frame closes is dropped.
struct ObjectStore {
    std::vector<std::uint32_t> values2, values3;
    std::vector<std::shared_ptr<const ObjectProperty>> extra;
};

// One finished packet. Blocks circulate between m_output and m_free instead of being allocated for
// each packet.
struct Block {
    std::uint8_t bytes[C_ZLMTrajectoriesToLayer0::kMaxOutputPacket];
    std::uint32_t length = 0;
};

// A length or time delta in 7-bit groups, least significant first, bit 7 set while more follow.
bool ReadGroups(C_ZLMBitStream& s, std::uint32_t* value)
{
    // 64 bits are needed because the fifth group, shifted by 28, reaches up to bit 34. Example:
    // the bytes 0x96 0x01 give 22 + (1 << 7) = 150.
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        std::uint8_t b = 0;
        // At most five groups are read; a fifth byte with bit 7 set leads to shift 35 and fails.
        if (shift > 28 || !s.ReadU8(&b))
            return false;
        v |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    // A fifth group above 0x0F does not fit into 32 bits. On failure *value is left untouched,
    // though the bytes have been consumed.
    if (v > 0xFFFFFFFFu)
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// A crowd-density record in the layout of tag 56's writer.
bool ReadCrowd(C_ZLMBitStream& s, ZlmTag56* r)
{
    if (!s.ReadU8(&r->count) || r->count > 3)
        return false;
    // All three slots are present whatever count says. A slot that is off takes one bit and yields
    // value 0, one that is on takes eight.
    for (int i = 0; i < 3; ++i) {
        bool on = false;
        std::uint32_t v = 0;
        if (!s.ReadBit(&on) || (on && !s.ReadBits(7, &v)))
            return false;
        r->flags[i] = on ? 1 : 0;
        r->values[i] = static_cast<std::uint8_t>(v);
    }
    // The slots take 3 to 24 bits, for instance 10 with a single one on, so a record can end
    // inside a byte while the next one starts on a byte boundary.
    s.Align();
    return true;
}

// Value at step i of n between from and to, with halves rounded up: from 10 to 20 with i = 1 and n
// = 4 gives 12.5 and so 13. n must not be 0; with 0 <= i <= n the result stays between the two
// ends and fits 16 bits.
std::int16_t Lerp(std::int32_t from, std::int32_t to, std::uint32_t i, std::uint32_t n)
{
    const float f = float(from) + float(to - from) * float(i) / float(n);
    return static_cast<std::int16_t>(std::floor(f + 0.5f));
}

// Coordinates below zero are moved to 0, and right and bottom to at least 1, so a box lying wholly
// at negative coordinates becomes 0, 0, 1, 1 with area 1. The area is taken from the clamped box,
// and the point's position serves as both centre and start.
C_ZLMShape OutlineOf(const C_ZLMTrajectoryControlPoint& p)
{
    C_ZLMShape shape;
    shape.left = std::max<std::int32_t>(0, p.left);
    shape.top = std::max<std::int32_t>(0, p.top);
    shape.right = std::max<std::int32_t>(1, p.right);
    shape.bottom = std::max<std::int32_t>(1, p.bottom);
    shape.area = static_cast<std::uint32_t>((shape.bottom - shape.top) * (shape.right - shape.left));
    shape.centerX = shape.startX = std::max<std::int32_t>(0, p.x);
    shape.centerY = shape.startY = std::max<std::int32_t>(0, p.y);
    return shape;
}

// Both ends of the conversion in one object: it feeds the decoder, holds the events, and is the
// packet sink of its own encoder as well as the source the consumer pulls from.
class C_ZLMTrajectoriesToLayer0_IMPL final : public C_ZLMTrajectoriesToLayer0 {
public:
    C_ZLMTrajectoriesToLayer0_IMPL()
        : m_decoder(C_ZLMBitStream(m_decodeBuffer, kWorkBuffer)), m_encoder(C_ZLMBitStream(m_encodeBuffer, kWorkBuffer))
    {
        // Finished packets come back through Write, possibly in the middle of an EmitOne step.
        m_encoder.SetPacketSink(this);
    }

    void Write(const std::uint8_t* bytes, std::uint32_t length) override
    {
        if (!bytes || length > kMaxOutputPacket)
            return;
        std::unique_ptr<Block> block;
        // Released blocks are used first, so allocation stops once there are as many as the
        // consumer lets pile up.
        if (!m_free.empty()) {
            block = std::move(m_free.back());
            m_free.pop_back();
        } else {
            block.reset(new (std::nothrow) Block);
            if (!block)
                return;
        }
        std::copy(bytes, bytes + length, block->bytes);
        block->length = length;
        m_output.push_back(std::move(block));
    }

    void ProcessPacket(const C_ZLMBitStream& packet) override;

    void ProcessSource(C_RTPSource& source) override
    {
        // The packet is released only after it was processed, because its bytes are valid just
        // until then.
        while (source.HasPacket()) {
            ProcessPacket(source.GetCurrentPacket());
            source.ReleasePacket();
        }
    }

    void Flush() override
    {
        // Emitting the last event leaves its frame open, so closing it is a separate step and has
        // to come second.
        EmitAll();
        CloseFrame();
    }

    // The records skip the NormaliseTime call that HandleUnit makes, since their times are in
    // ticks already.
    void AddTrajectories(const std::vector<C_ZLMTrajectory>& records) override
    {
        for (const auto& r : records)
            KeepTrajectory(r);
        ConvertTrajectories();
    }

    // Unlike ResetState alone, this also discards finished packets the consumer has not taken yet.
    void Reset() override
    {
        ResetState();
        while (!m_output.empty())
            ReleasePacket();
    }

    std::pair<std::uint32_t, std::uint32_t> GetLastTag7Pair() const override
    {
        return {m_emittedTag7.second, m_emittedTag7.third};
    }
    std::uint32_t GetLastTag7First() const override { return m_emittedTag7.first; }

    // Emits no further than needed for one packet, leaving later events pending. When the events
    // run out the open frame is not closed, so false can mean that more input or Flush is needed.
    bool HasPacket() override
    {
        while (m_output.empty() && EmitOne()) {}
        return !m_output.empty();
    }
    void ReleasePacket() override
    {
        if (m_output.empty())
            return;
        // The block may be refilled by the next Write, so a stream obtained from GetCurrentPacket
        // must not be used after this.
        m_free.push_back(std::move(m_output.front()));
        m_output.pop_front();
    }
    C_ZLMBitStream GetCurrentPacket() const override
    {
        if (m_output.empty())
            return {};
        return C_ZLMBitStream(m_output.front()->bytes, m_output.front()->length);
    }

private:
    // Drops pending events and per-stream state but keeps m_output, so after a sequence gap the
    // consumer still gets the packets that Flush has just produced.
    void ResetState()
    {
        m_events.clear();
        m_trajectories.clear();
        m_objects.clear();
        m_tag1 = {};
        m_tag7 = {};
        m_config = 0;
        m_state = 0;
        m_keepAliveValid = false;
        m_frameOpen = false;
        m_encoder.SetPacketSink(this);
    }

    void Queue(std::uint32_t time, Event e) { m_events.emplace(time, std::move(e)); }

    // Queues keep-alives from `from` to `to`, skipping the stretch the previous call covered. With
    // a step of 180000, a first call for 22500 to 1350000 queues eight, the last at 1282500. A
    // second call for 112500 to 1440000 overlaps it, moves on to 1372500 and queues only that one.
    // step must not be 0.
    void QueueKeepAlive(std::uint32_t from, std::uint32_t to, std::uint32_t step)
    {
        // 64 bits, so that adding the step near the top of the 32-bit range does not wrap and keep
        // the loops running.
        std::uint64_t t = from;
        const bool overlaps = m_keepAliveValid && from <= m_keepAliveTo && to >= m_keepAliveFrom;
        while (overlaps && t <= m_keepAliveTo)
            t += step;
        // If the call adds nothing, the end of the covered stretch stays where it was.
        std::uint64_t last = overlaps ? m_keepAliveTo : from;
        for (; t <= to; t += step) {
            Queue(static_cast<std::uint32_t>(t), Event{});
            last = t;
        }
        m_keepAliveFrom = from;
        m_keepAliveTo = static_cast<std::uint32_t>(last);
        m_keepAliveValid = true;
    }

    // Interpolation needs times in ticks, so a decoded record must have been through NormaliseTime
    // before it gets here. Records without points are not kept.
    void KeepTrajectory(C_ZLMTrajectory record)
    {
        RestoreLeftOutPoints(&record);
        C_ZLMTrajectoryCoder::ChangePrecision(&record, 4);
        if (!record.points.empty())
            m_trajectories.push_back(std::make_shared<const C_ZLMTrajectory>(std::move(record)));
    }

    void HandleUnit();
    void ConvertTrajectories();

    // The time of the event that opens a frame becomes the frame's time, against which EmitOne
    // measures the span of later events.
    void OpenFrame(std::uint32_t time)
    {
        m_encoder.BeginFrame(time, 0);
        // Tag 1 is written only if its second or third value is set; the first alone does not
        // count.
        if (m_tag1[1] != 0 || m_tag1[2] != 0)
            m_encoder.WriteTag1(m_tag1[0], m_tag1[1], m_tag1[2], 0);
        m_encoder.WriteConfigInfo(m_config, nullptr);
        m_frameOpen = true;
        m_frameTime = time;
        m_hadFrame = true;
    }

    void CloseFrame()
    {
        if (!m_frameOpen)
            return;
        // Written at the end, so the frame carries the mask of its last state event. The mask is
        // kept for the following frames until another event replaces it.
        m_encoder.WriteTag2Flags(m_state);
        if (m_tag7.first != 0)
            m_encoder.WriteTag7(m_emittedTag7.first, m_emittedTag7.second, m_emittedTag7.third);
        m_encoder.EndFrame();
        m_frameOpen = false;
        // Collected values do not carry over into the next frame.
        m_objects.clear();
    }

    // One step of emitting; false when nothing is pending.
    bool EmitOne()
    {
        if (m_events.empty())
            return false;
        auto it = m_events.begin();
        const std::uint32_t time = it->first;
        Event& e = it->second;
        if (!m_frameOpen) {
            // A keep-alive is there to open a frame when nothing else has for a while. It is
            // discarded if the last frame was opened less than kKeepAliveStep ticks before.
            if (e.type == kKeepAlive && m_hadFrame && time - m_frameTime < kKeepAliveStep) {
                m_events.erase(it);
                return true;
            }
            // The distance is taken both ways, since input that arrives later can queue events
            // earlier than the open frame. With a frame opened at 1000, an event at 1451 still
            // joins it and one at 1452 does not.
            OpenFrame(time);
        } else if ((time > m_frameTime ? time - m_frameTime : m_frameTime - time) > kFrameSpan) {
            // Only the frame is closed here; the event stays queued and opens a new frame on the
            // next call.
            CloseFrame();
            return true;
        }
        // CloseFrame writes these values and the GetLastTag7 methods report them, so they are
        // taken before the event is erased.
        m_emittedTag7 = e.tag7;
        switch (e.type) {
        case kPoint:
            WritePoint(e);
            break;
        case kState:
            m_state = e.value;
            break;
        // This and the next two cases write nothing yet; WritePoint picks the values up by object
        // id.
        case kValue2:
            m_objects[e.objectId].values2.push_back(e.value);
            break;
        case kValue3:
            m_objects[e.objectId].values3.push_back(e.value);
            break;
        case kVerbatim:
            m_objects[e.objectId].extra.push_back(e.property);
            break;
        case kPolarMap:
            m_encoder.WriteBlockTrackingMapPolar(*e.polar);
            break;
        case kFace:
            WriteFace(*e.face);
            break;
        case kMotionMap:
            m_encoder.WriteMotionMap(*e.motion);
            break;
        case kCrowd:
            m_encoder.WriteTag56(e.crowd);
            break;
        case kKeepAlive:
            break;
        }
        // e refers into this map entry, so the entry can go only after the event has been written.
        m_events.erase(it);
        return true;
    }

    void EmitAll()
    {
        while (EmitOne()) {}
    }

    // Builds one object in m_objectBuffer, in the order stored values, vector, outline, and then
    // hands it to the frame encoder. The buffer is reused for each point.
    void WritePoint(const Event& e)
    {
        const C_ZLMTrajectory& t = *e.trajectory;
        const C_ZLMTrajectoryControlPoint& p = t.points[e.point];
        // A flagged last point yields no object. The return comes before the store is touched, so
        // values collected for the object remain there.
        if (t.lastPointFlag && e.point + 1 == t.points.size())
            return;
        C_ZLMObjectEncoder object(C_ZLMBitStream(m_objectBuffer, kWorkBuffer));
        const std::uint32_t id = t.objectId;
        if (!object.BeginObject(id, p.objectFlags, (p.objectFlags & kObjectHasValue) ? 20000 : 0))
            return;
        auto found = m_objects.find(id);
        if (found != m_objects.end()) {
            for (std::uint32_t v : found->second.values2)
                object.WriteProperty2(v);
            for (std::uint32_t v : found->second.values3)
                object.WriteProperty3(v);
            for (const auto& prop : found->second.extra)
                object.WriteProperty(prop->type, prop->bytes.data(), static_cast<std::uint32_t>(prop->bytes.size()));
            // Emptied so that a second point of the same object in this frame does not repeat
            // them.
            found->second.values2.clear();
            found->second.values3.clear();
            found->second.extra.clear();
        }
        const C_ZLMShape shape = OutlineOf(p);
        if (e.point == 0 && t.firstPointFlag) {
            object.WriteShapeWithValue(shape, p.time);
        } else {
            // The casts keep the bit pattern of negative components.
            if (p.hasVector)
                object.WriteProperty0(static_cast<std::uint16_t>(p.vectorX), static_cast<std::uint16_t>(p.vectorY));
            object.WriteShape(shape);
        }
        m_encoder.WriteObject(object);
    }

    // The record starts with a little-endian 32-bit value. In the box, the larger coordinate comes
    // first: byte 9 is right, 10 left, 11 bottom and 12 top.
    void WriteFace(const FaceProp& b)
    {
        ZlmFaceRecord face;
        face.value =
            std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        face.first = b[4];
        face.second = b[8];
        // A box with left beyond right or top beyond bottom means that there is no shape; equal
        // edges are accepted.
        face.hasShape = b[10] <= b[9] && b[12] <= b[11];
        if (face.hasShape) {
            C_ZLMShape& s = face.shape;
            s.left = b[10];
            s.right = b[9];
            s.top = b[12];
            s.bottom = b[11];
            // For example, left 20 and right 40 give 30; odd sums are rounded down.
            s.centerX = (b[10] + b[9]) / 2;
            s.centerY = (b[12] + b[11]) / 2;
            s.startX = b[10];
            s.startY = b[12];
        }
        m_encoder.WriteTag15(face);
    }

    // The buffers are declared ahead of the decoder and encoder, whose constructors receive
    // streams over them, so that they are initialised first.
    std::uint8_t m_decodeBuffer[kWorkBuffer] = {};
    std::uint8_t m_encodeBuffer[kWorkBuffer] = {};
    std::uint8_t m_objectBuffer[kWorkBuffer] = {};
    C_ZLMLayerDecoder_RTP m_decoder;
    C_ZLMLayerEncoder_RTP m_encoder;
    // The front block is the consumer's current packet.
    std::deque<std::unique_ptr<Block>> m_output;
    std::vector<std::unique_ptr<Block>> m_free;
    // Records waiting for ConvertTrajectories. Point events share them, so a long trajectory is
    // not copied for each point.
    std::vector<std::shared_ptr<const C_ZLMTrajectory>> m_trajectories;
    // Equal times keep the order in which they were queued.
    std::multimap<std::uint32_t, Event> m_events;
    std::map<std::uint32_t, ObjectStore> m_objects;
    std::array<std::uint16_t, 3> m_tag1 = {};
    // m_tag7 is the latest reference received, m_emittedTag7 the one carried by the event emitted
    // last.
    Tag7 m_tag7, m_emittedTag7;
    std::uint8_t m_config = 0;
    std::uint32_t m_state = 0;
    bool m_started = false;
    std::uint16_t m_sequence = 0;
    bool m_frameOpen = false;
    // Not cleared by ResetState, so keep-alives are still measured against the last frame opened
    // before a gap.
    bool m_hadFrame = false;
    std::uint32_t m_frameTime = 0;
    bool m_keepAliveValid = false;
    // The stretch of time that QueueKeepAlive has already filled, up to the last keep-alive
    // queued.
    std::uint32_t m_keepAliveFrom = 0, m_keepAliveTo = 0;
};

void C_ZLMTrajectoriesToLayer0_IMPL::ProcessPacket(const C_ZLMBitStream& packet)
{
    RtpHeader h;
    // Shorter than the 12-byte fixed RTP header, unparsable or of another payload type: ignored
    // without any effect on the sequence check.
    if (packet.RemainingBytes() <= 11 || !ParseRtpHeader(packet.Current(), packet.RemainingBytes(), &h) ||
        h.payloadType != kZlmPayloadType)
        return;
    // Reading only fills the decoder. Its units are handled after the gap check, so they are not
    // lost in ResetState.
    m_decoder.ReadPacket(packet);
    if (m_started) {
        // Going back by up to ten, or repeating a number, is tolerated. After 100, the numbers 101
        // and 90 go on normally, while 102 and 89 count as a gap.
        const int step = SequenceStep(m_sequence, h.sequence);
        if (step > 1 || step < -10) {
            // What was decoded before the gap is still emitted; only the state is dropped.
            Flush();
            ResetState();
        }
    }
    m_started = true;
    m_sequence = h.sequence;
    for (; m_decoder.HasUnit(); m_decoder.NextUnit())
        HandleUnit();
    m_decoder.EndOfPacket();
    // The marker ends a batch. Points are queued only now, behind the values of the same batch, so
    // at equal times the values come first and WritePoint finds them.
    if (h.marker)
        ConvertTrajectories();
}

void C_ZLMTrajectoriesToLayer0_IMPL::HandleUnit()
{
    C_ZLMBitStream s = m_decoder.GetPayload();
    switch (m_decoder.GetTag()) {
    case ZLM_Tag1:
        m_decoder.GetTag1(&m_tag1[0], &m_tag1[1], &m_tag1[2]);
        break;
    case ZLM_TrajectoryTag: {
        C_ZLMTrajectory record;
        if (m_decoder.GetTrajectory(&record)) {
            // Must come first, because KeepTrajectory interpolates the times.
            C_ZLMTrajectoryCoder::NormaliseTime(&record);
            KeepTrajectory(std::move(record));
        }
        break;
    }
    case ZLM_TimeReferenceTag:
        m_decoder.GetTag7(&m_tag7.first, &m_tag7.second, &m_tag7.third);
        break;
    case ZLM_Tag10List: {
        // Each entry flips one bit, starting from an empty mask for each unit, and entries of
        // equal time give a single event. The entries (100, 2), (100, 5), (200, 2) queue mask 0x24
        // at 100 and 0x20 at 200.
        std::uint32_t mask = 0, time = 0, entryTime = 0;
        bool any = false;
        std::uint8_t bit = 0;
        while (s.ReadU32(&entryTime) && s.ReadU8(&bit)) {
            if (any && entryTime != time) {
                Event e;
                e.type = kState;
                e.value = mask;
                Queue(time, std::move(e));
            }
            mask ^= 1u << (bit & 31);
            time = entryTime;
            any = true;
        }
        // The last group has no later entry to trigger its event, so it is queued here.
        if (any) {
            Event e;
            e.type = kState;
            e.value = mask;
            Queue(time, std::move(e));
        }
        break;
    }
    case ZLM_Tag11:
    case ZLM_Tag12: {
        std::uint32_t time = 0, id = 0, v = 0;
        // One time and one object id apply to all values up to the end of the unit.
        if (!s.ReadU32(&time) || !s.ReadU32(&id))
            break;
        while (s.ReadU32(&v)) {
            Event e;
            e.type = m_decoder.GetTag() == ZLM_Tag11 ? kValue3 : kValue2;
            e.objectId = id;
            e.value = v;
            Queue(time, std::move(e));
        }
        break;
    }
    case ZLM_Tag14: {
        std::uint32_t id = 0, time = 0;
        // Here the id precedes the time, the reverse of tags 11 and 12.
        if (!s.ReadU32(&id) || !s.ReadU32(&time))
            break;
        std::uint8_t type = 0;
        std::uint32_t length = 0, delta = 0;
        // The length is checked against the remaining bytes before the copy below uses it.
        while (s.ReadU8(&type) && ReadGroups(s, &length) && length <= s.RemainingBytes()) {
            auto prop = std::make_shared<ObjectProperty>();
            prop->type = type;
            prop->bytes.assign(s.Current(), s.Current() + length);
            s.SkipBytes(length);
            Event e;
            e.type = kVerbatim;
            e.objectId = id;
            e.property = std::move(prop);
            Queue(time, std::move(e));
            // The delta to the next property is absent after the last one, which ends the list
            // normally.
            if (!ReadGroups(s, &delta))
                break;
            // Deltas count in units of 90 ticks: a delta of 10 moves the time on by 900.
            time += delta * 90;
        }
        break;
    }
    case ZLM_ConfigInfoTag:
        m_decoder.GetConfigInfo(&m_config, nullptr);
        break;
    case ZLM_CodedPolarMapsTag: {
        ZlmMapHeader header;
        std::uint8_t mw = 0, aw = 0;
        std::uint16_t v14 = 0;
        // One header serves all maps of the unit, so its widths are copied into each map before
        // decoding.
        if (!C_ZLMBlockTrackingMapPolarCoder::ReadHeader(s, &header, &mw, &aw, &v14))
            break;
        const C_ZLMBlockTrackingMapPolarCoder coder(header);
        std::uint32_t time = 0;
        while (s.ReadU32(&time)) {
            auto map = std::make_shared<C_ZLMBlockTrackingMapPolar>();
            coder.NewMap(map.get());
            map->magnitudeWidth = mw;
            map->angleWidth = aw;
            map->value14 = v14;
            // Without a full decode the start of the next map is unknown, so the rest of the unit
            // is given up; maps queued before stay.
            if (!coder.Decode(s, map.get()))
                break;
            Event e;
            e.type = kPolarMap;
            e.polar = std::move(map);
            Queue(time, std::move(e));
            // Eight keep-alives follow a map that stands alone; with maps in quick succession only
            // the uncovered tail is added.
            QueueKeepAlive(time + 22500, time + 1350000, kKeepAliveStep);
        }
        break;
    }
    case ZLM_FacePropsTag: {
        std::uint32_t time = 0;
        FaceProp bytes;
        // A record cut short at the end of the unit is not queued.
        while (s.ReadU32(&time) && s.ReadBytes(bytes.data(), 16)) {
            Event e;
            e.type = kFace;
            e.face = std::make_shared<const FaceProp>(bytes);
            Queue(time, std::move(e));
        }
        break;
    }
    case ZLM_CodedMotionMapsTag: {
        ZlmMapHeader header;
        if (!C_ZLMMotionMapCoder::ReadHeader(s, &header))
            break;
        const C_ZLMMotionMapCoder coder(header);
        std::uint32_t time = 0;
        while (s.ReadU32(&time)) {
            auto map = std::make_shared<C_ZLMMotionMap>();
            coder.NewMap(map.get());
            if (!coder.Decode(s, map.get()))
                break;
            Event e;
            e.type = kMotionMap;
            e.motion = std::move(map);
            Queue(time, std::move(e));
        }
        break;
    }
    case ZLM_CrowdDensitiesTag: {
        std::uint32_t time = 0;
        // One event is reused and copied into the queue: ReadCrowd overwrites the count and all
        // three slots, so nothing of the previous record shows through.
        Event e;
        e.type = kCrowd;
        while (s.ReadU32(&time) && ReadCrowd(s, &e.crowd))
            Queue(time, e);
        break;
    }
    default:
        break;
    }
}

void C_ZLMTrajectoriesToLayer0_IMPL::ConvertTrajectories()
{
    for (auto& t : m_trajectories) {
        for (std::uint32_t i = 0; i < t->points.size(); ++i) {
            const auto& p = t->points[i];
            if (i == 0 && t->firstPointFlag) {
                // The outline is queued one tick before the second point, so that it is stored
                // first and goes out with that point's object if both fall in one frame. A second
                // point at 9000 puts it at 8999; a single point uses its own time.
                const std::uint32_t time = t->points.size() > 1 ? t->points[1].time - 1 : p.time;
                std::uint8_t bytes[64];
                C_ZLMBitStream s(bytes, sizeof bytes);
                // The payload is the time followed by the chain-coded outline. If it does not fit
                // into the 64 bytes, no outline is queued and the other points continue.
                if (!s.WriteU32(time) || !WriteChainShape(s, OutlineOf(p)))
                    continue;
                auto prop = std::make_shared<ObjectProperty>();
                prop->type = kVerbatimOutline;
                prop->bytes.assign(bytes, bytes + s.UsedBytes());
                Event e;
                e.type = kVerbatim;
                e.objectId = t->objectId;
                e.property = std::move(prop);
                Queue(time, std::move(e));
                continue;
            }
            Event e;
            e.type = kPoint;
            e.trajectory = t;
            e.point = i;
            Queue(p.time, std::move(e));
        }
    }
    // The events hold their own references to the records, so the list can be emptied.
    m_trajectories.clear();
    // Stamps all events still pending, including those of earlier batches, with the latest time
    // reference.
    for (auto& [time, e] : m_events)
        e.tag7 = m_tag7;
}

} // namespace

// Also false for a null out. Whatever *out held before is destroyed.
bool CreateTrajectoriesToLayer0(std::unique_ptr<C_ZLMTrajectoriesToLayer0>* out)
{
    if (!out)
        return false;
    out->reset(new (std::nothrow) C_ZLMTrajectoriesToLayer0_IMPL);
    return *out != nullptr;
}

void RestoreLeftOutPoints(C_ZLMTrajectory* record)
{
    auto& in = record->points;
    bool any = false;
    // Starts at 1, as the first point has no predecessor to interpolate from; its gap is ignored.
    for (std::size_t i = 1; i < in.size() && !any; ++i)
        any = in[i].gap > 0;
    if (!any)
        return;
    // The record holds absolute vector values, i.e. the running sums of the coded differences,
    // so they interpolate like the other values.
    std::vector<C_ZLMTrajectoryControlPoint> out;
    out.reserve(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        const C_ZLMTrajectoryControlPoint c = in[k];
        if (k > 0 && c.gap > 0) {
            const C_ZLMTrajectoryControlPoint p = in[k - 1];
            // gap points divide the way into gap + 1 steps: with gap 3 and times 0 and 3600 the
            // new points lie at 900, 1800 and 2700.
            const std::uint32_t n = c.gap + 1u;
            for (std::uint32_t i = 1; i < n; ++i) {
                C_ZLMTrajectoryControlPoint q;
                q.x = Lerp(p.x, c.x, i, n);
                q.y = Lerp(p.y, c.y, i, n);
                q.left = Lerp(p.left, c.left, i, n);
                q.top = Lerp(p.top, c.top, i, n);
                q.right = Lerp(p.right, c.right, i, n);
                q.bottom = Lerp(p.bottom, c.bottom, i, n);
                q.vectorX = Lerp(p.vectorX, c.vectorX, i, n);
                q.vectorY = Lerp(p.vectorY, c.vectorY, i, n);
                // Computed in double, so the difference may be negative and large tick counts keep
                // their precision.
                const double dt = (double(c.time) - double(p.time)) * i / n;
                q.time = static_cast<std::uint32_t>(double(p.time) + std::floor(dt + 0.5));
                // Flags cannot be interpolated; the new points take those of the point that
                // follows them.
                q.objectFlags = c.objectFlags;
                q.hasVector = c.hasVector;
                out.push_back(q);
            }
        }
        out.push_back(c);
        // Cleared so that running the function again adds nothing.
        out.back().gap = 0;
    }
    in = std::move(out);
}

} // namespace vca
