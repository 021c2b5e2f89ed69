/*
 * Builds the metadata payload of one video frame for synthetic objects that bounce around the
 * picture. Frame fills a fixed work buffer through the layer encoder: the time first, then a
 * configuration when its number changes, the objects, the motion map and, at the start of a GOV,
 * the trajectories. Positions depend on the frame number, the object and the track alone, so
 * Position can also be asked about the previous frame or later ones. The configuration number last
 * written is kept from call to call.
 */
#include "metadata.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "vca/config.h"
#include "vca/layerencoder.h"

namespace qztgen {

namespace {

// A bounce over [0, range]: up and down by `speed` per frame.
int Bounce(long f, int range, int speed, int phase)
{
    // With no room to move the object stands still; this also keeps the modulo below from dividing
    // by zero.
    if (range <= 0)
        return 0;
    const long period = 2L * range;
    // A triangle wave: with range 100, speed 3 and phase 0, frame 40 gives 120, past the turning
    // point, so the result is 200 - 120 = 80.
    const long at = (f * speed + phase) % period;
    return static_cast<int>(at <= range ? at : period - at);
}

std::uint64_t Ticks90k(std::int64_t time2000)
{
    // 10,000,000 units of 100 ns become 90,000 ticks. Multiplying before dividing keeps the
    // fraction until the end.
    return static_cast<std::uint64_t>(time2000) * 9 / 1000;
}

} // namespace

void MetadataTrack::Position(int k, long f, int* x, int* y) const
{
    // The centre moves in the picture less half a box on each side, so the box stays inside. A
    // picture smaller than the box pins the centre at the half size.
    const int w = std::max(0, m_o.width - 2 * kHalfWidth), h = std::max(0, m_o.height - 2 * kHalfHeight);
    *x = kHalfWidth + Bounce(f, w, 2 + k, 37 * k + 11 * m_track);
    *y = kHalfHeight + Bounce(f, h, 1 + k % 3, 53 * k + 7 * m_track);
}

int MetadataTrack::Frame(long frame, std::int64_t time, bool govStart, Quendar::ByteVector* payload)
{
    std::vector<std::uint8_t> work(16000);
    // The encoder writes straight into this memory, so the vector must not be resized while it is
    // in use.
    vca::C_ZLMLayerEncoder e(vca::C_ZLMBitStream(work.data(), static_cast<std::uint32_t>(work.size())));
    const std::uint64_t ticks = Ticks90k(time);
    const std::uint32_t rtp = static_cast<std::uint32_t>(ticks);
    bool ok = e.WriteTag7(rtp, static_cast<std::uint32_t>(ticks >> 32) & 0x7FFFF, rtp);

    // With configEvery 10 and 25 fps, frames 0 to 249 give 0 and frame 250 gives 1. Zero or less
    // keeps it at 0.
    const long config = m_o.configEvery > 0 ? static_cast<long>(frame / (m_o.configEvery * m_o.fps)) : 0;
    if (ok && config != m_configNumber) {
        m_configNumber = config;
        std::uint8_t blob[512];
        vca::C_VCAConfigEncoder c(vca::C_ZLMBitStream(blob, sizeof blob));
        ok = c.BeginWrite(0x04000001);
        // One zone per object, growing with the configuration number so that changes show.
        for (int k = 0; ok && k < m_o.objects; ++k) {
            vca::VcaPolygon zone;
            zone.id = static_cast<std::uint16_t>(k + 1);
            zone.duration = static_cast<std::uint32_t>(90000 * (1 + config % 5));
            zone.count = 4;
            // The side runs from 20 to 90 and starts over every eight configurations, the duration
            // every five.
            const int side = 20 + static_cast<int>(config % 8) * 10;
            const std::uint16_t x0 = static_cast<std::uint16_t>(10 + 30 * k), y0 = 10;
            const std::uint16_t xs[4] = {x0, static_cast<std::uint16_t>(x0 + side),
                                         static_cast<std::uint16_t>(x0 + side), x0};
            const std::uint16_t ys[4] = {y0, y0, static_cast<std::uint16_t>(y0 + side),
                                         static_cast<std::uint16_t>(y0 + side)};
            std::copy(xs, xs + 4, zone.x);
            std::copy(ys, ys + 4, zone.y);
            ok = c.WriteRecord2(zone);
        }
        ok = ok && c.EndWrite();
        char name[32];
        const int n = std::snprintf(name, sizeof name, "Configuration %ld", config + 1);
        std::uint16_t name16[32];
        for (int i = 0; i < n; ++i)
            name16[i] = static_cast<unsigned char>(name[i]);
        ok = ok && e.WriteConfigInfo(static_cast<std::uint8_t>(config + 1), nullptr) &&
             e.WriteConfigName(name16, static_cast<std::uint32_t>(n)) &&
             e.WriteUnit(vca::ZLM_VCAConfigTag, blob, c.GetOutput().UsedBytes());
    }

    // The objects of this frame, and the motion map of the 16-pixel cells they cover.
    static vca::C_ZLMMotionMap map;
    // The map is static and shared by all calls, so the last frame's cells must be cleared first.
    map = vca::C_ZLMMotionMap{};
    // Rounded up so that a partial cell counts: a width of 360 gives 23 columns. Cells beyond 42
    // are dropped.
    map.header.columns = static_cast<std::uint32_t>(std::min(42, (m_o.width + 15) / 16));
    map.header.rows = static_cast<std::uint32_t>(std::min(42, (m_o.height + 15) / 16));
    map.header.g3 = 16;
    map.header.g4 = 16;
    for (int k = 0; ok && k < m_o.objects; ++k) {
        int x = 0, y = 0, px = 0, py = 0;
        Position(k, frame, &x, &y);
        // Frame 0 is its own predecessor, so its movement is zero.
        Position(k, frame > 0 ? frame - 1 : 0, &px, &py);
        std::uint8_t object[600];
        vca::C_ZLMObjectEncoder o(vca::C_ZLMBitStream(object, sizeof object));
        static vca::C_ZLMShape box;
        box = vca::C_ZLMShape{};
        box.left = x - kHalfWidth;
        box.right = x + kHalfWidth;
        box.top = y - kHalfHeight;
        box.bottom = y + kHalfHeight;
        box.centerX = x;
        box.centerY = y;
        box.startX = box.left;
        box.startY = box.top;
        box.area = 4u * kHalfWidth * kHalfHeight;
        box.codeCount = 4; // right, down, left, up
        const std::uint8_t codes[4] = {0, 6, 4, 2};
        for (unsigned i = 0; i < 4; ++i)
            box.SetCode(i, codes[i]);
        // A negative step wraps in 16 bits: -2 is stored as 65534.
        ok = o.BeginObject(static_cast<std::uint32_t>(k + 1), vca::kObjectHasValue, 20000) &&
             o.WriteProperty0(static_cast<std::uint16_t>(x - px), static_cast<std::uint16_t>(y - py)) &&
             o.WriteShape(box) && e.WriteObject(o);
        for (int r = std::max(0, box.top / 16); r <= std::min<int>(map.header.rows - 1, box.bottom / 16); ++r)
            for (int c = std::max(0, box.left / 16); c <= std::min<int>(map.header.columns - 1, box.right / 16); ++c)
                map.cells[r][c] = 1;
    }
    ok = ok && e.WriteMotionMap(map);

    // Each object's trajectory over the GOV that starts here, in the trajectory layer.
    if (ok && govStart) {
        e.BeginFrame(0, 1);
        for (int k = 0; ok && k < m_o.objects; ++k) {
            vca::C_ZLMTrajectory t;
            t.objectId = static_cast<std::uint32_t>(k + 1);
            t.baseTime = rtp;
            // Point times count frames in this unit: at 25 fps it is 3600 ticks, so point 10 lies
            // 36,000 ticks after the base time.
            t.timeUnit = static_cast<std::uint32_t>(90000 / std::max(1, m_o.fps));
            for (int i = 0; i < m_o.gop; ++i) {
                int x = 0, y = 0;
                Position(k, frame + i, &x, &y);
                vca::C_ZLMTrajectoryControlPoint p;
                p.x = static_cast<std::int16_t>(x);
                p.y = static_cast<std::int16_t>(y);
                p.left = static_cast<std::int16_t>(x - kHalfWidth);
                p.right = static_cast<std::int16_t>(x + kHalfWidth);
                p.top = static_cast<std::int16_t>(y - kHalfHeight);
                p.bottom = static_cast<std::int16_t>(y + kHalfHeight);
                p.time = static_cast<std::uint32_t>(i);
                p.objectFlags = vca::kObjectHasValue;
                t.points.push_back(p);
            }
            ok = e.WriteTrajectory(t);
        }
        e.BeginFrame(0, 0);
    }
    // A failed write makes the later ones be skipped, so this one check covers them all, before
    // the payload is touched.
    if (!ok) {
        std::fprintf(stderr, "qztgen: the metadata of frame %ld does not fit its buffer\n", frame);
        return 1;
    }
    if (const HRESULT hr = Quendar::ZlmPayloadOf(rtp, {}, payload); FAILED(hr))
        return 1;
    // Only the bytes used are appended, behind what ZlmPayloadOf produced.
    payload->insert(payload->end(), work.begin(), work.begin() + e.GetOutput().UsedBytes());
    return 0;
}

} // namespace qztgen
