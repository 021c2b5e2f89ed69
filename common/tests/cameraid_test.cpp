/*
 * Pins down how CameraId compares, validates, copies and assigns, and how CObjectTracker registers
 * live objects, with CameraId as the example. Device text, number, type and stream decide equality
 * and order, in that sequence; the data value is carried along but never compared. That makes an
 * id usable as a map key whatever its data.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <vector>

#include "common/cameraid.h"

namespace {

CameraId Make(const char16_t* device, ULONG number, LONG type, LONG stream, LONG data = 0)
{
    CameraId id(QStringView(device), number, type, stream);
    id.SetData(data);
    return id;
}

// Both directions are listed, so a comparison that says "less" both ways, or neither way for
// unequal ids, is caught.
struct OrderCase {
    const char* what;
    CameraId a;
    CameraId b;
    bool equal;
    bool aLess; // a < b
    bool bLess; // b < a
};

TEST(CameraIdTest, EqualityAndOrderFollowTheFieldsButNeverTheData)
{
    // In the precedence rows a later field points the other way: number 1 with type 4 still comes
    // before number 2 with type 1. 0x80000000 sorts after 1 because numbers are unsigned; read as
    // signed it would be negative. U+10000 is stored as D800 DC00, and D800 is below E000, though
    // the code point is higher.
    const std::vector<OrderCase> cases = {
        {"data differs only", Make(u"dev", 1, 1, 0, 5), Make(u"dev", 1, 1, 0, 9), true, false, false},
        {"letter case", Make(u"A", 1, 1, 0), Make(u"a", 1, 1, 0), false, true, false},
        {"proper prefix", Make(u"ab", 1, 1, 0), Make(u"abc", 1, 1, 0), false, true, false},
        {"empty device first", Make(u"", 9, 9, 9), Make(u"a", 0, 0, 0), false, true, false},
        {"number unsigned", Make(u"d", 0x80000000u, 1, 0), Make(u"d", 1, 1, 0), false, false, true},
        {"number before type", Make(u"d", 1, 4, 0), Make(u"d", 2, 1, 0), false, true, false},
        {"type signed", Make(u"d", 1, -1, 0), Make(u"d", 1, 0, 0), false, true, false},
        {"type before stream", Make(u"d", 1, 1, 7), Make(u"d", 1, 2, 0), false, true, false},
        {"stream signed", Make(u"d", 1, 1, -1), Make(u"d", 1, 1, 0), false, true, false},
        {"device before number", Make(u"a", 9, 1, 0), Make(u"b", 1, 1, 0), false, true, false},
        // UTF-16 code units: a surrogate pair (U+10000) orders before U+E000.
        {"code units, not code points", Make(u"\U00010000", 1, 1, 0), Make(u"\uE000", 1, 1, 0), false, true, false},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a < c.b, c.aLess);
        EXPECT_EQ(c.b < c.a, c.bLess);
    }
}

TEST(CameraIdTest, AnObjectIsEqualToItselfAndNeverLess)
{
    const CameraId id = Make(u"dev", 3, 1, 2);
    EXPECT_TRUE(id == id);
    EXPECT_FALSE(id < id);
}

TEST(CameraIdTest, MapKeysIgnoreTheData)
{
    std::map<CameraId, int> m;
    m[Make(u"dev", 1, 1, 0, 1)] = 1;
    // Finds the entry made above and overwrites its value 1 with 2, so the map ends with two
    // entries, not three.
    m[Make(u"dev", 1, 1, 0, 2)] = 2; // the same key
    m[Make(u"Dev", 1, 1, 0)] = 3;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(Make(u"dev", 1, 1, 0)), 2);
    EXPECT_EQ(m.begin()->second, 3); // "D" < "d"
}

TEST(CameraIdTest, Validity)
{
    struct Case {
        CameraId id;
        bool valid;
    };
    // Number 0 makes a video id invalid but is fine for a device, track or source. An empty device
    // text is invalid even with a good number.
    const std::vector<Case> cases = {
        {CameraId(), false},
        {Make(u"dev", 0, CameraId::typeVideo, 0), false},
        {Make(u"dev", 1, CameraId::typeVideo, 0), true},
        {Make(u"", 1, CameraId::typeVideo, 0), false},
        {Make(u"dev", 0, CameraId::typeDevice, 0), true},
        {Make(u"dev", 0, CameraId::typeTrack, 0), true},
        {Make(u"dev", 0, CameraId::typeSource, 0), true},
        {CameraId(u"dev"), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].id.IsValid(), cases[i].valid);
    }
}

TEST(CameraIdTest, ConstructorsTakeTheirFields)
{
    const CameraId device(u"rtsp://cam");
    EXPECT_EQ(device.DeviceText(), u"rtsp://cam");
    EXPECT_EQ(device.GetType(), CameraId::typeDevice);
    EXPECT_EQ(device.GetNumber(), 0u);

    const CameraId source = Make(u"d", 4, 1, 2, 77);
    const CameraId copy(source);
    EXPECT_TRUE(copy == source);
    EXPECT_EQ(copy.GetData(), 77);

    // Takes everything from the source, data included, and replaces only the stream; the form with
    // a device text below replaces only the device.
    const CameraId otherStream(source, 9);
    EXPECT_EQ(otherStream.GetStream(), 9);
    EXPECT_EQ(otherStream.GetNumber(), 4u);
    EXPECT_EQ(otherStream.DeviceText(), u"d");
    EXPECT_EQ(otherStream.GetData(), 77);

    const CameraId otherDevice(source, u"e");
    EXPECT_EQ(otherDevice.DeviceText(), u"e");
    EXPECT_EQ(otherDevice.GetStream(), 2);
    EXPECT_EQ(otherDevice.GetType(), 1);
}

TEST(CameraIdTest, AssignmentKeepsTheTargetsDataAndCopyTakesTheSources)
{
    const CameraId source = Make(u"src", 2, 3, 4, 11);
    // Differs from the source in every field, so a field that assignment forgot would show up as
    // inequality.
    CameraId target = Make(u"tgt", 5, 1, 0, 22);
    target = source;
    EXPECT_TRUE(target == source);
    // Data stays with the object assigned to: 22 remains, although the source holds 11. Copy
    // construction, checked at the end, takes the 11.
    EXPECT_EQ(target.GetData(), 22);
    target = target; // self-assignment changes nothing
    EXPECT_EQ(target.DeviceText(), u"src");
    EXPECT_EQ(CameraId(source).GetData(), 11);
}

TEST(CameraIdTest, DeviceTextIsBorrowedAndTerminated)
{
    const CameraId id(u"abc");
    // Building a string from the bare pointer reads up to the terminator, so this fails if the
    // terminator is missing.
    EXPECT_EQ(std::u16string(id.GetDevice()), u"abc");
    // A default id also gives a readable, empty string and not a null pointer.
    EXPECT_EQ(CameraId().GetDevice()[0], u'\0');
}

TEST(ObjectTrackerTest, EveryLiveObjectIsRegisteredAndAReusedAddressGetsANewSerial)
{
    // Counts are compared with this starting value, because objects with static storage may
    // already be registered.
    const std::size_t before = CObjectTracker::LiveCount();
    // Raw storage lets two objects live at the same address one after the other, which ordinary
    // variables would not guarantee.
    alignas(CameraId) unsigned char storage[sizeof(CameraId)];
    auto* first = new (storage) CameraId(u"a");
    // The tracker registers the address of its own part of the object; finding it through the
    // CameraId pointer shows that both addresses are the same.
    const std::uint64_t serial1 = CObjectTracker::SerialOf(first);
    EXPECT_NE(serial1, 0u);
    EXPECT_EQ(CObjectTracker::LiveCount(), before + 1);
    {
        const CameraId temporary(*first); // copies register too
        EXPECT_GT(CObjectTracker::SerialOf(&temporary), serial1);
    }
    // Placement new needs the destructor called by hand; it removes the entry, so the address then
    // reads as 0.
    first->~CameraId();
    EXPECT_EQ(CObjectTracker::SerialOf(storage), 0u);
    auto* second = new (storage) CameraId(u"b");
    // Serials are not reused: if the first object got n, the temporary copy took n + 1 and this
    // one gets n + 2, even at the old address.
    EXPECT_GT(CObjectTracker::SerialOf(second), serial1);
    second->~CameraId();
    EXPECT_EQ(CObjectTracker::LiveCount(), before);
}

} // namespace
