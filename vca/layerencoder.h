// Writes ZLM units: each tag's payload is built in place in a work buffer, then prefixed with
// unit headers and fragmented; the RTP form packs one frame's units into packets of at most
// 1500 bytes for a packet sink.
#pragma once

#include <cstdint>

#include "vca/bitstream.h"
#include "vca/layerdecoder.h"
#include "vca/maps.h"
#include "vca/object.h"
#include "vca/trajectory.h"
#include "vca/zlm.h"

namespace vca {

// Declares the receiver of finished packets, the face record, and an encoder interface with two
// implementations, one keeping units in memory and one sending RTP packets. The RTP class inherits
// the payload builders and replaces WriteUnit, so the same writers serve both. Its caller sets the
// sink and sequence number once, then brackets each frame's writers with BeginFrame and EndFrame.
// The sink is called from inside a writer whenever the current packet lacks room, and from
// EndFrame for the rest.
class C_ViProcOstream {
public:
    virtual ~C_ViProcOstream() = default;
    // The packet lies in the encoder's own block, which the next packet overwrites, so an
    // implementation that needs the bytes after returning must copy them. There is no result, so a
    // failed send cannot reach the writers.
    virtual void Write(const std::uint8_t* packet, std::uint32_t length) = 0;
};

// Tag 15: two values, a byte, and an outline when the face has one.
struct ZlmFaceRecord {
    std::uint32_t value = 0;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    // The shape below is read only when this is set.
    bool hasShape = false;
    C_ZLMShape shape;
};

// Lets callers write the same units without knowing which form is behind it. The writers return
// false when a unit could not be written.
class C_ZLMLayerEncoder_RTP_Base {
public:
    virtual ~C_ZLMLayerEncoder_RTP_Base() = default;
    virtual void BeginFrame(std::uint32_t timestamp, std::uint8_t layer) = 0;
    virtual bool EndFrame() = 0;
    virtual void SetPacketSink(C_ViProcOstream* sink) = 0;
    virtual void SetSequenceNumber(std::uint16_t sequence) = 0;
    virtual std::uint16_t GetSequenceNumber() const = 0;
    virtual bool WriteUnit(std::uint16_t tag, const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool WriteObject(const C_ZLMObjectEncoder& object) = 0;
    virtual bool WriteLayerInfo(std::uint16_t value, std::uint32_t end, std::uint32_t duration) = 0;
    virtual bool WriteLayerInfoTimes(std::uint16_t value, const ZlmTime& start, const ZlmTime& end) = 0;
    // A d of 0 is not sent.
    virtual bool WriteTag1(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) = 0;
    virtual bool WriteTag2Flags(std::uint32_t mask) = 0;
    virtual bool WriteMotionMap(const C_ZLMMotionMap& map) = 0;
    virtual bool WriteBlockTrackingMap(const C_ZLMBlockTrackingMap& map) = 0;
    virtual bool WriteTag5Flags(std::uint32_t mask) = 0;
    virtual bool WriteTrajectory(const C_ZLMTrajectory& record) = 0;
    virtual bool WriteTag10List(const ZlmTag10List& record) = 0;
    virtual bool WriteTag8(std::uint32_t a, std::uint16_t b, const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool WriteTag16(std::uint32_t a, std::uint32_t b, std::uint32_t c) = 0;
    virtual bool WriteTag17(std::uint32_t a, std::uint32_t b, std::uint32_t c) = 0;
    virtual bool WriteTag18(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) = 0;
    virtual bool WriteTag7(std::uint32_t clock, std::uint32_t high, std::uint32_t low) = 0;
    // The work buffer in both forms. In the RTP form it is only scratch space for payloads; the
    // packets go to the sink.
    virtual const C_ZLMBitStream& GetOutput() const = 0;
};

// The plain form: units pile up in the work buffer until Rewind, and a writer fails once the next
// unit no longer fits. The frame, sink and sequence calls are accepted so that it can stand in for
// the RTP form.
class C_ZLMLayerEncoder : public C_ZLMLayerEncoder_RTP_Base {
public:
    // The memory under the stream must outlive the encoder, which writes payloads straight into
    // it.
    explicit C_ZLMLayerEncoder(const C_ZLMBitStream& work) : m_work(work) {}

    // The plain form has no frames: the layer given is used for the following units.
    void BeginFrame(std::uint32_t, std::uint8_t layer) override { m_layer = layer & 0xF; }
    bool EndFrame() override { return true; }
    void SetPacketSink(C_ViProcOstream*) override {}
    void SetSequenceNumber(std::uint16_t) override {}
    std::uint16_t GetSequenceNumber() const override { return 0; }
    bool WriteUnit(std::uint16_t tag, const std::uint8_t* bytes, std::uint32_t length) override;
    bool WriteObject(const C_ZLMObjectEncoder& object) override;
    bool WriteLayerInfo(std::uint16_t value, std::uint32_t end, std::uint32_t duration) override;
    bool WriteLayerInfoTimes(std::uint16_t value, const ZlmTime& start, const ZlmTime& end) override;
    bool WriteTag1(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;
    bool WriteTag2Flags(std::uint32_t mask) override;
    bool WriteMotionMap(const C_ZLMMotionMap& map) override;
    bool WriteBlockTrackingMap(const C_ZLMBlockTrackingMap& map) override;
    bool WriteTag5Flags(std::uint32_t mask) override;
    bool WriteTrajectory(const C_ZLMTrajectory& record) override;
    bool WriteTag10List(const ZlmTag10List& record) override;
    bool WriteTag8(std::uint32_t a, std::uint16_t b, const std::uint8_t* bytes, std::uint32_t length) override;
    bool WriteTag16(std::uint32_t a, std::uint32_t b, std::uint32_t c) override;
    bool WriteTag17(std::uint32_t a, std::uint32_t b, std::uint32_t c) override;
    bool WriteTag18(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) override;
    bool WriteTag7(std::uint32_t clock, std::uint32_t high, std::uint32_t low) override;
    const C_ZLMBitStream& GetOutput() const override { return m_work; }

    // This and the next four writers are not in the interface, so they need the concrete class.
    // They are not virtual, yet in the RTP form they still reach packets through the virtual
    // WriteUnit.
    bool WriteBlockTrackingMapPolar(const C_ZLMBlockTrackingMapPolar& map);
    bool WriteTag56(const ZlmTag56& record);
    bool WriteConfigInfo(std::uint8_t number, const std::uint8_t* identity16);
    bool WriteTag15(const ZlmFaceRecord& face);
    // Tag 51: the name's UTF-16 code units.
    bool WriteConfigName(const std::uint16_t* text, std::uint32_t count);

    // Empties the work buffer (the plain form's output).
    void Rewind() { m_work.Seek(0); }

protected:
    // The body takes a C_ZLMBitStream& and returns false to give up the unit. The template is
    // defined in the .cpp, so it can be instantiated only there.
    template <class Body> bool Build(std::uint16_t tag, Body body);

    C_ZLMBitStream m_work;
    // Four bits, masked by BeginFrame, and stamped on each unit header.
    std::uint8_t m_layer = 0;
};

class C_ZLMLayerEncoder_RTP : public C_ZLMLayerEncoder {
public:
    // The work buffer must hold the largest built payload whole plus one unit header, since
    // splitting into packets comes afterwards.
    explicit C_ZLMLayerEncoder_RTP(const C_ZLMBitStream& work);

    void BeginFrame(std::uint32_t timestamp, std::uint8_t layer) override;
    // Sends what is left with the RTP marker set, which closes the frame.
    bool EndFrame() override { return Send(true); }
    void SetPacketSink(C_ViProcOstream* sink) override { m_sink = sink; }
    void SetSequenceNumber(std::uint16_t sequence) override { m_sequence = sequence; }
    // The number of the last packet sent, or the value set if none has gone out since.
    std::uint16_t GetSequenceNumber() const override { return m_sequence; }
    bool WriteUnit(std::uint16_t tag, const std::uint8_t* bytes, std::uint32_t length) override;
    bool WriteTag7(std::uint32_t clock, std::uint32_t high, std::uint32_t low) override;

    // Payload bytes left in the current packet.
    std::uint32_t Room() const { return kMaxRtpPayload - m_used; }

private:
    bool Send(bool marker);

    // The alignment and the 128 spare bytes let the RTP header end exactly on the boundary where
    // the payload starts.
    alignas(128) std::uint8_t m_block[128 + kMaxRtpPacket] = {};
    std::uint8_t* m_packet; // 12 bytes of header before a 128-byte boundary
    // Payload bytes in the current packet, unit headers included but not the RTP header.
    std::uint32_t m_used = 0;
    std::uint16_t m_sequence = 0;
    std::uint32_t m_timestamp = 0;
    // Not owned. While it is null, packets are numbered and then dropped.
    C_ViProcOstream* m_sink = nullptr;
};

} // namespace vca
