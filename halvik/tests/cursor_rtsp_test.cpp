// The playback cursor against GStreamer's RTSP server, with the cursor monitor around it: a seek
// and the moves after it return whole groups that decode to the recording's pictures in order,
// and the monitor, whose checks are independent of the cursor's code, reports no error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "halvik/replay/datastream.h"
#include "halvik/replay/fenwocursor.h"
#include "halvik/replay/keltamediaitem.h"
#include "halvik/replay/monitor.h"
#include "halvik/replay/streamcursor.h"
#include "ipdevice/mediaitems.h"
#include "replay_support.h"
#include "testsupport/rtspserver.h"

namespace {

using Kelta::DataStream;

constexpr double kStart = 850000000; // recording time of the track's start, seconds since 2000

class CursorAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = testsupport::RtspServerMissing(); !why.empty())
            GTEST_SKIP() << why;
        char folder[] = "/tmp/cursor_rtsp_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        setenv("XDG_STATE_HOME", folder, 1);
        CComPtr<TNX::IOpenMediaItems> probe; // the SDK stand-in serves the collection class
        ASSERT_EQ(TNX::Kelta::CreateOpenMediaItems(&probe), S_OK);
        recording = testsupport::SharedRecording();
        ASSERT_FALSE(recording.empty());
        ASSERT_NE(server.start(recording), 0);
        Kelta::FenwoPlaybackCursor::Install();
        stream = DataStream::obtain(server.address(kStart), false, 1, 0xFFFF, Kelta::spTcp, nullptr);
        stream->connect();
        ASSERT_EQ(stream->connectionState(), Kelta::creInitialized);
        auto* own = new Kelta::PipelineCursor(stream, nullptr, 1, Kelta::kVideo);
        ASSERT_EQ(Kelta::KeltaPlaybackCursorMonitor::Create(own, &cursor), S_OK);
        own->Release();
        monitor = static_cast<Kelta::KeltaPlaybackCursorMonitor*>(cursor.p);
    }
    void TearDown() override
    {
        cursor.Release();
        if (stream)
            stream->releaseByUser();
        EXPECT_EQ(DataStream::alive(), 0u);
    }
    // Appends the items' bytes to `out`; their times to `times`.
    void collect(TNX::IOpenMediaItems* items, std::ofstream& out, std::vector<double>& times)
    {
        LONG n = 0;
        items->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            CComPtr<TNX::IOpenMediaItem> item;
            items->get_Item(i, &item);
            LONG size = 0;
            BYTE* p = nullptr;
            DATE when = 0;
            item->GetDataBufferSize(&size);
            item->GetDataBufferPtr(&p);
            item->GetTimestamp(&when);
            times.push_back(Kelta::DateToSeconds(when));
            for (auto* b = reinterpret_cast<TNX::MediaItemMemoryBlock*>(p); b && size > 0; b = b->next) {
                const LONG take = std::min(size, b->used);
                out.write(reinterpret_cast<const char*>(b->data), take);
                size -= take;
            }
        }
    }

    std::filesystem::path recording;
    testsupport::RtspTestServer server;
    DataStream* stream = nullptr;
    CComPtr<TNX::IOpenPlaybackCursor> cursor;
    Kelta::KeltaPlaybackCursorMonitor* monitor = nullptr;
};

TEST_F(CursorAgainstServer, GroupsAfterASeekDecodeToTheRecordingsPicturesInOrder)
{
    DATE first = 0, last = 0;
    ASSERT_EQ(cursor->GetFirstTimeStamp(&first), S_OK);
    ASSERT_EQ(cursor->GetLastTimeStamp(&last), S_OK);
    EXPECT_NEAR(Kelta::DateToSeconds(first), kStart, 0.001);
    EXPECT_NEAR(Kelta::DateToSeconds(last), kStart + 5, 0.001);
    ASSERT_EQ(cursor->SetFlags(3), S_OK); // MoveTo | MoveNext: forward replay

    const auto h264 = recording.parent_path() / "cursor.h264";
    std::ofstream out(h264, std::ios::binary);
    std::vector<double> times;
    CComPtr<TNX::IOpenMediaItems> items;
    // Inside the third second's group: it starts with that second's key frame.
    const HRESULT seek = cursor->MoveTo(Kelta::SecondsToDate(kStart + 2.5), &items, 10000);
    ASSERT_TRUE(seek == S_OK) << std::hex << seek;
    ASSERT_TRUE(items);
    collect(items, out, times);
    EXPECT_NEAR(times.front(), kStart + 2.0, 0.02);
    for (int i = 0; i < 4; ++i) {
        items.Release();
        ASSERT_EQ(cursor->MoveNext(&items, 10000), S_OK);
        ASSERT_TRUE(items);
        collect(items, out, times);
    }
    out.close();
    ASSERT_EQ(times.size(), 125u); // five groups of 25 pictures
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 0.04, 0.002) << i;

    // The pictures are the recording's 50th to 174th.
    const auto all = testsupport::PictureMd5s(recording.string());
    const auto got = testsupport::PictureMd5s(h264.string());
    ASSERT_GE(all.size(), 175u);
    ASSERT_EQ(got.size(), 125u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], all[50 + i]) << i;
    EXPECT_EQ(monitor->log().errors(), 0u) << monitor->log().fileName();
}

} // namespace
