// MPEG-2 video (RFC 2250, the 4-byte video-specific header dropped) to one frame per picture:
// a frame starts at the sequence header, GOP header or picture start code that follows the
// previous picture's data, and ends where the next one starts or on the marker bit.
#pragma once

#include "deencapsulator.h"

namespace qenmm::rtp {

// Finds 00 00 01 xx in a byte stream cut anywhere. The bytes of a start code that a cut splits
// are constants, so they are held as a count and handed on once it is known what they are.
class StartCodeScanner {
public:
    enum Action {
        Data, // the start code is data like the bytes around it
        Split, // the data before it is handed on first, then the start code begins what follows
        Stop, // the start code is not data: the scan ends after it
    };

    // `data(bytes, length)` gets the data in order; `code(c)` is asked for every start code.
    // Gives the bytes consumed: all of them unless a code stopped the scan.
    template <class DataFn, class CodeFn>
    std::uint32_t scan(const std::uint8_t* b, std::uint32_t n, DataFn&& data, CodeFn&& code);
    // The held bytes are data after all (the stream ends).
    template <class DataFn> void flush(DataFn&& data)
    {
        if (m_matched)
            data(kPrefix, m_matched);
        m_matched = 0;
    }
    void reset() { m_matched = 0; }

private:
    static constexpr std::uint8_t kPrefix[3] = {0, 0, 1};
    unsigned m_matched = 0; // bytes of 00 00 01 seen last
};

class DeencapsulatorMpeg2 : public DeencapsulatorBase {
public:
    static constexpr std::uint32_t kHeaderLength = 4;

    DeencapsulatorMpeg2() : DeencapsulatorBase(4) {}
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

    // Elementary-stream bytes cut anywhere; `discontinuity` gives up the picture being collected.
    void appendPayloadToFrame(const RtpPacket& packet, const std::uint8_t* bytes, std::uint32_t length,
                              bool discontinuity, int watermarkState);
    // The picture being collected is complete (marker bit, end of the program).
    void endFrame(const RtpPacket& packet);

protected:
    // Frames start inside the elementary stream, not at packets.
    bool isFrameStart(const RtpPacket&) override { return false; }
    void startFrame(const RtpPacket&, int) override {}

private:
    void lose();
    void take(const std::uint8_t* bytes, std::uint32_t length);

    StartCodeScanner m_scanner;
    bool m_picture = false; // the current frame holds its picture start code
    unsigned m_typeIn = 0; // the picture coding type is in the n-th byte to come
};

template <class DataFn, class CodeFn>
std::uint32_t StartCodeScanner::scan(const std::uint8_t* b, std::uint32_t n, DataFn&& data, CodeFn&& code)
{
    unsigned held = m_matched; // matched bytes from earlier cuts, not handed on yet
    std::uint32_t from = 0; // the first byte of this cut not handed on yet
    auto out = [&](std::uint32_t to) {
        if (to > from)
            data(b + from, to - from);
        from = to;
    };
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint8_t c = b[j];
        if (m_matched == 3) {
            const std::uint32_t prefixAt = j - (3 - held);
            out(prefixAt);
            m_matched = 0;
            const Action action = code(c);
            if (action == Stop) {
                from = j + 1;
                return j + 1;
            }
            if (held)
                data(kPrefix, held);
            held = 0;
            continue;
        }
        if (c == 0) {
            if (m_matched < 2) {
                ++m_matched;
            } else if (held) {
                // a third zero: the oldest one is data
                data(kPrefix, 1);
                --held;
            }
        } else if (c == 1 && m_matched == 2) {
            m_matched = 3;
        } else {
            if (held)
                data(kPrefix, held);
            held = 0;
            m_matched = 0;
        }
    }
    out(n - (m_matched - held));
    return n;
}

} // namespace qenmm::rtp
