/*
 * Cuts an MPEG-2 program stream into video bytes and audio frames with a state machine that can
 * stop at any byte and go on in the next packet. processPacket checks the sequence and hands the
 * bytes after the 4-byte header to parse; parse finds a start code, startCode chooses which header
 * to collect, and headerDone turns it into a skip, a counted payload or open-length video.
 * m_state, m_head and m_count carry a unit cut between packets, so packets must come in sequence
 * order. Gaps and errors both lead back to the search.
 */
#include "psdemux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qenmm::rtp {

namespace {
std::uint32_t Be16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}
} // namespace

void DemuxMPEG2::Audio::begin(const RtpPacket& packet, bool discontinuity, int watermarkState)
{
    // Only ever sets m_drop: a mark left by an earlier lose() must survive a begin without a gap.
    if (discontinuity)
        m_drop = true;
    m_current = newFrame(packet, kKindAudio, watermarkState);
}

void DemuxMPEG2::Audio::add(const std::uint8_t* bytes, std::uint32_t length, int watermarkState)
{
    if (!m_current)
        return;
    // A frame spread over packets with different states becomes 1 if either is 1, else 0: 0 then 1
    // gives 1, 2 then 0 gives 0.
    if (m_current->watermark != watermarkState)
        m_current->watermark = (m_current->watermark == 1 || watermarkState == 1) ? 1 : 0;
    // If the bytes cannot be added, the whole frame is given up, so a frame with a hole is not
    // delivered; later add calls for this PES packet return at the check above.
    if (!qenlib::MemoryBlockPool::instance().append(m_current->data, bytes, length, m_frameLimit)) {
        setError("No memory for audio frame data");
        lose();
    }
}

void DemuxMPEG2::Audio::lose()
{
    m_current.reset();
    m_drop = true;
}

std::string DemuxMPEG2::getLastError()
{
    // The demuxer's own error goes first; the video's is asked for only when there is none.
    std::string e = m_error.empty() ? m_video.getLastError() : m_error;
    m_error.clear();
    m_audio.getLastError();
    return e;
}

void DemuxMPEG2::error(const std::string& text)
{
    m_error = text;
    m_state = State::Search;
    m_scanner.reset();
}

bool DemuxMPEG2::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid() || packet.payloadLength() < DeencapsulatorMpeg2::kHeaderLength)
        return false;
    const std::uint16_t sequence = packet.getSequenceNumber();
    // The cast makes 0 follow 65535. A repeated or late number counts as a gap too. The two gap
    // flags stay set until the next video bytes and the next audio PES packet take them, which may
    // be several packets later.
    if (m_haveSequence && sequence != static_cast<std::uint16_t>(m_lastSequence + 1)) {
        // What was being read runs across the gap: start over at the next start code.
        m_videoGap = m_audioGap = true;
        m_audio.lose();
        m_state = State::Search;
        m_scanner.reset();
    }
    m_haveSequence = true;
    m_lastSequence = sequence;
    parse(packet, packet.payload() + DeencapsulatorMpeg2::kHeaderLength,
          packet.payloadLength() - DeencapsulatorMpeg2::kHeaderLength, watermarkState);
    return true;
}

void DemuxMPEG2::video(const RtpPacket& packet, const std::uint8_t* b, std::uint32_t n, int watermarkState)
{
    m_video.appendPayloadToFrame(packet, b, n, m_videoGap, watermarkState);
    m_videoGap = false;
}

void DemuxMPEG2::startCode(const RtpPacket& packet, std::uint8_t code)
{
    m_head[0] = m_head[1] = 0;
    m_head[2] = 1;
    m_head[3] = code;
    m_headLength = 4;
    m_state = State::Header;
    // Reached only from Search: inside open-length video, parse passes these codes on as data.
    if (code < 0xB9) {
        m_state = State::Search; // elementary-stream codes outside a PES packet
    } else if (code == 0xB9) {
        m_video.endFrame(packet); // the program ends
        m_state = State::Search;
    } else if (code == 0xBA) {
        m_header = Header::Pack;
        m_headNeed = 14;
    } else if (code == 0xBD || (code >= 0xC0 && code <= 0xEF)) {
        // 0xBD is collected as audio, like 0xC0 to 0xDF. Nine bytes reach up to h[8], which tells
        // how many more header bytes follow.
        m_header = Header::PesStart;
        m_headNeed = 9;
        m_pesVideo = code >= 0xE0;
    } else if (code == 0xBB || code == 0xBC || code == 0xBE || code == 0xBF || code == 0xF2 || code == 0xFF) {
        // system header, stream map, padding, private data and the like: skipped by their length
        m_header = Header::Length;
        m_headNeed = 6;
    } else {
        char text[48];
        std::snprintf(text, sizeof text, "Unexpected program stream start code 0x%02X", code);
        error(text);
    }
}

void DemuxMPEG2::headerDone(const RtpPacket& packet, int watermarkState)
{
    const std::uint8_t* h = m_head;
    switch (m_header) {
    case Header::Pack:
        if ((h[4] & 0xC0) != 0x40)
            return error("Program stream pack header is not MPEG-2");
        m_count = h[13] & 7;
        m_state = State::Skip;
        return;
    case Header::Length:
        m_count = Be16(h + 4);
        m_state = State::Skip;
        return;
    case Header::PesStart:
        // An audio frame ends when its byte count runs out, so without a length it would have no
        // end; only video may leave it open.
        if (Be16(h + 4) == 0 && !m_pesVideo)
            return error("Audio PES packet of length 0");
        if ((h[6] & 0xC0) != 0x80)
            return error("PES header is not MPEG-2");
        // The header is collected in two steps. With h[8] = 10 the need grows from 9 to 19 and
        // parse calls again with Header::Pes; with h[8] = 0 it is complete already and falls
        // through. The largest need, 9 + 255 = 264, is the size of m_head.
        m_header = Header::Pes;
        m_headNeed = 9u + h[8];
        if (m_headNeed > m_headLength)
            return;
        [[fallthrough]];
    case Header::Pes: {
        // The length counts everything after its own field: with length 2028 and h[8] = 10, header
        // is 13 and 2015 payload bytes remain. A length below header would wrap the unsigned
        // subtraction.
        const std::uint32_t length = Be16(h + 4), header = 3u + h[8];
        if (length == 0) {
            // a video PES packet of open length runs to the next system start code
            m_state = State::VideoToStartCode;
            return;
        }
        if (length < header)
            return error("PES packet of length " + std::to_string(length) + " is shorter than its header");
        m_count = length - header;
        m_state = State::Payload;
        if (!m_pesVideo) {
            m_audio.begin(packet, m_audioGap, watermarkState);
            m_audioGap = false;
        }
        return;
    }
    }
}

void DemuxMPEG2::parse(const RtpPacket& packet, const std::uint8_t* b, std::uint32_t n, int watermarkState)
{
    std::uint32_t at = 0;
    while (at < n) {
        switch (m_state) {
        case State::Search:
        case State::VideoToStartCode: {
            // A search ends at any start code; a video PES of open length at a system start
            // code (0xB9 and above), the bytes before it being video.
            const bool inVideo = m_state == State::VideoToStartCode;
            const std::uint8_t lowest = inVideo ? 0xB9 : 0x00;
            bool found = false;
            std::uint8_t code = 0;
            at += m_scanner.scan(
                b + at, n - at,
                [&](const std::uint8_t* d, std::uint32_t k) {
                    if (inVideo)
                        video(packet, d, k, watermarkState);
                },
                [&](std::uint8_t c) {
                    if (c < lowest)
                        return StartCodeScanner::Data;
                    found = true;
                    code = c;
                    return StartCodeScanner::Stop;
                });
            if (found)
                startCode(packet, code);
            break;
        }
        case State::Header: {
            // At least one byte is always wanted here, since each need set in startCode and
            // headerDone is above the length already held.
            const std::uint32_t take = std::min(m_headNeed - m_headLength, n - at);
            std::memcpy(m_head + m_headLength, b + at, take);
            m_headLength += take;
            at += take;
            if (m_headLength == m_headNeed)
                headerDone(packet, watermarkState);
            break;
        }
        case State::Skip: {
            const std::uint32_t skip = std::min(m_count, n - at);
            at += skip;
            m_count -= skip;
            if (m_count == 0)
                m_state = State::Search;
            break;
        }
        case State::Payload: {
            const std::uint32_t take = std::min(m_count, n - at);
            if (m_pesVideo)
                video(packet, b + at, take, watermarkState);
            else
                m_audio.add(b + at, take, watermarkState);
            at += take;
            m_count -= take;
            if (m_count == 0) {
                if (!m_pesVideo)
                    m_audio.end(packet);
                m_state = State::Search;
            }
            break;
        }
        }
    }
    // A skip or payload of 0 bytes ends at once.
    if ((m_state == State::Skip || m_state == State::Payload) && m_count == 0) {
        // The loop ends such a unit only if bytes follow it. When its header closes the RTP
        // packet, this finishes the empty audio frame with the current packet instead of the next
        // one.
        if (m_state == State::Payload && !m_pesVideo)
            m_audio.end(packet);
        m_state = State::Search;
    }
}

} // namespace qenmm::rtp
