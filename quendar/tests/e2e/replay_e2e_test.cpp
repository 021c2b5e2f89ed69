// Replay of an archive made from a real H.264 clip: the video payloads delivered forward decode
// to exactly the frames of the clip, reverse replay delivers the same GOVs in reverse order, a
// position inside a gap gives the gap pair, and the text records arrive in time order.
#include "quendar/tests/replay_fixture.h"

#include <chrono>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "quendar/replay/mediasession.h"
#include "qztgen.h"

namespace replaytest {
namespace {

using connectortest::EventSink;
using connectortest::PumpPending;
using connectortest::PumpUntil;

bool Ffmpeg(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// The frame digests of a file's video, in order.
std::vector<QByteArray> FrameDigests(const QString& file, const QString& format = {})
{
    QStringList args;
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    args << QStringLiteral("-i") << file << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-f")
         << QStringLiteral("framemd5") << QStringLiteral("-");
    QByteArray text;
    std::vector<QByteArray> out;
    if (!Ffmpeg(args, &text))
        return out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            out.push_back(line.split(',').last().trimmed());
    return out;
}

class ReplayE2E : public ReplayTest {
protected:
    void SetUp() override
    {
        ReplayTest::SetUp();
        // 8 s at 25 pictures a second, a key picture every second (from the media fixture).
        clip = QStringLiteral(TARNIX_TEST_MEDIA "/replay.mp4");
        ASSERT_TRUE(QFileInfo::exists(clip)) << clip.toStdString();
    }
    void TearDown() override
    {
        ReplayTest::TearDown();
        textSink->Release();
    }

    // An archive of the clip; `gaps` leave GOVs out.
    void Make(std::vector<qztgen::Gap> gaps = {})
    {
        qztgen::Options o;
        o.input = clip.toStdString();
        o.output = dir.filePath(QStringLiteral("clip%1.qzt").arg(gaps.size())).toStdString();
        o.textEvery = 2;
        o.gaps = std::move(gaps);
        ASSERT_EQ(qztgen::Generate(o), 0);
        wrapper = Quendar::RefPtr<Quendar::CMediaFileReaderInternal>::Adopt(new Quendar::CMediaFileReaderInternal());
        ASSERT_EQ(wrapper->Open(QString::fromStdString(o.output), QString()), S_OK);
        ASSERT_EQ(Quendar::CreateMediaSession(1, controller, wrapper.get(), &session.p), S_OK);
        ASSERT_EQ(session->GetVideoStream(&video.p), S_OK);
        CComPtr<TNX::IOpenDataStream3> ds;
        ASSERT_EQ(video->QueryInterface(&ds.p), S_OK);
        CComPtr<IUnknown> unk;
        ASSERT_EQ(ds->GetStream(0, &unk.p), S_OK);
        ASSERT_EQ(unk->QueryInterface(&replay.p), S_OK);
        ASSERT_EQ(AtlAdvise(video, static_cast<IDispatch*>(textSink), vt::uuidof<TNX::_ITextEvents>(), &cookie), S_OK);
    }
    void Close()
    {
        vt::testing::PumpFor(std::chrono::milliseconds(100)); // texts posted by the last replay
        textSink->Clear();
        if (video) {
            AtlUnadvise(video, vt::uuidof<TNX::_ITextEvents>(), cookie);
            video->Stop(nullptr);
        }
        replay.Release();
        video.Release();
        session.Release();
    }

    // The video items from `time` to the end of the stream, the controller's time following
    // what was delivered (which lets the texts come due).
    std::vector<Seen> Play(DATE time, LONG rate, std::size_t limit = SIZE_MAX)
    {
        replay->put_PlaybackRate(rate);
        controller->FireSpeed(rate);
        replay->put_PlaybackTime(time);
        controller->displayTime = time;
        EXPECT_EQ(replay->MoveTo(3), S_OK);
        std::vector<Seen> all;
        for (int empty = 0; empty < 3 && all.size() < limit;) {
            CComPtr<TNX::IOpenStreamItems> batch;
            LONG flags = 0;
            ULONGLONG tid = 0;
            EXPECT_EQ(replay->Next(8, &batch.p, &flags, &tid), S_OK);
            const auto got = Read(batch);
            empty = got.empty() ? empty + 1 : 0;
            for (const Seen& s : got) {
                all.push_back(s);
                if (!std::isinf(s.time)) {
                    replay->put_PlaybackTime(s.time);
                    controller->FireTime(s.time);
                }
            }
        }
        return all;
    }

    QString clip;
    CComPtr<TNX::IMediaSession> session;
    CComPtr<TNX::IDataStream> video;
    CComPtr<TNX::IOpenReplayStream> replay;
    EventSink* textSink = new EventSink(vt::uuidof<TNX::_ITextEvents>());
    DWORD cookie = 0;
};

// The payloads of the media items, one run per GOV (a run begins at a key item).
std::vector<ByteVector> Govs(const std::vector<Seen>& items)
{
    std::vector<ByteVector> govs;
    for (const Seen& s : items) {
        if (s.coding != Quendar::Coding::kH264)
            continue;
        if (s.flags == 1 || govs.empty())
            govs.emplace_back();
        govs.back().insert(govs.back().end(), s.payload.begin(), s.payload.end());
    }
    return govs;
}

QString Write(const QTemporaryDir& dir, const QString& name, const std::vector<ByteVector>& govs)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    for (const ByteVector& g : govs)
        f.write(reinterpret_cast<const char*>(g.data()), static_cast<qint64>(g.size()));
    return f.fileName();
}

TEST_F(ReplayE2E, ForwardAndReverseReplayDeliverTheFramesOfTheClip)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    const auto source = FrameDigests(clip);
    ASSERT_EQ(source.size(), 200u);

    const auto forward = Play(Date(qztgen::Options{}.start), 100);
    const auto govs = Govs(forward);
    ASSERT_EQ(govs.size(), 8u);
    EXPECT_TRUE(IsGapBegin(forward[forward.size() - 2]));
    EXPECT_EQ(FrameDigests(Write(dir, QStringLiteral("forward.h264"), govs), QStringLiteral("h264")), source);

    // The texts: every second GOV of track 1 carries one, delivered as playback reaches it.
    ASSERT_TRUE(PumpUntil([&] { return textSink->Count() >= 4; }));
    vt::testing::PumpFor(std::chrono::milliseconds(300)); // whatever else was posted arrives meanwhile
    const auto texts = textSink->Events();
    ASSERT_EQ(texts.size(), 4u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(QString::fromUtf16(texts[i].args[1].bstrVal), QStringLiteral("Till 1: receipt %1").arg(2 * i));
        if (i) {
            EXPECT_GT(texts[i].args[0].date, texts[i - 1].args[0].date);
        }
    }

    // Reverse from the end: the same GOVs, last first, each decoding to its own frames.
    DATE last = 0;
    for (const Seen& s : forward)
        if (s.coding == Quendar::Coding::kH264)
            last = s.time;
    const auto reverse = Play(last, -100);
    auto back = Govs(reverse);
    ASSERT_EQ(back.size(), govs.size());
    std::vector<ByteVector> restored(back.rbegin(), back.rend());
    EXPECT_EQ(restored, govs);
    const auto reverseFrames = FrameDigests(Write(dir, QStringLiteral("reverse.h264"), back), QStringLiteral("h264"));
    std::vector<QByteArray> expected;
    for (int g = 7; g >= 0; --g)
        expected.insert(expected.end(), source.begin() + g * 25, source.begin() + (g + 1) * 25);
    EXPECT_EQ(reverseFrames, expected);
    EXPECT_TRUE(IsGapBegin(reverse.back()));
    Close();
}

TEST_F(ReplayE2E, APositionInsideAGapGivesTheGapPair)
{
    // The GOVs starting at 3 s and 4 s are left out.
    ASSERT_NO_FATAL_FAILURE(Make({{2.5, 2.0}}));
    const std::int64_t start = qztgen::Options{}.start;
    const auto items = Play(Date(start + 40'000'000), 100, 80);
    std::vector<std::pair<DATE, DATE>> gaps;
    DATE lastBefore = 0, firstAfter = 0;
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        if (IsGapBegin(items[i]) && IsGapEnd(items[i + 1]) && !std::isinf(items[i].time)) {
            gaps.push_back({items[i].time, items[i + 1].time});
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 2, items.size());
            lastBefore = items[i - 1].time;
            firstAfter = items[i + 2].time;
        }
    ASSERT_EQ(gaps.size(), 1u);
    // From one frame after the last unit before the gap (in decoding order) to the first frame
    // after it: the key frame of the GOV at 5 s.
    EXPECT_TRUE(Near(gaps[0].first, lastBefore + 0.04 / 86400.0));
    EXPECT_TRUE(Near(gaps[0].second, firstAfter));
    EXPECT_TRUE(Near(firstAfter, Date(start + 5 * 10'000'000)));
    EXPECT_LT(gaps[0].first, Date(start + 40'000'000));
    EXPECT_GT(gaps[0].second, Date(start + 40'000'000));
    Close();
}

} // namespace
} // namespace replaytest
