// The view value object: defaults, tile counts, copying and comparing, and what it learns from
// the system model about its cameras' devices.
#include <gtest/gtest.h>

#include <map>

#include "view/tnxview.h"

namespace {

using namespace Qt::StringLiterals;

// The stream takes part in comparing cameras, so a test that leaves it out gets stream 0 and
// matches only ids with that stream.
CameraId Video(const char16_t* device, ULONG number, LONG stream = 0)
{
    return CameraId(device, number, CameraId::typeVideo, stream);
}

TEST(TNXView, ANewQuadViewHasFourEmptyTilesWithDefaults)
{
    CTNXView view(2);
    ASSERT_EQ(view.GetCameoCount(), 4);
    EXPECT_EQ(view.GetActiveCameo(), 1);
    EXPECT_EQ(view.GetAspectMode(), 0);
    for (int t = 1; t <= 4; ++t) {
        EXPECT_EQ(view.GetCamera(t), CameraId());
        EXPECT_EQ(view.GetCameoAspect(t), 12);
        EXPECT_EQ(view.GetDigitalZoom(t), (SDKDigitalZoom{0, 0, 1.0f}));
        EXPECT_EQ(view.GetPosition(t), -1);
        double p, q, r;
        view.GetDewarpedView(t, p, q, r);
        // Braces do not shield commas from a macro, so the expected literal stands in parentheses
        // to stay one argument.
        EXPECT_EQ(SDKDewarpedView({p, q, r}), (SDKDewarpedView{0, 0, 1.0}));
    }
    // Tiles beyond the layout keep values too.
    view.SetPosition(9, 4);
    EXPECT_EQ(view.GetPosition(9), 4);
}

TEST(TNXView, TileCountsIgnoreTheMirrorAndFlipBits)
{
    // 0x105, 0x205 and 0x305 lose their 0x300 bits and count as code 5, six tiles. 0x402 keeps its
    // 0x400 bit, matches no code and gives 0, as -1 does.
    const std::pair<int, int> cases[] = {
        {1, 1},   {15, 1},  {39, 2},  {18, 3},  {2, 4},   {5, 6},   {0x105, 6}, {0x205, 6}, {0x305, 6}, {0x402, 0},
        {6, 8},   {3, 9},   {9, 10},  {10, 12}, {7, 13},  {27, 14}, {34, 15},   {4, 16},    {43, 18},   {13, 20},
        {36, 24}, {19, 25}, {37, 28}, {20, 30}, {38, 32}, {49, 36}, {46, 40},   {51, 42},   {52, 54},   {47, 55},
        {53, 56}, {54, 70}, {55, 88}, {0, 0},   {35, 0},  {56, 0},  {-1, 0}};
    for (const auto& [code, tiles] : cases)
        EXPECT_EQ(CTNXView(code).GetCameoCount(), tiles) << code;
}

TEST(TNXView, AnActiveTileOutsideTheLayoutBecomesTheFirst)
{
    // A quad view has four tiles: 5 lies above the count and 0 is no tile, so both become 1, while
    // 4, the last tile, stays.
    const std::pair<int, int> cases[] = {{5, 1}, {0, 1}, {4, 4}, {3, 3}};
    for (const auto& [set, got] : cases) {
        CTNXView view(2);
        view.SetActiveCameo(set);
        EXPECT_EQ(view.GetActiveCameo(), got) << set;
    }
}

// The count starts at 0 and Release deletes nothing, so the object can live on a test's stack and
// refs shows exactly how many references are held on it.
struct CountedObject : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 0;
};

// Gives the values that views compare something other than their defaults, so that a value lost in
// copying shows up. The view needs at least two tiles: with layout 1, SetActiveCameo(2) would fall
// back to tile 1.
CTNXView& Fill(CTNXView& view, CountedObject* object)
{
    view.SetName(u"Hall"_s);
    view.SetCamera(2, Video(u"cam", 3, 1));
    view.SetAspectMode(1);
    view.SetCameoAspect(2, 16);
    view.SetDigitalZoom(1, {5, 6, 2.5f});
    view.SetPosition(3, 12);
    view.SetDewarpedView(4, 1, 2, 3);
    view.SetActiveCameo(2);
    view.SetIsMonitorWall(true);
    view.SetHighBandwidthMode(true);
    view.SetObject(object);
    return view;
}

TEST(TNXView, CopyingTakesEverythingButTheSyncFlag)
{
    // Declared outside the inner block so that it outlives the views; their destructors still call
    // Release on it, and the last check reads the count after that.
    CountedObject object;
    {
        CTNXView source(2);
        Fill(source, &object);
        source.SetSyncWithPlayer(true);
        // Starts with another layout than the source, so the views can only be equal if the copy
        // takes the layout as well.
        CTNXView copy(1);
        copy.CopyFrom(&source);
        EXPECT_TRUE(copy.IsEqual(&source));
        EXPECT_EQ(copy.GetLayout(), 2);
        EXPECT_TRUE(copy.GetIsMonitorWall());
        EXPECT_TRUE(copy.GetHighBandwidthMode());
        EXPECT_FALSE(copy.GetSyncWithPlayer());
        // One reference is held by the source and one by the copy.
        EXPECT_EQ(object.refs, 2u);
        IUnknown* got = copy.GetObject();
        EXPECT_EQ(got, &object);
        // GetObject added a reference for the caller. Without this Release the later counts would
        // be one too high.
        got->Release();

        // A view the player writes back into keeps its flag and takes no aspect mode.
        CTNXView synced(1);
        // The flag must be set before copying, because CopyFrom looks at the target's own flag.
        // The source has mode 1, yet the target ends with mode 0; the aspect code 16 of tile 2
        // still comes across.
        synced.SetSyncWithPlayer(true);
        synced.CopyFrom(&source);
        EXPECT_TRUE(synced.GetSyncWithPlayer());
        EXPECT_EQ(synced.GetAspectMode(), 0);
        EXPECT_EQ(synced.GetCameoAspect(2), 16);

        // Copying from itself or from null returns early. The layout stays 2 and the count stays
        // 3: source, copy and synced hold one reference each.
        synced.CopyFrom(&synced);
        synced.CopyFrom(nullptr);
        EXPECT_EQ(synced.GetLayout(), 2);
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 0u) << "every view releases its object";
}

TEST(TNXView, ViewsDifferByEveryComparedValueButNotByFlagsOrObject)
{
    // One row changes a single thing on a view that was filled like the base, and says whether the
    // two still count as equal.
    struct Case {
        const char* change;
        void (*apply)(CTNXView&);
        bool equal;
    };
    const Case cases[] = {
        {"nothing", [](CTNXView&) {}, true},
        {"high bandwidth", [](CTNXView& v) { v.SetHighBandwidthMode(false); }, true},
        {"monitor wall", [](CTNXView& v) { v.SetIsMonitorWall(false); }, true},
        {"sync", [](CTNXView& v) { v.SetSyncWithPlayer(true); }, true},
        {"object", [](CTNXView& v) { v.SetObject(nullptr); }, true},
        {"tile beyond the layout", [](CTNXView& v) { v.SetPosition(5, 1); }, true},
        {"zoom factor",
         [](CTNXView& v) {
             // 2.5000002f is the next float above 2.5, so this row fails if factors are ever
             // compared with a tolerance.
             v.SetDigitalZoom(1, {5, 6, 2.5000002f});
         },
         false},
        {"zoom x",
         [](CTNXView& v) {
             v.SetDigitalZoom(1, {4, 6, 2.5f});
         },
         false},
        {"name", [](CTNXView& v) { v.SetName(u"hall"_s); }, false},
        {"camera stream", [](CTNXView& v) { v.SetCamera(2, Video(u"cam", 3, 0)); }, false},
        {"camera data only",
         [](CTNXView& v) {
             // Same device, number, stream and type as in Fill. Only the data differs, and that is
             // no part of a camera's identity when compared.
             CameraId c = Video(u"cam", 3, 1);
             c.SetData(9);
             v.SetCamera(2, c);
         },
         true},
        {"aspect", [](CTNXView& v) { v.SetCameoAspect(2, 12); }, false},
        {"aspect mode", [](CTNXView& v) { v.SetAspectMode(0); }, false},
        {"position", [](CTNXView& v) { v.SetPosition(3, -1); }, false},
        {"dewarp", [](CTNXView& v) { v.SetDewarpedView(4, 1, 2, 3.0000001); }, false},
        {"active", [](CTNXView& v) { v.SetActiveCameo(1); }, false},
    };
    // Declared before the views, which are destroyed first and release it then.
    CountedObject object;
    CTNXView base(2);
    Fill(base, &object);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Built afresh for each row, so one row's change cannot leak into the next.
        CTNXView other(2);
        Fill(other, &object);
        c.apply(other);
        EXPECT_EQ(base.IsEqual(&other), c.equal);
        EXPECT_EQ(base.IsDifferent(&other), !c.equal);
    }
    EXPECT_FALSE(base.IsEqual(nullptr));
    CTNXView unit(1);
    // The name and layout already differ, so the answer is false before a tile is looked at.
    EXPECT_FALSE(unit.IsEqual(&base));
    // 1.0 and 1.0000001 are two factors.
    CTNXView one(1);
    CTNXView almost(1);
    almost.SetDigitalZoom(1, {0, 0, 1.0000001f});
    // The float nearest to 1.0000001 is one step above 1.0, so the expected side is false and the
    // views must differ.
    EXPECT_EQ(one.IsEqual(&almost), 1.0000001f == 1.0f);
}

TEST(TNXView, ReplacingADeviceMatchesItsTextExactly)
{
    CTNXView view(2);
    // Number 1 and stream 2 have to survive the move to the new device. The other two cameras
    // differ from the old text in one capital letter and in one extra character, so neither may
    // move.
    view.SetCamera(1, Video(u"http://cam", 1, 2));
    view.SetCamera(2, Video(u"http://Cam", 1));
    view.SetCamera(3, Video(u"http://cam2", 1));
    view.ReplaceDevice(u"http://cam"_s, u"quarm://cam"_s);
    EXPECT_EQ(view.GetCamera(1), Video(u"quarm://cam", 1, 2));
    EXPECT_EQ(view.GetCamera(2).DeviceText(), u"http://Cam"_s);
    EXPECT_EQ(view.GetCamera(3).DeviceText(), u"http://cam2"_s);
}

// The model as views see it: devices with a type and per-input aspects, connections, and the
// stored views of the current profile.
struct FakeSource : IViewDeviceSource {
    struct Device {
        int type;
        std::map<ULONG, int> aspects;
        ISDKDeviceProxy* connection;
    };
    bool GetDeviceAspect(const QString& device, ULONG number, int& typeCode, int& aspect) override
    {
        // Counted before the lookup, so a question about an unknown device counts too. The summary
        // test uses this to see where the walk stops.
        ++aspectQueries;
        const auto it = devices.find(device);
        if (it == devices.end())
            return false;
        typeCode = it->second.type;
        const auto a = it->second.aspects.find(number);
        // An input without an entry gets 12, as the interface promises for a device that keeps
        // none.
        aspect = a == it->second.aspects.end() ? 12 : a->second;
        return true;
    }
    ISDKDeviceProxy* GetDeviceConnection(const QString& device) override
    {
        const auto it = devices.find(device);
        return it == devices.end() ? nullptr : it->second.connection;
    }
    bool GetViewReplacementDevice(const ISDKView&, const QString& device, QString& replacement) override
    {
        ++profileQueries;
        if (!hasProfile)
            return false;
        const auto it = replacements.find(device);
        // An unlisted device still returns true with an empty text, which lets the view go on to
        // its next tile; only a missing profile returns false.
        replacement = it == replacements.end() ? QString() : it->second;
        return true;
    }
    std::map<QString, Device> devices;
    std::map<QString, QString> replacements;
    bool hasProfile = true;
    int aspectQueries = 0;
    int profileQueries = 0;
};

class ViewWithSource : public ::testing::Test {
protected:
    void SetUp() override { SetViewDeviceSource(&source); }
    // The installed pointer is global to the process. It has to be cleared before the fixture and
    // its source member go away, or a later view would follow a dangling pointer.
    void TearDown() override { SetViewDeviceSource(nullptr); }
    FakeSource source;
};

// Makes distinct non-null pointers, such as 16 for 1 and 32 for 2. They serve for comparing only
// and must not be dereferenced.
ISDKDeviceProxy* Proxy(std::uintptr_t n)
{
    return reinterpret_cast<ISDKDeviceProxy*>(n * 16);
}

TEST_F(ViewWithSource, TheAspectSummaryCountsKnownCamerasFromTheLastTile)
{
    // Type 5 is an ordinary device whose input 2 is 16 and whose other inputs fall back to 12.
    // Type 1538 lies in the recorder range, so its cameras add aspects but no count.
    source.devices[u"enc"_s] = {5, {{2, 16}}, nullptr};
    source.devices[u"rec"_s] = {1538, {}, nullptr};
    struct Case {
        std::vector<CameraId> tiles;
        SDKAspectSummary want;
        int queries;
    };
    // In the fifth row tile 3 has a device but no input and is skipped without a question; the
    // unknown device is asked about and adds nothing, which makes two queries.
    const Case cases[] = {
        {{}, {false, false, 0, 2}, 0},
        {{Video(u"enc", 1)}, {true, false, 1, 2}, 1},
        {{Video(u"rec", 1), Video(u"enc", 2)}, {true, true, 1, 2}, 2},
        {{Video(u"rec", 1), Video(u"rec", 2)}, {true, false, 0, 2}, 2},
        {{Video(u"enc", 0), Video(u"unknown", 1), CameraId(u"enc")}, {true, false, 1, 2}, 2},
        // Both aspects and an ordinary camera found: the walk stops.
        {{Video(u"enc", 1), Video(u"enc", 2), Video(u"enc", 3), Video(u"enc", 2)}, {true, true, 2, 2}, 2},
    };
    for (const Case& c : cases) {
        CTNXView view(2);
        for (std::size_t i = 0; i < c.tiles.size(); ++i)
            view.SetCamera(static_cast<int>(i) + 1, c.tiles[i]);
        source.aspectQueries = 0;
        // Starts with wrong values to show that the call resets the summary before filling it.
        SDKAspectSummary got{true, true, 9, 9};
        EXPECT_EQ(view.GetAspectSummary(got), 2);
        EXPECT_EQ(got.has4x3, c.want.has4x3);
        EXPECT_EQ(got.has16x9, c.want.has16x9);
        EXPECT_EQ(got.ordinaryCameras, c.want.ordinaryCameras);
        EXPECT_EQ(got.layout, 2);
        EXPECT_EQ(source.aspectQueries, c.queries);
    }
}

TEST_F(ViewWithSource, AConnectionIsFoundDirectlyOrThroughTheProfilesReplacementDevice)
{
    source.devices[u"direct"_s] = {5, {}, Proxy(1)};
    source.devices[u"idle"_s] = {5, {}, nullptr};
    source.devices[u"manager"_s] = {5, {}, Proxy(2)};
    // The model has no device called "behind"; it is reachable only through "manager".
    source.replacements[u"behind"_s] = u"manager"_s;

    CTNXView view(2);
    view.SetCamera(1, Video(u"behind", 1));
    view.SetCamera(2, Video(u"idle", 1));
    view.SetCamera(4, Video(u"direct", 1));
    // Tiles 1 and 2 give no connection, tile 4 does. The direct walk finishes before replacements
    // are tried, so no profile query is made.
    EXPECT_EQ(view.GetConnectedDevice(), Proxy(1)) << "a direct connection wins over any tile order";
    EXPECT_EQ(source.profileQueries, 0);

    view.SetCamera(4, CameraId());
    EXPECT_EQ(view.GetConnectedDevice(), Proxy(2));
    EXPECT_TRUE(view.HasConnectedDevice());

    source.hasProfile = false;
    source.profileQueries = 0;
    EXPECT_EQ(view.GetConnectedDevice(), nullptr);
    // Two tiles still hold valid cameras, so a count of 1 shows that the walk ended rather than
    // went on to the next tile.
    EXPECT_EQ(source.profileQueries, 1) << "without a profile the second walk stops at once";
    EXPECT_FALSE(view.HasConnectedDevice());

    // The view looks the source up on each call, so removing it affects a view that already
    // exists. The profile is switched back on so that only the missing source can explain the
    // result.
    SetViewDeviceSource(nullptr);
    source.hasProfile = true;
    EXPECT_FALSE(view.HasConnectedDevice());
    SDKAspectSummary summary;
    EXPECT_EQ(view.GetAspectSummary(summary), 2);
    EXPECT_EQ(summary.ordinaryCameras, 0);
}

} // namespace
