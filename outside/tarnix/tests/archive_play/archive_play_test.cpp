// A generated .qzt archive played through the export-archive proxy and the SDK's playback
// engine, against ffmpeg's decode of the same encoded pictures (the generator writes them as an
// .mp4 beside the archive; both come from the media fixture).
#include "../mp4/mp4_support.h"

#include <cmath>

using namespace Mp4Test;

namespace {

// Ties each test to a freshly opened device and player and to the digests of the mp4's decode.
// SetUp registers the server, connects, opens the only track and reads the reference; the tests
// then drive m_player and compare what its consumer collected with m_reference.
class ArchivePlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(MediaPath("clip.qzt")));
        // Comes before any object is created through COM, since the proxy is asked for by its
        // ProgID below.
        ASSERT_EQ(RegisterQuendar(), S_OK);
        CComPtr<TNX::IDeviceConnector> connector;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        CComBSTR url(QStringLiteral("file://") + MediaPath("clip.qzt"));
        CComBSTR progId(QStringLiteral("Yra.TavikAFile.DeviceProxy"));
        ASSERT_EQ(connector->Connect(url, progId, &m_device.proxy.p), S_OK);
        // The database may not be there yet when Connect returns, so it is polled for. Releasing
        // first matters: the getter writes through the raw address of the pointer, and a reference
        // still held there would leak.
        ASSERT_TRUE(PumpUntil([&] {
            m_device.database.Release();
            m_device.proxy->get_MediaDatabase(&m_device.database.p);
            return m_device.database != nullptr;
        }));
        auto tracks = m_device.Tracks();
        ASSERT_EQ(tracks.size(), 1u);
        ASSERT_EQ(m_player.Open(tracks[0], m_device.database), S_OK);
        m_start = StartOf(tracks[0]);
        QString error;
        for (const auto& l : FrameMd5Of(MediaPath("clip.mp4"), &error))
            m_reference.push_back(l.md5);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // Fifty pictures at 0.04 s have indices 0 to 49, the last at 1.96 s; the tests below rely
        // on those numbers.
        ASSERT_EQ(m_reference.size(), 50u);
    }

    // The static local runs the registration once per process, and later tests get the same
    // result, a failure included.
    static HRESULT RegisterQuendar()
    {
        static const HRESULT result = tarnixtest::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        return result;
    }

    // Digests in the order of presentation, with repeats kept, so a comparison also catches wrong
    // order and doubled pictures.
    std::vector<std::string> Digests() const
    {
        std::vector<std::string> out;
        for (const auto& f : m_player.consumer.Frames())
            out.push_back(f.md5);
        return out;
    }

    Device m_device;
    Player m_player;
    // In days, as DATE counts: a second is 1/86400.
    DATE m_start = 0;
    // Entry i is the digest of the picture at m_start plus i * 0.04 s.
    std::vector<std::string> m_reference;
};

TEST_F(ArchivePlay, ForwardAtNormalSpeedShowsFfmpegsPictures)
{
    m_player.Seek(m_start);
    // The seek is finished before Play. The consumer is not cleared, so a picture the seek showed
    // counts among the fifty.
    ASSERT_TRUE(m_player.Idle());
    ASSERT_EQ(m_player.controller->Play(100), S_OK);
    // A picture come too late on a loaded machine is dropped, and counted: every picture of the
    // clip is either shown, as ffmpeg decodes the picture of its time, or counted as dropped.
    // How many come on time is the benches' figure.
    std::uint64_t presented = 0, dropped = 0;
    const auto accounted = [&] {
        m_player.engine->GetStatistics(&presented, &dropped, nullptr);
        return presented + dropped >= m_reference.size();
    };
    ASSERT_TRUE(PumpUntil(accounted, 60)) << presented << " shown, " << dropped << " dropped";
    const auto frames = m_player.consumer.Frames();
    // The wait ends at fifty or more; this equality also fails when there are too many.
    ASSERT_EQ(frames.size() + dropped, m_reference.size());
    int previous = -1;
    for (const auto& f : frames) {
        // Rounds the time back to an index: 0.4 s after the start gives 10. Rounding alone would
        // accept a picture almost 20 ms off, hence the check of its time below.
        const int index = static_cast<int>(std::lround((f.time - m_start) * 86400.0 / 0.04));
        ASSERT_GT(index, previous) << "in order, each once";
        ASSERT_LT(index, static_cast<int>(m_reference.size()));
        EXPECT_EQ(f.md5, m_reference[static_cast<std::size_t>(index)]) << "picture " << index;
        EXPECT_NEAR((f.time - m_start) * 86400.0, index * 0.04, 1e-4) << "on the picture's own time";
        previous = index;
    }
    EXPECT_EQ(previous, static_cast<int>(m_reference.size()) - 1) << "the last picture is shown";
}

TEST_F(ArchivePlay, ReverseShowsThemBackwards)
{
    m_player.engine->SetUnpaced(true);
    // 1.96 s is picture 49, the last. The seek shows it and Clear drops it, so the run is expected
    // to begin with 48.
    m_player.Seek(m_start + 1.96 / 86400.0);
    ASSERT_TRUE(m_player.consumer.WaitForFrames(1, 20000));
    ASSERT_TRUE(m_player.Idle());
    m_player.consumer.Clear();
    ASSERT_EQ(m_player.controller->Play(-100), S_OK);
    ASSERT_TRUE(m_player.consumer.WaitForFrames(m_reference.size() - 1, 20000)) << m_player.consumer.FrameCount();
    ASSERT_TRUE(m_player.Idle());
    // rbegin() + 1 leaves out picture 49, which gives 48 down to 0.
    EXPECT_EQ(Digests(), std::vector<std::string>(m_reference.rbegin() + 1, m_reference.rend()));
}

TEST_F(ArchivePlay, SeeksAndStepsLandOnThePicturesOfTheirTimes)
{
    const double frame = 0.04 / 86400.0;
    for (int at : {0, 9, 10, 33, 49}) {
        // Cleared before the seek, or the wait could be met by the picture of the previous round.
        m_player.consumer.Clear();
        m_player.Seek(m_start + at * frame);
        ASSERT_TRUE(m_player.consumer.WaitForFrames(1, 20000)) << at;
        ASSERT_TRUE(m_player.Idle());
        EXPECT_EQ(Digests().back(), m_reference[static_cast<std::size_t>(at)]) << at;
    }
    m_player.Seek(m_start + 9 * frame);
    ASSERT_TRUE(m_player.Idle());
    // The steps add up from picture 9: to 10, 11, back to 10, 9, and 8, which lies before the
    // starting point.
    for (const auto& [frames, expected] : {std::pair{1, 10}, {1, 11}, {-1, 10}, {-1, 9}, {-1, 8}}) {
        // Nothing is cleared between steps, so the wait is for one picture more than there were.
        const std::size_t before = m_player.consumer.FrameCount();
        ASSERT_EQ(m_player.controller->Step(nullptr, frames), S_OK);
        ASSERT_TRUE(m_player.consumer.WaitForFrames(before + 1, 20000)) << expected;
        ASSERT_TRUE(m_player.Idle());
        EXPECT_EQ(Digests().back(), m_reference[static_cast<std::size_t>(expected)]) << expected;
    }
}

} // namespace
