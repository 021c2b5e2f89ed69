/*
 * Drives a KeltaPlaybackCursorMonitor wrapped around a scripted cursor and checks the lines it
 * traces, its error count and its mode. A test sets `scripted->next`, then calls through `cursor`;
 * the monitor passes the call to ScriptedCursor, which wraps the scripted items and returns the
 * scripted result. The log is captured into `traces`, so a check there sees what earlier calls in
 * the same test left behind. SetUp builds this chain anew for each test, with the state folder set
 * before the monitor is created.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "halvik/replay/keltamediaitem.h"
#include "halvik/replay/monitor.h"
#include "ipdevice/mediaitems.h"
#include "replay_support.h"
#include "tarnix/results.h"

namespace {

using Kelta::KeltaPlaybackCursorMonitor;
using Kelta::MediaItem;

// A cursor whose moves answer what the test scripts.
class ScriptedCursor final : public vt::UnknownImpl<TNX::IOpenPlaybackCursor> {
public:
    // Fills the group for the next move and returns its result; while it is empty, a move answers
    // S_OK with an empty collection. It stays in place until replaced, so repeated moves get the
    // same script.
    std::function<HRESULT(std::vector<MediaItem*>&)> next;
    double first = 10, last = 100;

    HRESULT GetFirstTimeStamp(DATE* p) override
    {
        *p = Kelta::SecondsToDate(first);
        return S_OK;
    }
    HRESULT GetLastTimeStamp(DATE* p) override
    {
        *p = Kelta::SecondsToDate(last);
        return S_OK;
    }
    HRESULT MovePrevious(TNX::IOpenMediaItems** pp, LONG) override { return answer(pp); }
    HRESULT MoveTo(DATE, TNX::IOpenMediaItems** pp, LONG) override { return answer(pp); }
    HRESULT MoveNext(TNX::IOpenMediaItems** pp, LONG) override { return answer(pp); }
    HRESULT SetKeyItemsOnly(VARIANT_BOOL) override { return S_OK; }
    HRESULT SetFlags(LONG) override { return S_OK; }
    HRESULT GetMaxKeyItemDistance(LONG* p) override
    {
        *p = 60;
        return S_OK;
    }
    HRESULT GetMaxItemTimeDistance(LONG* p) override
    {
        *p = 2000;
        return S_OK;
    }

private:
    // The items are wrapped whatever the script returned, so an end-of-file result still comes
    // with a collection. A failure to wrap wins over the scripted result.
    HRESULT answer(TNX::IOpenMediaItems** pp)
    {
        std::vector<MediaItem*> items;
        const HRESULT hr = next ? next(items) : S_OK;
        const HRESULT wrapped = Kelta::WrapMediaItems(items, pp);
        return FAILED(wrapped) ? wrapped : hr;
    }
};

// A group of `n` items from `start`, 40 ms apart; `seed` makes the content.
std::function<HRESULT(std::vector<MediaItem*>&)> Group(double start, int n, std::uint8_t seed = 0, HRESULT hr = S_OK)
{
    // Captures by copy, because the function runs long after the arguments of Group are gone.
    return [=](std::vector<MediaItem*>& out) {
        for (int i = 0; i < n; ++i) {
            MediaItem* item = MediaItem::create(nullptr);
            // The first item has kind 1 and the others kind 2. The content shifts by one per item,
            // so Group(20.0, 5, 0) holds seeds 0 to 4 at 20.00 to 20.16 s, with no two contents
            // alike.
            item->frame = replaytest::MakeFrame(2, i == 0 ? 1 : 2, 200, static_cast<std::uint8_t>(seed + i));
            item->time = start + i * 0.04;
            out.push_back(item);
        }
        return hr;
    };
}

// Holds one monitored cursor per test, together with helpers that move it and read back its text.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The monitor's log file goes below the state folder: a fresh one per test.
        char folder[] = "/tmp/monitor_test_XXXXXX";
        // mkdtemp writes the final name into the array, so it has to be a writable buffer and not
        // a string literal.
        ASSERT_NE(mkdtemp(folder), nullptr);
        setenv("XDG_STATE_HOME", folder, 1);
        CComPtr<TNX::IOpenMediaItems> probe; // the SDK stand-in serves the collection class
        ASSERT_EQ(TNX::Kelta::CreateOpenMediaItems(&probe), S_OK);
        scripted = new ScriptedCursor;
        ASSERT_EQ(KeltaPlaybackCursorMonitor::Create(scripted, &cursor), S_OK);
        // Gives up the test's own reference. The tests go on using the raw pointer, which relies
        // on the monitor holding a reference of its own.
        scripted->Release();
        // A borrowed pointer to the object that `cursor` keeps alive. The downcast holds because
        // Create made this very class.
        monitor = static_cast<KeltaPlaybackCursorMonitor*>(cursor.p);
    }
    HRESULT moveTo(double seconds)
    {
        // The previous group must go first: CComPtr expects to be empty when its address is taken
        // for an out parameter.
        items.Release();
        return cursor->MoveTo(Kelta::SecondsToDate(seconds), &items, 3000);
    }
    HRESULT moveNext()
    {
        items.Release();
        return cursor->MoveNext(&items, 3000);
    }
    std::string value()
    {
        CComPtr<TNX::INameValuePair> pair;
        cursor->QueryInterface(&pair);
        BSTR text = nullptr;
        pair->get_Value(&text);
        const std::string out = vt::FromBstr(text).toStdString();
        // The caller owns the BSTR, so it is freed once its text has been copied.
        SysFreeString(text);
        return out;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // cursor goes while the capture is still in place, and `traces` outlives the sink that writes
    // to it.
    replaytest::Traces traces;
    replaytest::CaptureLog capture{&traces};
    ScriptedCursor* scripted = nullptr;
    CComPtr<TNX::IOpenPlaybackCursor> cursor;
    KeltaPlaybackCursorMonitor* monitor = nullptr;
    CComPtr<TNX::IOpenMediaItems> items;
};

TEST_F(MonitorTest, ACorrectReplayHasNoErrors)
{
    scripted->next = Group(20.0, 5, 0);
    EXPECT_EQ(moveTo(20.1), S_OK);
    // Starts 40 ms after the last item of the first group (20.16 s) and uses seeds 50 to 54, so
    // neither time nor content repeats.
    scripted->next = Group(20.2, 5, 50);
    EXPECT_EQ(moveNext(), S_OK);
    EXPECT_EQ(monitor->log().errors(), 0u);
    EXPECT_TRUE(traces.has("H264"));
    EXPECT_TRUE(traces.has("MoveNext response time"));
}

TEST_F(MonitorTest, AGroupThatDoesNotMoveOnIsAnError)
{
    scripted->next = Group(20.0, 5, 0);
    moveTo(20.1);
    // Same times as before but other content, so the error comes from the time alone.
    scripted->next = Group(20.0, 5, 100);
    moveNext();
    EXPECT_TRUE(traces.has("Error: Min timestamp"));
    EXPECT_GE(monitor->log().errors(), 1u);
}

TEST_F(MonitorTest, TheSameContentAtTwoTimesIsAnError)
{
    scripted->next = Group(20.0, 1, 7);
    moveTo(20.0);
    // Moves on by 40 ms with the same seed, so the bytes are identical and only the repeated
    // content can be reported.
    scripted->next = Group(20.04, 1, 7);
    moveNext();
    EXPECT_TRUE(traces.has("Error: Timestamp") && traces.has("of same media item"));
}

TEST_F(MonitorTest, EndOfFileWithoutItems)
{
    // The cursor reports times from 10 to 100 s, so an end of file at 50 s is unexpected.
    scripted->next = [](std::vector<MediaItem*>&) { return TNX::hrEndOfFileNotification; };
    EXPECT_EQ(moveTo(50), TNX::hrEndOfFileNotification);
    EXPECT_TRUE(traces.has("No items received (EOF)"));
    EXPECT_TRUE(traces.has("Error: Unexpected end of file notification"));
}

TEST_F(MonitorTest, FlagsChooseTheMode)
{
    cursor->SetFlags(7);
    EXPECT_TRUE(traces.has("Entering Fenwo compatibility mode"));
    EXPECT_EQ(monitor->mode(), KeltaPlaybackCursorMonitor::Compatibility);
    // No checks in compatibility mode.
    scripted->next = Group(20.0, 5);
    // The group covers 20.00 to 20.16 s, away from the 30 s asked for, and the error count still
    // stays 0.
    moveTo(30);
    EXPECT_EQ(monitor->log().errors(), 0u);
    cursor->SetFlags(1);
    EXPECT_TRUE(traces.has("Scratching mode is on"));
    EXPECT_TRUE(traces.has("SetFlags with argument 0x1 (_|_|_|_|MoveTo)"));
}

TEST_F(MonitorTest, WithoutACursorEveryCallFailsSilently)
{
    CComPtr<TNX::IOpenPlaybackCursor> bare;
    ASSERT_EQ(KeltaPlaybackCursorMonitor::Create(nullptr, &bare), S_OK);
    // Drops the lines traced during SetUp and Create, so that the check below sees only the two
    // failing calls.
    traces.clear();
    DATE d = 0;
    EXPECT_EQ(bare->GetFirstTimeStamp(&d), E_FAIL);
    EXPECT_EQ(bare->MoveNext(&items, 100), E_FAIL);
    EXPECT_FALSE(traces.has("GetFirstTimeStamp"));
}

TEST_F(MonitorTest, TheValueHoldsTheLatestCallsLines)
{
    ASSERT_TRUE(monitor->log().isOpen());
    LONG v = 0;
    cursor->GetMaxKeyItemDistance(&v);
    const std::string text = value();
    EXPECT_NE(text.find("Max key item distance: 60\n"), std::string::npos);
    EXPECT_EQ(text.find("MoveTo"), std::string::npos);
}

} // namespace
