// The generator's VCA metadata: read back from the written set through the ZLM layer decoder,
// as the replay hands it on in RTP packets.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <QTemporaryDir>

#include "archive/qzt_archive.h"
#include "metadata.h"
#include "qztgen.h"
#include "records/govrecord.h"
#include "records/payload.h"
#include "vca/config.h"
#include "vca/layerdecoder.h"
#include "vca/object.h"

namespace {

// Tallies that the decoding loop fills over the whole track, so that single frames are checked on
// the way and totals only after the last sample. positionsRight counts the objects whose decoded
// shape lies where a reference model puts it for that frame; a misplaced object shows as a total
// below the number of objects seen.
struct Seen {
    int frames = 0;
    std::map<std::uint32_t, int> objects; // per object id
    int positionsRight = 0;
    int maps = 0, mapsWithMotion = 0;
    int trajectories = 0, trajectoryPoints = 0;
    std::vector<std::uint8_t> configNumbers;
    int configBlobs = 0;
};

// Six seconds at 10 frames a second with 10 frames per GOV make 60 frames in 6 GOVs, from which
// all the totals at the end follow. One decoder takes every frame in order, so its state carries
// over from GOV to GOV as in a running stream.
TEST(QztGenMetadata, ObjectsMapsTrajectoriesAndConfigurationsDecode)
{
    QTemporaryDir dir;
    qztgen::Options o;
    o.output = dir.filePath(QStringLiteral("m.qzt")).toStdString();
    o.duration = 6;
    o.width = 160;
    o.height = 120;
    o.fps = 10;
    o.gop = 10;
    o.vcaObjects = 3;
    o.vcaConfigEvery = 2.5;
    ASSERT_EQ(qztgen::Generate(o), 0);

    // Object count and picture size have to equal those given to Generate above: the reference
    // computes the expected positions from them instead of reading the set.
    qztgen::MetadataOptions mo;
    mo.objects = 3;
    mo.width = 160;
    mo.height = 120;
    const qztgen::MetadataTrack reference(mo, 1);

    TNX::Qzt::Reader r;
    ASSERT_EQ(r.Open(dir.filePath(QStringLiteral("m.qzt"))), S_OK);
    TNX::Qzt::Sample s;
    Seen seen;
    // The bit stream works on this vector's memory by pointer and size. The vector is therefore
    // declared before the decoder, outliving it, and must not be resized.
    std::vector<std::uint8_t> buffer(6144);
    vca::C_ZLMLayerDecoder_RTP d(vca::C_ZLMBitStream(buffer.data(), 6144));
    std::uint16_t sequence = 0;
    while (r.NextSample(1, &s) == S_OK) {
        Quendar::UnitWalker walker(s.payload.data() + Quendar::Format::kGovHeaderLength,
                                   s.payload.size() - Quendar::Format::kGovHeaderLength);
        Quendar::UnitView u;
        while (walker.Next(&u) == S_OK) {
            // The GOV holds its video units too; only the metadata units go to the decoder.
            if (u.type != static_cast<std::uint8_t>(Quendar::Format::UnitType::Zlm))
                continue;
            Quendar::ZlmPayload z;
            ASSERT_EQ(Quendar::ParseZlmPayload(u.payload, u.payloadLength, &z), S_OK);
            ASSERT_FALSE(z.truncated);
            // One packet per frame, the records as they stand in the archive.
            std::vector<std::uint8_t> packet(12);
            vca::WriteRtpHeader(packet.data(), true, ++sequence, z.rtpTimeStamp);
            // Each record is copied with the 4 bytes that stand before its data, its head in the
            // archive, because the decoder needs them to tell one record from the next.
            for (const Quendar::ZlmRecord& rec : z.records)
                packet.insert(packet.end(), rec.data - 4, rec.data + rec.length);
            ASSERT_LE(packet.size(), vca::kMaxRtpPacket);
            d.ReadPacketData(packet.data(), static_cast<std::uint32_t>(packet.size()));
            // The frame's number from 0 over the whole track, not within its GOV; Position takes
            // it in this form.
            const long frame = seen.frames++;
            for (; d.HasUnit(); d.NextUnit()) {
                switch (d.GetTag()) {
                case vca::ZLM_ObjectTag: {
                    std::vector<std::uint8_t> copy(d.GetPayloadData(), d.GetPayloadData() + d.GetPayloadSize());
                    vca::C_ZLMObjectDecoder od;
                    ASSERT_TRUE(od.ReadObjectData(copy.data(), static_cast<std::uint32_t>(copy.size())));
                    ++seen.objects[od.GetObjectId()];
                    ASSERT_TRUE(od.NextProperty());
                    static vca::C_ZLMShape shape;
                    ASSERT_TRUE(od.GetShape(&shape));
                    int x = 0, y = 0;
                    // Object ids count from 1, the reference's index from 0: id 3 is index 2.
                    reference.Position(static_cast<int>(od.GetObjectId()) - 1, frame, &x, &y);
                    seen.positionsRight += shape.centerX == x && shape.centerY == y && shape.codeCount == 4;
                    break;
                }
                case vca::ZLM_MotionMapTag: {
                    static vca::C_ZLMMotionMap map;
                    ASSERT_TRUE(d.GetMotionMap(&map));
                    ++seen.maps;
                    int on = 0;
                    for (unsigned row = 0; row < map.header.rows; ++row)
                        for (unsigned c = 0; c < map.header.columns; ++c)
                            on += map.cells[row][c];
                    // Counts maps, not cells: a map with 5 cells set adds 1, as does a map with
                    // one.
                    seen.mapsWithMotion += on > 0;
                    break;
                }
                case vca::ZLM_TrajectoryTag: {
                    vca::C_ZLMTrajectory t;
                    ASSERT_TRUE(d.GetTrajectory(&t));
                    EXPECT_EQ(d.GetLayer(), 1);
                    ++seen.trajectories;
                    seen.trajectoryPoints += static_cast<int>(t.points.size());
                    int x = 0, y = 0;
                    // A trajectory covers the 10 frames of its GOV and comes with the first of
                    // them, so its last point is the position 9 frames on: the one read at frame
                    // 10 ends where the object stands at frame 19.
                    reference.Position(static_cast<int>(t.objectId) - 1, frame + 9, &x, &y);
                    EXPECT_EQ(t.points.back().x, x);
                    EXPECT_EQ(t.points.back().y, y);
                    break;
                }
                case vca::ZLM_ConfigInfoTag: {
                    std::uint8_t n = 0;
                    ASSERT_TRUE(d.GetConfigInfo(&n, nullptr));
                    seen.configNumbers.push_back(n);
                    break;
                }
                case vca::ZLM_VCAConfigTag: {
                    vca::C_VCAConfigDecoder cd;
                    ASSERT_TRUE(cd.BeginRead(d.GetPayload()));
                    vca::VcaPolygon zone;
                    ASSERT_TRUE(cd.GetRecord2(&zone));
                    EXPECT_EQ(zone.count, 4);
                    ++seen.configBlobs;
                    break;
                }
                default:
                    break;
                }
            }
        }
    }
    EXPECT_EQ(d.GetErrorFlags(), 0u);
    EXPECT_EQ(seen.frames, 60);
    EXPECT_EQ(seen.objects, (std::map<std::uint32_t, int>{{1, 60}, {2, 60}, {3, 60}}));
    // 3 objects in each of 60 frames.
    EXPECT_EQ(seen.positionsRight, 180);
    EXPECT_EQ(seen.maps, 60);
    EXPECT_EQ(seen.mapsWithMotion, 60);
    EXPECT_EQ(seen.trajectories, 18); // 3 objects in each of 6 GOVs
    // 18 trajectories of 10 points, one for each frame of the GOV.
    EXPECT_EQ(seen.trajectoryPoints, 180);
    // A change every 2.5 s falls at 0, 2.5 and 5 s; the next, at 7.5 s, lies beyond the 6 s
    // recorded.
    EXPECT_EQ(seen.configNumbers, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(seen.configBlobs, 3);
}

TEST(QztGenMetadata, OptionsAreChecked)
{
    const char* good[] = {"qztgen", "--vca", "4", "--vca-config-every", "30", "out.qzt"};
    qztgen::Options o;
    ASSERT_TRUE(qztgen::ParseArguments(6, const_cast<char**>(good), &o));
    EXPECT_EQ(o.vcaObjects, 4);
    EXPECT_EQ(o.vcaConfigEvery, 30);
    // 0 and 17 are numbers outside the accepted range, "x" is no number. Each gets new Options, so
    // nothing parsed before can affect it.
    for (const char* bad : {"0", "17", "x"}) {
        const char* args[] = {"qztgen", "--vca", bad, "out.qzt"};
        qztgen::Options p;
        EXPECT_FALSE(qztgen::ParseArguments(4, const_cast<char**>(args), &p)) << bad;
    }
}

} // namespace
