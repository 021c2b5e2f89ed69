#include "playback_support.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

using namespace PlaybackTest;

namespace {

constexpr int kFrames = 30;
constexpr int kGop = 8;

class Controller : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_units = EncodeClip(kFrames, kGop);
        s_reference = ReferenceDigests(s_units);
    }
    void SetUp() override
    {
        ASSERT_EQ(s_units.size(), static_cast<std::size_t>(kFrames)) << "libx264 through libavcodec is needed";
        ASSERT_EQ(s_reference.size(), static_cast<std::size_t>(kFrames));
    }
    static Ticks FrameTime(int i) { return kStart + i * kFrame; }
    // DATE carries about a microsecond at these times.
    static bool Near(Ticks a, Ticks b) { return std::llabs(a - b) <= 10; }
    static std::vector<std::string> Digests(const TNX::HeadlessConsumer& c)
    {
        std::vector<std::string> out;
        for (const auto& f : c.Frames())
            out.push_back(f.md5);
        return out;
    }
    static int IndexOf(const std::string& md5)
    {
        const auto it = std::find(s_reference.begin(), s_reference.end(), md5);
        return it == s_reference.end() ? -1 : static_cast<int>(it - s_reference.begin());
    }
    int Shown(Rig& rig)
    {
        const auto frames = rig.consumer.Frames();
        return frames.empty() ? -1 : IndexOf(frames.back().md5);
    }

    static std::vector<CodedUnit> s_units;
    static std::vector<std::string> s_reference;
};
std::vector<CodedUnit> Controller::s_units;
std::vector<std::string> Controller::s_reference;

// Records the pictures it is handed; once armed, holds the engine thread in the next picture (not
// recorded) until released, so that the commands given meanwhile reach the engine together.
class HoldingConsumer final : public TNX::IFrameConsumer {
public:
    void OnVideoFrame(const AVFrame* frame, DATE time) override
    {
        std::unique_lock lock(m_mutex);
        if (m_armed) {
            m_armed = false;
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_holding; });
            return;
        }
        lock.unlock();
        shown.OnVideoFrame(frame, time);
    }
    void Arm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    bool WaitHolding(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_holding; });
    }
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_changed.notify_all();
    }
    TNX::HeadlessConsumer shown;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
};

TEST_F(Controller, ForwardPlayShowsEveryPictureOfTheDecodeInOrder)
{
    Rig rig(s_units);
    rig.engine->SetUnpaced(true);
    rig.Seek(FrameTime(0));
    ASSERT_EQ(rig.controller->Play(100), S_OK);
    ASSERT_TRUE(rig.consumer.WaitForFrames(kFrames, 10000));
    ASSERT_TRUE(rig.Idle());
    EXPECT_EQ(Digests(rig.consumer), s_reference);
    EXPECT_TRUE(Near(rig.DisplayTicks(), FrameTime(kFrames - 1)));
}

// A stream with nothing ready yet (S_FALSE, no items) is asked again and plays on; an empty batch
// of S_OK is still the end of the track.
TEST_F(Controller, NothingReadyYetIsNotTheEnd)
{
    const struct {
        const char* name;
        bool notYet;
        int shown;
    } cases[] = {{"nothing ready yet", true, kFrames}, {"nothing more", false, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(s_units);
        // Each Next gives up to 8 units; the engine asks again before the first are decoded.
        rig.replay->emptyAnswers = {2, 3, 4};
        rig.replay->emptyAnswersNotYet = c.notYet;
        rig.engine->SetUnpaced(true);
        rig.Seek(FrameTime(0));
        ASSERT_EQ(rig.controller->Play(100), S_OK);
        // Wait for what must come, however slow the machine; after the end nothing follows.
        ASSERT_TRUE(rig.consumer.WaitForFrames(c.shown, 10000)) << Digests(rig.consumer).size();
        if (!c.notYet) {
            EXPECT_FALSE(rig.consumer.WaitForFrames(c.shown + 1, 500));
        }
        ASSERT_TRUE(rig.Idle());
        const auto shown = Digests(rig.consumer);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.shown));
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), s_reference.begin()));
    }
}

TEST_F(Controller, ReversePlayShowsThePicturesBackwards)
{
    Rig rig(s_units);
    rig.engine->SetUnpaced(true);
    rig.Seek(FrameTime(kFrames - 1));
    ASSERT_TRUE(rig.consumer.WaitForFrames(1, 10000));
    ASSERT_TRUE(rig.Idle());
    rig.consumer.Clear();
    ASSERT_EQ(rig.controller->Play(-100), S_OK);
    ASSERT_TRUE(rig.consumer.WaitForFrames(kFrames - 1, 10000));
    ASSERT_TRUE(rig.Idle());
    std::vector<std::string> expected(s_reference.rbegin() + 1, s_reference.rend());
    EXPECT_EQ(Digests(rig.consumer), expected);
    // Reverse play reads backwards: every move after the first told the stream a negative rate.
    const auto log = rig.replay->log();
    ASSERT_FALSE(log.rates.empty());
    EXPECT_LT(log.rates.back(), 0);
}

TEST_F(Controller, SeekingWhilePausedShowsThePictureAtThatTime)
{
    struct Case {
        Ticks at;
        int expected;
    };
    const Case cases[] = {
        {FrameTime(0), 0},
        {FrameTime(13), 13}, // inside the second GOV
        {FrameTime(16), 16}, // a GOV's key picture
        {FrameTime(20) + kFrame / 2, 20}, // between two pictures: the earlier one
        {FrameTime(kFrames - 1), kFrames - 1},
        {kStart - 10 * kFrame, 0}, // before the recording: its first picture
    };
    Rig rig(s_units);
    for (const Case& c : cases) {
        rig.consumer.Clear();
        rig.Seek(c.at);
        ASSERT_TRUE(rig.consumer.WaitForFrames(1, 10000)) << c.expected;
        ASSERT_TRUE(rig.Idle());
        EXPECT_EQ(Shown(rig), c.expected);
        EXPECT_EQ(rig.consumer.FrameCount(), 1u) << "a paused seek shows one picture";
        EXPECT_TRUE(Near(rig.DisplayTicks(), FrameTime(c.expected))) << c.expected;
    }
    // A time that is no time is refused and changes nothing.
    const Ticks before = rig.DisplayTicks();
    for (const DATE bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        CComPtr<TNX::ITime64> time;
        CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                         reinterpret_cast<void**>(&time.p));
        time->put_UTC(bad);
        EXPECT_EQ(rig.controller->Seek(time), E_INVALIDARG);
    }
    ASSERT_TRUE(rig.Idle());
    EXPECT_EQ(rig.DisplayTicks(), before);
}

TEST_F(Controller, APictureOfAnEarlierPositionDoesNotTakeTheDisplayTimeFromALaterSeek)
{
    // The second seek comes while the engine shows the first one's picture, as a drag along a
    // timeline sends seeks faster than a loaded machine decodes: from then on the display time
    // reads the second target until the second picture comes.
    struct SeekingConsumer : TNX::HeadlessConsumer {
        std::function<void()> onFirst;
        std::vector<DATE> seenBefore; // the display time as each picture arrives
        std::function<DATE()> display;
        void OnVideoFrame(const AVFrame* frame, DATE time) override
        {
            seenBefore.push_back(display());
            TNX::HeadlessConsumer::OnVideoFrame(frame, time);
            if (seenBefore.size() == 1 && onFirst)
                onFirst();
        }
    };
    SeekingConsumer consumer;
    Rig rig(s_units);
    rig.engine->DetachConsumer(rig.data);
    consumer.display = [&] { return rig.DisplayTime(); };
    consumer.onFirst = [&] { rig.Seek(FrameTime(20)); };
    rig.engine->AttachConsumer(rig.data, &consumer);
    rig.Seek(FrameTime(3));
    ASSERT_TRUE(consumer.WaitForFrames(2, 10000));
    ASSERT_TRUE(rig.Idle());
    rig.engine->DetachConsumer(rig.data);
    ASSERT_EQ(consumer.seenBefore.size(), 2u);
    EXPECT_TRUE(Near(TNX::Playback::TicksFromDate(consumer.seenBefore[1]), FrameTime(20)))
        << "read " << static_cast<double>(TNX::Playback::TicksFromDate(consumer.seenBefore[1]) - kStart) / kFrame
        << " frames in";
    EXPECT_EQ(IndexOf(consumer.Frames().back().md5), 20);
    EXPECT_TRUE(Near(rig.DisplayTicks(), FrameTime(20)));
}

TEST_F(Controller, PlayInTheOtherDirectionRightAfterASeekStartsAtTheSeekTime)
{
    // The play comes before the seek's picture is shown: the track turns round at the seek
    // time, not at the picture shown before it.
    struct Case {
        int shownBefore; // the picture on display, reached by playing in that direction
        LONG rateBefore;
        int elsewhere; // shown while the seek and the play are given
        int seekTo;
        LONG rate;
    };
    const Case cases[] = {{10, 0, 15, 20, -100}, {0, -100, 12, 5, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seekTo);
        HoldingConsumer holding; // outlives the rig, which lets it go
        Rig rig(s_units);
        rig.engine->SetUnpaced(true);
        if (c.rateBefore < 0) {
            rig.Seek(FrameTime(kFrames - 1));
            ASSERT_TRUE(rig.Idle());
            rig.controller->Play(c.rateBefore);
        } else {
            rig.Seek(FrameTime(c.shownBefore));
        }
        ASSERT_TRUE(rig.Idle());
        ASSERT_EQ(Shown(rig), c.shownBefore);
        // The engine, held in a picture of another position, takes the seek and the play up at
        // once: nothing of the seek is shown before the play (an engine left to run shows the
        // seek's pictures in the old direction first, as soon as it is given the seek).
        ASSERT_EQ(rig.engine->AttachConsumer(rig.data, &holding), S_OK);
        holding.Arm();
        rig.Seek(FrameTime(c.elsewhere));
        ASSERT_TRUE(holding.WaitHolding(10000));
        rig.Seek(FrameTime(c.seekTo));
        const HRESULT played = rig.controller->Play(c.rate);
        holding.Release();
        ASSERT_EQ(played, S_OK);
        const std::size_t count =
            c.rate < 0 ? static_cast<std::size_t>(c.seekTo + 1) : static_cast<std::size_t>(kFrames - c.seekTo);
        ASSERT_TRUE(holding.shown.WaitForFrames(count, 10000));
        ASSERT_TRUE(rig.Idle());
        std::vector<std::string> expected;
        if (c.rate < 0)
            expected.assign(s_reference.rend() - c.seekTo - 1, s_reference.rend());
        else
            expected.assign(s_reference.begin() + c.seekTo, s_reference.end());
        EXPECT_EQ(Digests(holding.shown), expected);
    }
}

TEST_F(Controller, StepsLandOnTheNeighbouringPictures)
{
    Rig rig(s_units);
    rig.Seek(FrameTime(kGop - 2));
    ASSERT_TRUE(rig.consumer.WaitForFrames(1, 10000));
    ASSERT_TRUE(rig.Idle());
    // Forward over a GOV boundary and back over it again, and past the first picture.
    const struct {
        LONG frames;
        int expected;
    } steps[] = {{1, kGop - 1}, {1, kGop}, {1, kGop + 1}, {-1, kGop}, {-1, kGop - 1}, {-1, kGop - 2}};
    for (const auto& s : steps) {
        const std::size_t before = rig.consumer.FrameCount();
        ASSERT_EQ(rig.controller->Step(rig.data, s.frames), S_OK);
        ASSERT_TRUE(rig.consumer.WaitForFrames(before + 1, 10000)) << s.expected;
        ASSERT_TRUE(rig.Idle());
        EXPECT_EQ(Shown(rig), s.expected);
        EXPECT_TRUE(Near(rig.DisplayTicks(), FrameTime(s.expected))) << s.expected;
    }
    rig.Seek(FrameTime(0));
    ASSERT_TRUE(rig.Idle());
    const std::size_t before = rig.consumer.FrameCount();
    ASSERT_EQ(rig.controller->Step(nullptr, -1), S_OK);
    ASSERT_TRUE(rig.Idle());
    EXPECT_EQ(Shown(rig), 0) << "no picture before the first: it stays";
    EXPECT_LE(rig.consumer.FrameCount(), before + 1);
}

TEST_F(Controller, KeyFrameModeOfTheStreamPlaysKeyPicturesOnly)
{
    Rig rig(s_units);
    rig.data->keyFrameMode = 1;
    rig.engine->SetUnpaced(true);
    rig.Seek(FrameTime(0));
    ASSERT_TRUE(rig.Idle());
    rig.consumer.Clear();
    ASSERT_EQ(rig.controller->Play(800), S_OK);
    ASSERT_TRUE(rig.consumer.WaitForFrames(3, 10000));
    ASSERT_TRUE(rig.Idle());
    // Pictures decoded before the switch may still be shown; from the first key picture on,
    // only key pictures come, every one of them.
    std::vector<std::string> shown = Digests(rig.consumer);
    const auto firstKey = std::find(shown.begin(), shown.end(), s_reference[kGop]);
    ASSERT_NE(firstKey, shown.end());
    std::vector<std::string> keys;
    for (int i = kGop; i < kFrames; i += kGop)
        keys.push_back(s_reference[static_cast<std::size_t>(i)]);
    EXPECT_EQ(std::vector<std::string>(firstKey, shown.end()), keys);
    for (auto it = shown.begin(); it != firstKey; ++it)
        EXPECT_LT(IndexOf(*it), kGop);
    bool keyOnly = false;
    rig.engine->GetStatistics(nullptr, nullptr, &keyOnly);
    EXPECT_TRUE(keyOnly);
}

TEST_F(Controller, EventsReportTheTimeShownAndTheRateOnTheCreatingThread)
{
    Rig rig(s_units);
    struct Sink : vt::UnknownImpl<IDispatch> {
        std::vector<std::pair<DISPID, CComVariant>> seen;
        DWORD thread = 0;
        HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
        HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
        {
            thread = GetCurrentThreadId();
            CComVariant v;
            if (p && p->cArgs == 1)
                v = p->rgvarg[0];
            seen.emplace_back(id, v);
            return S_OK;
        }
        HRESULT QueryInterface(REFIID riid, void** ppv) override
        {
            if (riid == vt::uuidof<TNX::_IPlaybackControllerEvents>()) {
                AddRef();
                *ppv = static_cast<IDispatch*>(this);
                return S_OK;
            }
            return vt::UnknownImpl<IDispatch>::QueryInterface(riid, ppv);
        }
    };
    CComPtr<Sink> sink;
    sink.Attach(new Sink);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(rig.controller, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IPlaybackControllerEvents>(),
                        &cookie),
              S_OK);
    rig.Seek(FrameTime(5));
    rig.controller->Play(-400);
    rig.controller->Play(0);
    ASSERT_TRUE(rig.Idle());
    auto timeSeen = [&] {
        for (auto& [id, v] : sink->seen) {
            if (id != TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime || v.vt != VT_UNKNOWN || !v.punkVal)
                continue;
            CComPtr<TNX::ITime64> t;
            v.punkVal->QueryInterface(&t);
            DATE d = 0;
            if (t && SUCCEEDED(t->get_UTC(&d)) && d == rig.DisplayTime())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(PumpUntil(timeSeen));
    std::vector<LONG> rates;
    for (auto& [id, v] : sink->seen)
        if (id == TNX::_IPlaybackControllerEvents::Dispid::PlaybackSpeed)
            rates.push_back(v.lVal);
    EXPECT_EQ(rates, (std::vector<LONG>{-400, 0}));
    EXPECT_EQ(sink->thread, GetCurrentThreadId());
    AtlUnadvise(rig.controller, vt::uuidof<TNX::_IPlaybackControllerEvents>(), cookie);
}

TEST_F(Controller, ASessionTakenOutOfTheListStopsItsStreams)
{
    Rig rig(s_units);
    rig.Seek(FrameTime(3));
    ASSERT_TRUE(rig.Idle());
    EXPECT_EQ(rig.replay->log().starts, 1);
    CComPtr<TNX::IMediaSessions> sessions;
    rig.controller->get_MediaSessions(&sessions.p);
    ASSERT_EQ(sessions->Remove(rig.session), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return rig.replay->log().stops == 1; }));
    const std::size_t shown = rig.consumer.FrameCount();
    rig.Seek(FrameTime(9));
    ASSERT_TRUE(rig.Idle());
    EXPECT_EQ(rig.consumer.FrameCount(), shown);
}

// The controller's thread ends before it takes the work that retires a removed session's
// streams: they are stopped and let go as the thread ends, not left running for good.
TEST_F(Controller, StreamsRetiredToAThreadThatEndsAreStoppedAndReleased)
{
    CComPtr<FakeReplayStream> replay;
    std::thread owner([&] {
        HoldingConsumer holding; // outlives the rig, which lets it go
        Rig rig(s_units);
        replay = rig.replay;
        rig.Seek(FrameTime(3));
        ASSERT_TRUE(rig.Idle());
        // The engine is held in a picture while this thread hands it the shorter list, so that
        // the streams it retires are posted after this thread stopped retrieving its messages.
        ASSERT_EQ(rig.engine->AttachConsumer(rig.data, &holding), S_OK);
        holding.Arm();
        rig.Seek(FrameTime(5));
        ASSERT_TRUE(holding.WaitHolding(10000));
        CComPtr<TNX::IMediaSessions> sessions;
        rig.controller->get_MediaSessions(&sessions.p);
        const HRESULT removed = sessions->Remove(rig.session);
        PumpPending(); // the controller hands its engine the shorter list
        holding.Release();
        ASSERT_EQ(removed, S_OK);
        ASSERT_TRUE(rig.Idle()); // the engine has handed the streams back to this thread
        EXPECT_EQ(rig.replay->log().stops, 0);
    });
    owner.join();
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->log().stops, 1);
    replay.p->AddRef();
    EXPECT_EQ(replay.p->Release(), 1u) << "the retired stream is still held";
}

TEST_F(Controller, PlayingAtNormalSpeedFollowsTheClock)
{
    // Not a timing test: it checks that paced play shows pictures in order without the clock
    // running ahead of what was shown.
    Rig rig(s_units);
    rig.Seek(FrameTime(0));
    ASSERT_TRUE(rig.Idle());
    ASSERT_EQ(rig.controller->Play(400), S_OK);
    ASSERT_TRUE(rig.consumer.WaitForFrames(6, 10000));
    rig.controller->Play(0);
    ASSERT_TRUE(rig.Idle());
    const auto frames = rig.consumer.Frames();
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_LT(IndexOf(frames[i - 1].md5), IndexOf(frames[i].md5));
    EXPECT_EQ(rig.DisplayTime(), frames.back().time);
}

// Who presents: the thread that hands the consumer its pictures.
class PresentingThread final : public TNX::IFrameConsumer {
public:
    void OnVideoFrame(const AVFrame*, DATE) override
    {
        std::lock_guard lock(m_mutex);
        m_tid = ::gettid();
        m_changed.notify_all();
    }
    pid_t Wait(int ms)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_tid != 0; });
        return m_tid;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_tid = 0;
};

// The scheduling policy and nice value of each thread of the process, from /proc.
std::map<pid_t, std::pair<int, int>> ThreadPolicies()
{
    std::map<pid_t, std::pair<int, int>> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        // Fields from the state (field 3) on: nice is field 19, policy field 41.
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (f.size() > 38)
            out[static_cast<pid_t>(std::stoi(task.path().filename().string()))] = {std::stoi(f[38]), std::stoi(f[16])};
    }
    return out;
}

// The engine thread keeps the clock in the real-time class; the decoding threads it starts must
// not inherit it (four tracks decoding there would starve the machine) and ask for the engine's
// nice value instead.
TEST_F(Controller, OnlyTheEngineThreadTakesTheRealTimeClass)
{
    bool allowed = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = ::sched_setscheduler(0, SCHED_RR, &param) == 0;
    }).join();
    if (!allowed)
        GTEST_SKIP() << "the process may not use the real-time class here";
    PresentingThread presenter;
    Rig rig(s_units);
    rig.engine->AttachConsumer(rig.data, &presenter);
    rig.Seek(FrameTime(3));
    const pid_t engine = presenter.Wait(10000);
    ASSERT_NE(engine, 0);
    ASSERT_TRUE(rig.Idle());
    const auto before = ThreadPolicies();
    std::vector<pid_t> realTime;
    int decoding = 0;
    for (const auto& [tid, policy] : before) {
        if (policy.first == SCHED_RR)
            realTime.push_back(tid);
        else if (policy.second == -5)
            ++decoding;
    }
    EXPECT_EQ(realTime, std::vector<pid_t>{engine});
    // The track's decoding thread and libavcodec's frame threads, which it starts.
    EXPECT_GE(decoding, 1);
    rig.engine->DetachConsumer(rig.data);
}

} // namespace
