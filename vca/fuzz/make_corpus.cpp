// Writes the seed corpus of the three fuzz targets; run by hand when the format changes:
//   vca_make_corpus vca/fuzz/corpus
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vca/config.h"
#include "vca/layerencoder.h"

using namespace vca;

namespace {
// Collects the encoder's packets in the form that Run in layer_fuzz.cpp takes apart again: a
// packet of 300 bytes is stored as 01 2C and then its bytes. The two length bytes can only express
// packets of up to 65535 bytes.
struct Sink : C_ViProcOstream {
    std::vector<std::uint8_t> framed; // every packet after its big-endian u16 length
    void Write(const std::uint8_t* p, std::uint32_t n) override
    {
        framed.push_back(static_cast<std::uint8_t>(n >> 8));
        framed.push_back(static_cast<std::uint8_t>(n));
        framed.insert(framed.end(), p, p + n);
    }
};

// Replaces an existing file. The target folder has to exist already, because an ofstream creates
// files but no folders.
void Save(const std::string& path, const std::uint8_t* data, std::size_t n)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// A shape whose numbers agree with each other: the box is 40 wide and 70 high, which gives the
// area 2800 and the centre (30, 55), and the start is its top left corner. The chain codes run
// through 0 to 7 again and again.
C_ZLMShape Shape(int codes)
{
    C_ZLMShape s;
    s.left = 10;
    s.top = 20;
    s.right = 50;
    s.bottom = 90;
    s.centerX = 30;
    s.centerY = 55;
    s.startX = 10;
    s.startY = 20;
    s.area = 2800;
    s.codeCount = static_cast<std::uint16_t>(codes);
    for (int i = 0; i < codes; ++i)
        s.SetCode(static_cast<unsigned>(i), static_cast<std::uint8_t>(i % 8));
    return s;
}
} // namespace

// The order of the parts matters: the object and the configuration blob are saved as seeds of
// their own first, then both encoders are used again inside the packet stream.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vca_make_corpus FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    // Objects.
    std::vector<std::uint8_t> object(4000);
    C_ZLMObjectEncoder o(C_ZLMBitStream(object.data(), 4000));
    o.BeginObject(5, 0x20, 20000);
    o.WriteProperty0(1, 2);
    o.WriteProperty2(3);
    o.WriteShape(Shape(40));
    // A second shape in the same object, with a chain too long for its count to fit in one byte.
    o.WriteShapeWithValue(Shape(300), 7);
    // Only the used part is saved, not the rest of the 4000-byte work buffer.
    Save(root + "/object/shapes", object.data(), o.GetOutput().UsedBytes());
    // These bytes do not pass through the encoder, so a change of the format does not reach them
    // by itself.
    const std::uint8_t polygon[] = {0,    0,    0,    9,    0,    18,   11,   0x00, 0xE3, 0x45, 0x11, 0xF7, 0x00,
                                    0x12, 0x00, 0x02, 0x15, 0xE6, 0x40, 0x09, 8,    0x00, 0,    0,    0,    1};
    Save(root + "/object/polygon_position", polygon, sizeof polygon);

    // Configuration blobs.
    std::vector<std::uint8_t> blob(8000);
    C_VCAConfigEncoder c(C_ZLMBitStream(blob.data(), 8000));
    c.BeginWrite(0x04000001);
    static VcaRecord0 r0;
    r0.second[0] = 640;
    r0.second[1] = 480;
    r0.scale1 = r0.scale2 = 1 << 24;
    r0.flags = VcaRecord0::kHasMask;
    r0.mask.columns = 10;
    r0.mask.rows = 8;
    c.WriteRecord0(r0);
    VcaPolygon poly;
    // The counts here and below respect the limits that config_fuzz.cpp demands of decoded
    // records: at least 3 points for a polygon and at least 2 for a route.
    poly.count = 5;
    c.WriteRecord2(poly);
    VcaRoute route;
    route.count = 3;
    c.WriteRecord21(route);
    VcaPolygonSet set;
    set.count = 2;
    set.points[0] = set.points[1] = 4;
    c.WriteRecord34(set);
    static VcaRecord19 r19;
    c.WriteRecord19(r19);
    VcaLine line;
    c.WriteRecord20(line);
    c.WriteRecord10({1, 2, 3});
    // An embedded configuration, the kind of record for which Walk in config_fuzz.cpp calls
    // itself.
    const std::uint8_t inner[] = {4, 0, 0, 0, 0, 48, 0, 1, 3, 0, 0, 0, 0};
    c.WriteRecord16(inner, sizeof inner, 0);
    // Finishes the blob before its size is taken, here and again for the configuration unit in the
    // frames below.
    c.EndWrite();
    Save(root + "/config/records", blob.data(), c.GetOutput().UsedBytes());

    // A stream of packets with every tag the encoder writes.
    std::vector<std::uint8_t> work(4000);
    C_ZLMLayerEncoder_RTP e(C_ZLMBitStream(work.data(), 4000));
    Sink sink;
    // Set before the first frame so that the packets of all three frames end up in the sink, which
    // has to outlive the last EndFrame.
    e.SetPacketSink(&sink);
    for (int frame = 0; frame < 3; ++frame) {
        e.BeginFrame(1000u * frame, 0);
        e.WriteLayerInfo(1, 100, 10);
        e.WriteTag1(1, 2, 3, 4);
        e.WriteTag2Flags(0x8001);
        static C_ZLMMotionMap m;
        m.header = {12, 9, 0, 0, 0, 0};
        m.cells[2][3] = 1;
        e.WriteMotionMap(m);
        static C_ZLMBlockTrackingMapPolar p;
        p.header = {6, 4, 1, 2, 3, 4};
        p.cells[1][1] = C_ZLMBlockTrackingMapPolar::Cell(2, 9);
        e.WriteBlockTrackingMapPolar(p);
        e.WriteObject(o);
        C_ZLMTrajectory t;
        t.objectId = 9;
        // A straight track, 3 to the right and 1 down per point, with a box of 5 and 8 around
        // each: the last point is (157, 69) at time 76. Every second point has hasVector set, so
        // both forms occur.
        for (int i = 0; i < 20; ++i) {
            C_ZLMTrajectoryControlPoint q;
            q.x = static_cast<std::int16_t>(100 + 3 * i);
            q.y = static_cast<std::int16_t>(50 + i);
            q.left = static_cast<std::int16_t>(q.x - 5);
            q.top = static_cast<std::int16_t>(q.y - 8);
            q.right = static_cast<std::int16_t>(q.x + 5);
            q.bottom = static_cast<std::int16_t>(q.y + 8);
            q.time = static_cast<std::uint32_t>(4 * i);
            q.hasVector = i % 2;
            t.points.push_back(q);
        }
        e.WriteTrajectory(t);
        ZlmTag10List list;
        list.count = 2;
        list.bytes[1] = 4;
        e.WriteTag10List(list);
        e.WriteTag7(1000u * frame, kRelativeTimeHigh, 77);
        e.WriteConfigInfo(3, nullptr);
        e.WriteUnit(ZLM_VCAConfigTag, blob.data(), c.GetOutput().UsedBytes());
        // At 2500 bytes this unit is larger than the 1500-byte buffer that Run in layer_fuzz.cpp
        // gives its decoders, so the seed also covers a unit that cannot lie in it whole.
        std::vector<std::uint8_t> big(2500, 0x3C);
        e.WriteUnit(ZLM_OperatorTag, big.data(), 2500);
        e.EndFrame();
    }
    Save(root + "/layer/frames", sink.framed.data(), sink.framed.size());
    return 0;
}
