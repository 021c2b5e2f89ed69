// A recording served by GStreamer's RTSP server, connected through the SDK's device connector as
// an IP device ("Yra.Kelta.DeviceProxy") and played by the SDK's playback engine through the
// replay plug-in (libhalvik.so): the pictures are ffmpeg's decode of the recording's pictures
// (framemd5), seeks and steps land on the pictures of their times, the sound is ffmpeg's decode of
// the recording's G.711 track at its times, and a server that goes away leaves the device lost
// without a hang. Skipped without GStreamer's RTSP server or ffmpeg.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "../mp4/mp4_support.h"
#include "ipdevice/ipdevice.h"
#include "ipdevice/replaysource.h"
#include "testsupport/rtspserver.h"

#include <mutex>
#include <thread>

using namespace Mp4Test;

namespace {

constexpr double kStartSeconds = 850000000; // recording time of the track's npt 0
constexpr DATE kSecond = 1.0 / 86400.0;
const DATE kStart = 36526.0 + kStartSeconds * kSecond;

// Records the data stream's connection states.
class StreamSink final : public EventSinkOf<TNX::_IDataStreamEvents> {
public:
    std::atomic<LONG> last{-1};
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged && p->cArgs == 2 && p->rgvarg[0].vt == VT_I4)
            last = p->rgvarg[0].lVal;
        return S_OK;
    }
};

// The decoded samples the engine hands out (16-bit mono), each run at its time.
class SoundSink final : public TNX::IFrameConsumer {
public:
    struct Run {
        DATE time;
        std::vector<std::int16_t> samples;
    };
    void OnVideoFrame(const AVFrame*, DATE) override {}
    void OnAudioFrame(const AVFrame* frame, DATE time) override
    {
        if (!frame || frame->format != AV_SAMPLE_FMT_S16 || frame->ch_layout.nb_channels != 1)
            return;
        const auto* first = reinterpret_cast<const std::int16_t*>(frame->data[0]);
        std::lock_guard g(m_lock);
        m_runs.push_back({time, std::vector<std::int16_t>(first, first + frame->nb_samples)});
    }
    std::vector<Run> Runs() const
    {
        std::lock_guard g(m_lock);
        return m_runs;
    }
    // Samples of the runs at or after the time.
    std::size_t SamplesFrom(DATE from) const
    {
        std::lock_guard g(m_lock);
        std::size_t n = 0;
        for (const auto& r : m_runs)
            if (r.time >= from)
                n += r.samples.size();
        return n;
    }
    void Clear()
    {
        std::lock_guard g(m_lock);
        m_runs.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Run> m_runs;
};

// ffmpeg's decode of the recording's sound, 16-bit mono at 8 kHz.
std::vector<std::int16_t> SoundOf(const std::string& input)
{
    std::vector<std::int16_t> out;
    if (FILE* p = ::popen(
            ("ffmpeg -nostdin -v error -i '" + input + "' -map 0:a -f s16le -ac 1 -ar 8000 - 2>/dev/null").c_str(),
            "r")) {
        std::int16_t buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 2, 4096, p)) > 0;)
            out.insert(out.end(), buffer, buffer + n);
        ::pclose(p);
    }
    return out;
}

class RtspPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!testsupport::RtspServerMissing().empty())
            return;
        // ffmpeg before any thread of ours runs.
        s_recording = new std::filesystem::path(testsupport::SharedRecording());
        s_reference = new std::vector<std::string>(testsupport::PictureMd5s(s_recording->string()));
        s_sound = new std::vector<std::int16_t>(SoundOf(s_recording->string()));
    }
    static void TearDownTestSuite()
    {
        delete s_recording;
        delete s_reference;
        delete s_sound;
        s_recording = nullptr;
        s_reference = nullptr;
        s_sound = nullptr;
    }

    void SetUp() override
    {
        if (const auto why = testsupport::RtspServerMissing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(s_reference->size(), 250u);
        ASSERT_EQ(s_sound->size(), 80000u);
        static const HRESULT registered = tarnixtest::RegisterServer(QStringLiteral(HALVIK_LIBRARY));
        ASSERT_EQ(registered, S_OK);
        ASSERT_NE(server.start(*s_recording), 0);
        CComPtr<TNX::IDeviceConnector> connector;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        CComBSTR url(QString::fromStdString(server.address(kStartSeconds)));
        CComBSTR progId(QStringLiteral("Yra.Kelta.DeviceProxy"));
        ASSERT_EQ(connector->Connect(url, progId, &device.proxy.p), S_OK);
        ASSERT_EQ(device.proxy->get_MediaDatabase(&device.database.p), S_OK);
        tracks = device.Tracks();
        ASSERT_EQ(tracks.size(), 1u);
        ASSERT_EQ(player.Open(tracks[0], device.database), S_OK);
    }
    void TearDown() override
    {
        // Paused and idle first: an engine still reading from the replay when the process ends
        // would reach the replay plug-in's pools after their destruction.
        if (player.controller) {
            player.controller->Play(0);
            player.Idle();
        }
        if (device.proxy)
            device.proxy->Disconnect();
    }

    DATE Picture(int n) const { return kStart + n * 0.04 * kSecond; }
    // The recording's picture with this digest; -1 for none (its pictures all differ).
    static int NumberOf(const std::string& md5)
    {
        const auto it = std::find(s_reference->begin(), s_reference->end(), md5);
        return it == s_reference->end() ? -1 : static_cast<int>(it - s_reference->begin());
    }
    std::vector<std::string> Digests() const
    {
        std::vector<std::string> out;
        for (const auto& f : player.consumer.Frames())
            out.push_back(f.md5);
        return out;
    }

    // The runs heard from `from` on follow each other on their times without a gap or a repeat,
    // and together are the recording's sound at their time: the server times a replay's first
    // audio packet only to within a packet (1024 samples), and the sound is the same every 200
    // samples, so the match is looked for that near. The number of samples checked.
    std::size_t ExpectTheRecordingsSound(DATE from) const
    {
        std::vector<std::int16_t> heard;
        long first = -1, next = -1;
        for (const auto& run : sound.Runs()) {
            if (run.time < from)
                continue;
            const long at = std::lround((run.time - kStart) / kSecond * 8000.0);
            if (first < 0)
                first = at;
            else
                EXPECT_EQ(at, next) << "the run at sample " << at << " follows the one before";
            next = at + static_cast<long>(run.samples.size());
            heard.insert(heard.end(), run.samples.begin(), run.samples.end());
        }
        if (heard.empty())
            return 0;
        bool found = false;
        for (long o = std::max(0L, first - 1100); !found && o <= first + 1100; ++o)
            found = o + heard.size() <= s_sound->size() && std::equal(heard.begin(), heard.end(), s_sound->begin() + o);
        EXPECT_TRUE(found) << heard.size() << " samples from sample " << first;
        return found ? heard.size() : 0;
    }
    // Stops the server and waits until the proxy and the data stream both tell the loss.
    bool LosesTheServer(const StreamSink& sink)
    {
        server.kill();
        return PumpUntil(
            [&] {
                TNX::ConnectResultEnum state{};
                device.proxy->get_ConnectionState(&state);
                return state == TNX::creConnectionLost && sink.last.load() == TNX::creConnectionLost;
            },
            30);
    }
    // The last run heard reaches the recording's last audio packet.
    bool HeardToTheEnd() const
    {
        const auto runs = sound.Runs();
        return !runs.empty() && std::lround((runs.back().time - kStart) / kSecond * 8000.0) +
                                        static_cast<long>(runs.back().samples.size()) >=
                                    static_cast<long>(s_sound->size()) - 1200;
    }
    // The sound sink in place of the player's own for the audio stream.
    void ListenToTheSound()
    {
        ASSERT_TRUE(player.audio) << "the session gives an audio stream";
        TNX::MediaTypeEnum type{};
        ASSERT_EQ(player.audio->get_MediaType(&type), S_OK);
        EXPECT_EQ(type, TNX::mteAudio);
        ASSERT_EQ(player.engine->AttachConsumer(player.audio, &sound), S_OK);
    }

    static std::filesystem::path* s_recording;
    static std::vector<std::string>* s_reference;
    static std::vector<std::int16_t>* s_sound;
    testsupport::RtspTestServer server;
    Device device;
    std::vector<CComPtr<TNX::ITrack>> tracks;
    Player player;
    SoundSink sound; // after the player: its consumer is detached first
};
std::filesystem::path* RtspPlay::s_recording = nullptr;
std::vector<std::string>* RtspPlay::s_reference = nullptr;
std::vector<std::int16_t>* RtspPlay::s_sound = nullptr;

TEST_F(RtspPlay, TheTrackSpansTheRecording)
{
    EXPECT_NEAR(StartOf(tracks[0]), kStart, 0.001 * kSecond);
    CComPtr<TNX::ITime64> end;
    ASSERT_EQ(tracks[0]->get_EndTime(&end.p), S_OK);
    DATE last = 0;
    end->get_UTC(&last);
    EXPECT_NEAR(last, kStart + 10 * kSecond, 1.01 * kSecond); // the description gives whole seconds
}

TEST_F(RtspPlay, ForwardPlayShowsTheRecordingsPicturesFromTheSeek)
{
    player.engine->SetUnpaced(true);
    player.Seek(Picture(62));
    ASSERT_TRUE(player.consumer.WaitForFrames(1, 20000));
    ASSERT_TRUE(player.Idle());
    EXPECT_EQ(Digests().back(), (*s_reference)[62]);
    player.consumer.Clear();
    ASSERT_EQ(player.controller->Play(100), S_OK);
    ASSERT_TRUE(player.consumer.WaitForFrames(60, 30000)) << player.consumer.FrameCount();
    const auto shown = Digests();
    for (std::size_t i = 0; i < 60; ++i)
        EXPECT_EQ(shown[i], (*s_reference)[63 + i]) << i;
    const auto frames = player.consumer.Frames();
    for (std::size_t i = 0; i < 60; ++i)
        EXPECT_NEAR(frames[i].time, Picture(63 + int(i)), 0.0005 * kSecond) << i;
}

// Every reposition of the server's replay keeps the recording's clock: a seek shows the picture
// of its time with that time, and a step the neighbour of the picture shown before.
TEST_F(RtspPlay, SeeksAndStepsLandOnThePicturesOfTheirTimes)
{
    const auto expectShown = [&](int n, const std::string& what) {
        const auto frame = player.consumer.Frames().back();
        EXPECT_EQ(NumberOf(frame.md5), n) << what;
        EXPECT_NEAR(frame.time, Picture(n), 0.0005 * kSecond) << what;
    };
    for (int at : {0, 24, 25, 130, 200, 40, 49}) {
        player.consumer.Clear();
        player.Seek(Picture(at) + 0.001 * kSecond);
        ASSERT_TRUE(player.consumer.WaitForFrames(1, 20000)) << at;
        ASSERT_TRUE(player.Idle());
        expectShown(at, "seek to " + std::to_string(at));
    }
    // Forward across the group boundary at picture 50 and back across it.
    int shown = 49;
    for (int step : {1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1}) {
        const std::size_t before = player.consumer.FrameCount();
        ASSERT_EQ(player.controller->Step(nullptr, step), S_OK);
        ASSERT_TRUE(player.consumer.WaitForFrames(before + 1, 20000)) << shown << step;
        ASSERT_TRUE(player.Idle());
        shown += step;
        expectShown(shown, "step to " + std::to_string(shown));
    }
}

TEST_F(RtspPlay, NormalPlayGivesTheRecordingsSoundAtItsTimes)
{
    ListenToTheSound();
    player.Seek(Picture(62));
    ASSERT_TRUE(player.Idle());
    ASSERT_EQ(player.controller->Play(100), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sound.SamplesFrom(Picture(62)) >= 16000; }, 30)) << sound.SamplesFrom(0);
    player.controller->Play(0);
    ASSERT_TRUE(player.Idle());
    EXPECT_GE(ExpectTheRecordingsSound(Picture(62)), 16000u);
    const auto runs = sound.Runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_LT(runs.front().time, Picture(62) + 0.2 * kSecond) << "the sound starts where the play did";
}

// Seeks while playing, each also into sound read before (kept across the video's moves): the
// sound goes on at each new place and stays the recording's.
TEST_F(RtspPlay, SeeksWhilePlayingKeepTheSoundComing)
{
    ListenToTheSound();
    player.Seek(Picture(20));
    ASSERT_TRUE(player.Idle());
    ASSERT_EQ(player.controller->Play(100), S_OK);
    for (int at : {20, 150, 30, 160}) {
        if (at != 20) {
            sound.Clear();
            player.Seek(Picture(at));
        }
        ASSERT_TRUE(PumpUntil([&] { return sound.SamplesFrom(Picture(at)) >= 8000; }, 30))
            << "after the seek to picture " << at << ": " << sound.SamplesFrom(0);
        SCOPED_TRACE("seek to picture " + std::to_string(at));
        EXPECT_GE(ExpectTheRecordingsSound(Picture(at)), 8000u);
    }
    player.controller->Play(0);
    ASSERT_TRUE(player.Idle());
}

// The sound ends with the track: the last samples are heard, and the audio stream then tells the
// end (not "nothing yet") to whoever asks.
TEST_F(RtspPlay, TheSoundEndsWithTheTrack)
{
    ListenToTheSound();
    player.Seek(Picture(215));
    ASSERT_TRUE(player.Idle());
    ASSERT_EQ(player.controller->Play(100), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return HeardToTheEnd(); }, 30)) << sound.SamplesFrom(0);
    ASSERT_TRUE(player.consumer.WaitForFrames(1, 1000));
    EXPECT_TRUE(PumpUntil([&] { return NumberOf(player.consumer.Frames().back().md5) == 249; }, 10));
    player.controller->Play(0);
    ASSERT_TRUE(player.Idle());
    EXPECT_GE(ExpectTheRecordingsSound(Picture(215)), 7000u);
    CComPtr<TNX::IOpenDataStream3> open;
    ASSERT_EQ(player.audio->QueryInterface(&open), S_OK);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(open->GetStream(0, &unknown.p), S_OK);
    CComPtr<TNX::IOpenReplayStream> replay;
    ASSERT_EQ(unknown->QueryInterface(&replay), S_OK);
    CComPtr<TNX::IOpenStreamItems> items;
    LONG flags = 0, count = -1;
    ULONGLONG transaction = 0;
    EXPECT_EQ(replay->Next(8, &items.p, &flags, &transaction), S_OK) << "the end, not nothing yet";
    ASSERT_TRUE(items);
    items->get_Count(&count);
    EXPECT_EQ(count, 0);
}

// Each seek is served by a replay of its own: one that has played to the end once no longer
// tells the end (GStreamer says BYE once a session), so a seek into the last group again would
// wait for a group that never completes, and the sound would stop short of the end.
TEST_F(RtspPlay, TheSoundEndsWithTheTrackAgainAfterASeekBack)
{
    ListenToTheSound();
    for (int round : {1, 2}) {
        sound.Clear();
        player.Seek(Picture(215));
        ASSERT_TRUE(player.Idle()) << round;
        ASSERT_EQ(player.controller->Play(100), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return HeardToTheEnd(); }, 30))
            << "round " << round << ": " << sound.SamplesFrom(0);
        player.controller->Play(0);
        ASSERT_TRUE(player.Idle());
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_GE(ExpectTheRecordingsSound(Picture(215)), 7000u);
    }
}

TEST_F(RtspPlay, AServerThatGoesAwayLeavesTheDeviceLostWithoutAHang)
{
    CComPtr<StreamSink> sink;
    sink.Attach(new StreamSink);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(player.video, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IDataStreamEvents>(), &cookie),
              S_OK);
    player.Seek(Picture(10));
    ASSERT_EQ(player.controller->Play(100), S_OK);
    ASSERT_TRUE(player.consumer.WaitForFrames(10, 20000));
    // The proxy's state and the data stream's event come on their own threads' turns.
    EXPECT_TRUE(LosesTheServer(*sink)) << sink->last.load();
    // The engine still answers: a seek is settled (nothing to show) and the controller idles.
    player.Seek(Picture(100));
    EXPECT_TRUE(player.Idle());
    AtlUnadvise(player.video, vt::uuidof<TNX::_IDataStreamEvents>(), cookie);
}

// A read before the recording (the engine's first, at time 0) is answered at once with the
// recording's start, not by a replay that fails after its wait: that failure was taken for a lost
// connection, and once taken, the real loss that follows went unreported.
TEST_F(RtspPlay, APlayFromBeforeTheStartShowsTheStartAndALaterLossIsStillReported)
{
    CComPtr<StreamSink> sink;
    sink.Attach(new StreamSink);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(player.video, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IDataStreamEvents>(), &cookie),
              S_OK);
    // Nothing shown yet: the engine reads from time 0.
    ASSERT_EQ(player.controller->Play(100), S_OK);
    // Well within the replay's group wait (about 9 s) that a seek before the start failed after.
    ASSERT_TRUE(player.consumer.WaitForFrames(1, 5000));
    EXPECT_EQ(NumberOf(player.consumer.Frames().front().md5), 0);
    player.controller->Play(0);
    ASSERT_TRUE(player.Idle());
    TNX::ConnectResultEnum state{};
    device.proxy->get_ConnectionState(&state);
    EXPECT_NE(state, TNX::creConnectionLost);
    EXPECT_EQ(sink->last.load(), -1) << "no connection state was told";
    player.Seek(Picture(10));
    ASSERT_EQ(player.controller->Play(100), S_OK);
    ASSERT_TRUE(player.consumer.WaitForFrames(10, 20000));
    EXPECT_TRUE(LosesTheServer(*sink)) << sink->last.load();
    player.controller->Play(0);
    EXPECT_TRUE(player.Idle());
    AtlUnadvise(player.video, vt::uuidof<TNX::_IDataStreamEvents>(), cookie);
}

// The replay plug-in tells the source that opened its stream of the connection's states on the
// thread that opened it, as that thread handles its messages (not on a thread of its own).
TEST_F(RtspPlay, ThePlugInsConnectionStatesComeOnTheThreadThatOpenedItsStream)
{
    std::mutex lock;
    std::vector<std::pair<TNX::ConnectResultEnum, std::thread::id>> states;
    const auto seen = [&](TNX::ConnectResultEnum state) {
        std::lock_guard g(lock);
        for (const auto& s : states)
            if (s.first == state)
                return true;
        return false;
    };
    TNX::Kelta::ReplaySource source;
    source.onConnectionState = [&](TNX::ConnectResultEnum state) {
        std::lock_guard g(lock);
        states.emplace_back(state, std::this_thread::get_id());
    };
    CComPtr<TNX::IKeltaDeviceProxy> proxy;
    const QString address = TNX::Kelta::DeviceAddressOf(QString::fromStdString(server.address(kStartSeconds)));
    ASSERT_EQ(TNX::Kelta::CreateDeviceProxy(address, true, &proxy.p), S_OK);
    // The media session is a key to the plug-in, which holds it: any counted object serves.
    CComPtr<TNX::IKeltaDeviceProxy> session;
    ASSERT_EQ(TNX::Kelta::CreateDeviceProxy(address, true, &session.p), S_OK);
    ASSERT_EQ(source.open(proxy, TNX::mteVideo, 1, session), S_OK);
    std::vector<TNX::Kelta::ReplayItem> items;
    ASSERT_TRUE(SUCCEEDED(source.seek(Picture(10), 10000, &items)));
    server.kill();
    EXPECT_TRUE(PumpUntil([&] { return seen(TNX::creConnectionFailure); }, 30));
    source.close();
    std::lock_guard g(lock);
    ASSERT_FALSE(states.empty());
    for (const auto& [state, thread] : states)
        EXPECT_EQ(thread, std::this_thread::get_id()) << "state " << state;
}

TEST(RecorderAddress, FormsOfTheAddressAndWhatIsRefused)
{
    using TNX::Kelta::DeviceAddressOf;
    EXPECT_EQ(DeviceAddressOf(QStringLiteral("rtsp://u:p@10.0.0.1:8554/replay#start=5")),
              QStringLiteral("rtsp://u:p@10.0.0.1:8554/replay#start=5"));
    EXPECT_EQ(DeviceAddressOf(QStringLiteral("10.0.0.1:8554")), QStringLiteral("10.0.0.1:8554"));
    EXPECT_EQ(DeviceAddressOf(QStringLiteral("rtsp://10.0.0.1/replay:ipw=secret")),
              QStringLiteral("rtsp://10.0.0.1/replay"));
    for (const QString& bad : {QStringLiteral(""), QStringLiteral("rtsp://"), QStringLiteral("rtsp://:554/x"),
                               QStringLiteral("http://host/x"), QStringLiteral("host/a b"),
                               QStringLiteral("rtsp://user@/x"), QStringLiteral("rtsp://h/x\r\nX: y")})
        EXPECT_TRUE(DeviceAddressOf(bad).isEmpty()) << bad.toStdString();
}

} // namespace
