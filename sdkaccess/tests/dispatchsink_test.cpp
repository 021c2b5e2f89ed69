// Dispatch events of an SDK object reach the sink's owner in call order; the sink leaves the
// source when it goes, and events the owner does not know are refused.
#include <gtest/gtest.h>

#include "sdk_fakes.h"
#include "sdkaccess/dispatchsink.h"

using sdkfakes::EventSource;
using sdkfakes::kTestEvents;

namespace {

// The owner end of the sink: it keeps a copy of each accepted event, so a test can compare ids and
// arguments after the call has returned.
struct Recorder : IDispatchEventHandler {
    std::vector<std::pair<DISPID, std::vector<CComVariant>>> seen;
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override
    {
        // Id 99 plays the event the owner does not know. It returns before the push, so a refused
        // event leaves no trace in seen.
        if (id == 99)
            return DISP_E_MEMBERNOTFOUND;
        seen.emplace_back(id, args);
        return S_OK;
    }
};

TEST(DispatchSink, HandsEventsToItsOwnerWithArgumentsInCallOrder)
{
    CComPtr<EventSource> source;
    // Attach adopts the creation reference without adding one, so the CComPtr's release is the one
    // that ends the source.
    source.Attach(new EventSource);
    Recorder owner;
    CDispatchSink sink(&owner, kTestEvents);
    ASSERT_EQ(sink.Advise(static_cast<IConnectionPointContainer*>(source.p)), S_OK);
    EXPECT_TRUE(sink.IsAdvised());

    // IDispatch carries arguments last first. Finding 7 at index 0 and "u" at index 1 shows that
    // the sink restored the call order.
    EXPECT_EQ(vt::FireDispatchEvent(source->point, 3, {CComVariant(LONG{7}), CComVariant(QStringLiteral("u"))}), S_OK);
    ASSERT_EQ(owner.seen.size(), 1u);
    EXPECT_EQ(owner.seen[0].first, 3);
    EXPECT_EQ(DispatchArgLong(owner.seen[0].second, 0), 7);
    EXPECT_EQ(vt::FromBstr(owner.seen[0].second.at(1).bstrVal), QStringLiteral("u"));
    // Only indexes 0 and 1 exist, so asking for index 5 yields the fallback -4.
    EXPECT_EQ(DispatchArgLong(owner.seen[0].second, 5, -4), -4);

    EXPECT_EQ(vt::FireDispatchEvent(source->point, 99, {}), DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchSink, LeavesTheSourceOnUnadviseAndWhenDestroyed)
{
    CComPtr<EventSource> source;
    source.Attach(new EventSource);
    Recorder owner;
    {
        CDispatchSink sink(&owner, kTestEvents);
        ASSERT_EQ(sink.Advise(static_cast<IConnectionPointContainer*>(source.p)), S_OK);
        EXPECT_EQ(source->point.SinkCount(), 1u);
        EXPECT_EQ(sink.Unadvise(), S_OK);
        EXPECT_EQ(source->point.SinkCount(), 0u);
        // Leaving a second time is no error: S_FALSE says there was nothing to leave.
        EXPECT_EQ(sink.Unadvise(), S_FALSE);
        // Advised again so that the end of the block, and not Unadvise, has a connection to drop.
        ASSERT_EQ(sink.Advise(static_cast<IConnectionPointContainer*>(source.p)), S_OK);
    }
    EXPECT_EQ(source->point.SinkCount(), 0u);
    vt::FireDispatchEvent(source->point, 1, {});
    EXPECT_TRUE(owner.seen.empty());
}

TEST(DispatchSink, AFailedAdviseKeepsTheSourceButIsNotAdvised)
{
    CComPtr<EventSource> source;
    source.Attach(new EventSource);
    Recorder owner;
    CDispatchSink sink(&owner, vt::uuidof<IDispatch>()); // no point for this id
    EXPECT_FALSE(SUCCEEDED(sink.Advise(static_cast<IConnectionPointContainer*>(source.p))));
    EXPECT_FALSE(sink.IsAdvised());
    EXPECT_NE(sink.Source(), nullptr);
}

} // namespace
