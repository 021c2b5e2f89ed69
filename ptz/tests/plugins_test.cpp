// Both plug-ins through their entry points, loaded by file name as the host loads them: the
// frames of every command, speed and address, byte for byte, and the answers to hostile calls.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "recorder.h"

namespace {

using ptztest::Bytes;
using ptztest::Frames;
using ptztest::Hex;
using ptztest::LoadedPlugin;
using ptztest::Recorder;

// Calls the plug-ins' entry points and compares results and frames with tables. HexFrames turns
// the texts of a step into the frames a Recorder should have collected, and RunSteps plays a row
// on one context, so a movement, mode or address set in one step shapes the frames of later ones.
// The two golden suites cover one plug-in's protocol each. BothPlugins runs the same checks on
// both: announcements, parameter changes, null arguments and a host without callbacks.
Frames HexFrames(std::initializer_list<const char*> texts)
{
    Frames out;
    for (const char* t : texts)
        out.push_back(Hex(t));
    return out;
}

// One call and what it must give. For kMove a, b and c are pan, tilt and zoom; for kExecute a is
// the command and b its value; for kEvent only `value` is used, as the new address.
struct Step {
    enum Kind { kMove, kExecute, kEvent } kind;
    int a = 0;
    int b = 0;
    int c = 0;
    const char* value = nullptr;
    int result = 0;
    Frames frames;
};

// Expects the result 0. Leaving out the frames states that the call must send nothing.
Step Move(int pan, int tilt, int zoom, std::initializer_list<const char*> frames = {})
{
    return {Step::kMove, pan, tilt, zoom, nullptr, 0, HexFrames(frames)};
}

Step Exec(unsigned int command, int value, int result, std::initializer_list<const char*> frames = {})
{
    // The command is kept in an int: UINT_MAX is stored as -1, and RunSteps casts it back to
    // UINT_MAX.
    return {Step::kExecute, static_cast<int>(command), value, 0, nullptr, result, HexFrames(frames)};
}

// An address change sends no frame by itself. The recorder of RunSteps answers reports with 0, so
// a row with an address outside 1 to 127 would have to expect 0 here.
Step Address(const char* value, int result)
{
    return {Step::kEvent, 0, 0, 0, value, result, {}};
}

struct GoldenCase {
    const char* label;
    // Null hands the plug-in no document, and its address is then 1.
    const char* document;
    std::vector<Step> steps;
};

void PrintTo(const GoldenCase& c, std::ostream* os)
{
    *os << c.label;
}

void RunSteps(const std::string& library, const GoldenCase& c)
{
    Recorder r(LoadedPlugin(library), c.document);
    // A fatal assertion leaves only the function it stands in; the tests do nothing after
    // RunSteps, so that is enough.
    ASSERT_NE(r.context, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // The checks below are the same lines for every step, so a failure needs the index to be
        // placed.
        SCOPED_TRACE("step " + std::to_string(i));
        int result = 0;
        switch (s.kind) {
        case Step::kMove:
            result = r.Move(s.a, s.b, s.c);
            break;
        case Step::kExecute:
            result = r.Execute(static_cast<unsigned int>(s.a), s.b);
            break;
        case Step::kEvent:
            result = r.Event("address", s.value);
            break;
        }
        EXPECT_EQ(result, s.result);
        // Take empties the recorder, so frames are charged to the step that sent them. They are
        // compared send by send: two frames joined in one send would fail.
        EXPECT_EQ(r.Take(), s.frames);
    }
}

// The speed dome: FF group address command [data] check.
const GoldenCase kSperloCases[] = {
    {"NothingMovesNothingIsSent", nullptr, {Move(0, 0, 0)}},
    {"ZoomWideAndTele", nullptr, {Move(0, 0, -1, {"FF 40 01 31 70"}), Move(0, 0, INT_MAX, {"FF 40 01 32 73"})}},
    {"ZoomStopOnceAfterAMovement",
     nullptr,
     {Move(0, 0, 5, {"FF 40 01 32 73"}), Move(0, 0, 5, {"FF 40 01 32 73"}), Move(0, 0, 0, {"FF 40 01 30 71"}),
      Move(0, 0, 0)}},
    {"PanSpeedOne", nullptr, {Move(-2000, 0, 0, {"FF 40 01 15 54"}), Move(1999, 0, 0, {"FF 40 01 16 57"})}},
    {"PanSpeedAtLeastOne", nullptr, {Move(1, 0, 0, {"FF 40 01 16 57"}), Move(-1, 0, 0, {"FF 40 01 15 54"})}},
    {"PanSpeedTwoAndThree",
     nullptr,
     {Move(4000, 0, 0, {"FF 40 01 1A 5B"}), Move(-5999, 0, 0, {"FF 40 01 19 58"}), Move(6000, 0, 0, {"FF 40 01 1E 5F"}),
      Move(-6000, 0, 0, {"FF 40 01 1D 5C"})}},
    // Faster requests keep the top speed and stay pan frames (0x1E, not 0x52 or 0x12).
    {"PanSpeedBounded",
     nullptr,
     {Move(40000, 0, 0, {"FF 40 01 1E 5F"}), Move(128000, 0, 0, {"FF 40 01 1E 5F"}),
      Move(INT_MAX, 0, 0, {"FF 40 01 1E 5F"}), Move(INT_MIN, 0, 0, {"FF 40 01 1D 5C"})}},
    {"PanStopOnceAfterAMovement",
     nullptr,
     {Move(5000, 0, 0, {"FF 40 01 1A 5B"}), Move(0, 0, 0, {"FF 40 01 10 51"}), Move(0, 0, 0)}},
    {"TiltSpeeds",
     nullptr,
     {Move(0, 1300, 0, {"FF 40 01 26 67"}), Move(0, -1, 0, {"FF 40 01 25 64"}), Move(0, 2600, 0, {"FF 40 01 2A 6B"}),
      Move(0, -4000, 0, {"FF 40 01 2D 6C"})}},
    // Tilt 10000 is speed 8 by the factor: bounded to 3, a tilt frame (0x2E, not 0x22).
    {"TiltSpeedBounded", nullptr, {Move(0, 10000, 0, {"FF 40 01 2E 6F"}), Move(0, INT_MIN, 0, {"FF 40 01 2D 6C"})}},
    {"TiltStopOnceAfterAMovement",
     nullptr,
     {Move(0, 3000, 0, {"FF 40 01 2A 6B"}), Move(0, 0, 0, {"FF 40 01 20 61"}), Move(0, 0, 0)}},
    {"ZoomThenPanThenTilt",
     nullptr,
     {Move(2000, -1300, 1, {"FF 40 01 32 73", "FF 40 01 16 57", "FF 40 01 25 64"}),
      Move(0, 0, 0, {"FF 40 01 30 71", "FF 40 01 10 51", "FF 40 01 20 61"})}},
    {"Focus",
     nullptr,
     {Exec(19, 0, 0, {"FF 40 01 40 01"}), Exec(19, -3, 0, {"FF 40 01 42 03"}), Exec(19, 3, 0, {"FF 40 01 41 00"})}},
    {"Iris",
     nullptr,
     {Exec(20, 0, 0, {"FF 40 01 50 11"}), Exec(20, INT_MIN, 0, {"FF 40 01 52 13"}),
      Exec(20, INT_MAX, 0, {"FF 40 01 51 10"})}},
    {"AutoModeOnResentAfterAZoomStop",
     nullptr,
     {Exec(33, 0, 0, {"FF 60 01 D0 FA 00 4B"}), Move(0, 0, 2, {"FF 40 01 32 73"}),
      Move(0, 0, 0, {"FF 40 01 30 71", "FF 60 01 D0 FA 00 4B"}), Move(0, 0, 0)}},
    {"AutoModeOffNotResent",
     nullptr,
     {Exec(33, 0, 0, {"FF 60 01 D0 FA 00 4B"}), Exec(32, 9, 0, {"FF 60 01 D0 FA 00 4B"}),
      Move(0, 0, -2, {"FF 40 01 31 70"}), Move(0, 0, 0, {"FF 40 01 30 71"})}},
    {"AutoFrameAfterPanAndTiltStops",
     nullptr,
     {Exec(33, 0, 0, {"FF 60 01 D0 FA 00 4B"}),
      Move(2000, 1300, 1, {"FF 40 01 32 73", "FF 40 01 16 57", "FF 40 01 26 67"}),
      Move(0, 0, 0, {"FF 40 01 30 71", "FF 40 01 10 51", "FF 40 01 20 61", "FF 60 01 D0 FA 00 4B"})}},
    {"Presets", nullptr, {Exec(102, 1, 0, {"FF 50 01 81 01 D1"}), Exec(103, 254, 0, {"FF 50 01 82 FE 2D"})}},
    {"PresetsOutOfRange", nullptr, {Exec(102, 0, -2), Exec(102, 255, -2), Exec(103, -1, -2), Exec(103, INT_MAX, -2)}},
    {"UnknownCommands", nullptr, {Exec(0, 0, -1), Exec(21, 1, -1), Exec(101, 1, -1), Exec(UINT_MAX, 1, -1)}},
    {"AddressFromTheDocument",
     "<parameters><parameter name='address'>17</parameter></parameters>",
     {Move(0, 0, 1, {"FF 40 11 32 63"})}},
    // The document's address is taken as read; the line carries its low 8 bits.
    {"DocumentAddressNotLimited",
     "<parameters><parameter name='address'>300</parameter></parameters>",
     {Move(0, 0, 1, {"FF 40 2C 32 5E"})}},
    {"AddressChanged",
     nullptr,
     {Address("127", 127), Move(-2000, 0, 0, {"FF 40 7F 15 2A"}), Address("5", 5),
      Move(0, 0, 1, {"FF 40 05 32 77", "FF 40 05 10 55"})}},
};

// The zoom camera: C5 5F command 00 address check.
const GoldenCase kOckraCases[] = {
    {"ZoomStopTwice", nullptr, {Move(0, 0, 0, {"C5 5F 0C 00 01 31", "C5 5F 0C 00 01 31"})}},
    {"ZoomStopEveryTime",
     nullptr,
     {Move(0, 0, 0, {"C5 5F 0C 00 01 31", "C5 5F 0C 00 01 31"}),
      Move(0, 0, 0, {"C5 5F 0C 00 01 31", "C5 5F 0C 00 01 31"})}},
    {"ZoomTeleAndWide",
     nullptr,
     {Move(0, 0, 5, {"C5 5F 7B 00 01 A0"}), Move(0, 0, -5, {"C5 5F 7F 00 01 A4"}),
      Move(0, 0, INT_MIN, {"C5 5F 7F 00 01 A4"}), Move(0, 0, INT_MAX, {"C5 5F 7B 00 01 A0"})}},
    {"PanAndTiltIgnored",
     nullptr,
     {Move(40000, -10000, 5, {"C5 5F 7B 00 01 A0"}),
      Move(INT_MIN, INT_MAX, 0, {"C5 5F 0C 00 01 31", "C5 5F 0C 00 01 31"})}},
    {"CommandsIgnored", nullptr, {Exec(102, 1, 0), Exec(103, 300, 0), Exec(33, 0, 0), Exec(UINT_MAX, -1, 0)}},
    {"AddressFromTheDocument",
     "<parameters>\n<parameter name=\"address\">44</parameter>\n</parameters>",
     {Move(0, 0, -1, {"C5 5F 7F 00 2C CF"})}},
    {"AddressChanged", nullptr, {Address("127", 127), Move(0, 0, 1, {"C5 5F 7B 00 7F 1E"})}},
};

// The command byte of a movement is 10 for pan or 20 for tilt, plus four times the speed, plus 1
// for the negative or 2 for the positive direction. Pan 4000 is speed 2, so 10 + 08 + 02 = 1A;
// 5999 is still 2 and 6000 is 3. Speeds are held between 1 and 3, so pan 1 gives 16 and INT_MAX
// 1E.
class SperloGolden : public ::testing::TestWithParam<GoldenCase> {};
// The last byte is the XOR of all after FF: 40 ^ 01 ^ 32 = 73. A stop goes out once, and only for
// an axis that was moving. Command 32 sends the same frame as 33 but ends its repetition after a
// zoom stop.
TEST_P(SperloGolden, SendsTheFrames)
{
    RunSteps(SPERLO_LIBRARY, GetParam());
}
// In the AddressChanged row a pan starts at 127 and the address then becomes 5: the pan stop goes
// to 05, since the note that the pan is running outlives the change.
INSTANTIATE_TEST_SUITE_P(Frames, SperloGolden, ::testing::ValuesIn(kSperloCases), ptztest::Label<GoldenCase>);

// The last byte is the low byte of the sum of the others: C5 + 5F + 7B + 00 + 01 = 1A0 in hex, so
// A0.
class OckraGolden : public ::testing::TestWithParam<GoldenCase> {};
// Zoom 0 sends its stop twice on every call, whether or not a zoom came before. Pan, tilt and
// commands send nothing, yet the commands answer 0, even an unknown one.
TEST_P(OckraGolden, SendsTheFrames)
{
    RunSteps(OCKRA_LIBRARY, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Frames, OckraGolden, ::testing::ValuesIn(kOckraCases), ptztest::Label<GoldenCase>);

// What both plug-ins share: the constant data shape, parameter changes, hostile arguments.
struct PluginCase {
    const char* label;
    const char* library;
    const char* model;
    // Compared as whole text, so the order of elements and the kind of quotes count. The host
    // takes its serial settings from this text.
    const char* capabilities;
    const char* zoomFrame; // zoom 1 at address 7
};

const PluginCase kPlugins[] = {
    {"Sperlo", SPERLO_LIBRARY, "Darvo KLR36 / TMQ 318 / TMQ 118",
     "<caps><presetRange>1-254</presetRange><supports ptz='1' focus='auto' iris='manual'/><parameter "
     "name='address'>1</parameter><interface><type>RS485</type><settings>9600,8E1</settings></"
     "interface><timerInterval>1000</timerInterval></caps>",
     "FF 40 07 32 75"},
    {"Ockra", OCKRA_LIBRARY, "Krevo TQ-RLM35",
     "<caps><presetRange>0-0</presetRange><supports ptz='1'/><parameter "
     "name='address'>1</parameter><interface><type>RS485</type><settings>9600,8N1</settings></interface></caps>",
     "C5 5F 7B 00 07 A6"},
};

void PrintTo(const PluginCase& c, std::ostream* os)
{
    *os << c.label;
}

class BothPlugins : public ::testing::TestWithParam<PluginCase> {
protected:
    const ptzhost::Plugin& Plugin() const { return LoadedPlugin(GetParam().library); }
    // The address in force, read from the frame of a zoom movement.
    static int AddressOnTheLine(Recorder& r)
    {
        // Drops the frames of earlier calls, so that front() below belongs to this movement.
        r.Take();
        r.Move(0, 0, 1);
        const Frames f = r.Take();
        // The zoom frame comes first even when stops follow it. Sperlo has the address in its
        // third byte, Ockra in its fifth; -1 stands for no frame and equals no address. The
        // std::string makes this a comparison of text and not of pointers.
        return f.empty() ? -1 : f.front()[GetParam().library == std::string(SPERLO_LIBRARY) ? 2 : 4];
    }
    // 7 is neither the default nor one of the limits 1 and 127, and no row below sets it, so
    // reading 7 means that the address was left alone. The root element is needed, as an element
    // at the very start is not read.
    static constexpr const char* kAtSeven = "<parameters><parameter name='address'>7</parameter></parameters>";
};

TEST_P(BothPlugins, AnnounceTheirModelAndCapabilities)
{
    const char* const* models = Plugin().getModelList();
    ASSERT_NE(models, nullptr);
    ASSERT_NE(models[0], nullptr);
    EXPECT_STREQ(models[0], GetParam().model);
    // A null pointer ends the list, so each plug-in must name exactly one model.
    EXPECT_EQ(models[1], nullptr);
    EXPECT_STREQ(Plugin().getCapabilities(), GetParam().capabilities);
    EXPECT_EQ(Plugin().getIcon(), nullptr);
}

TEST_P(BothPlugins, FramesCarryTheDocumentsAddress)
{
    Recorder r(Plugin(), kAtSeven);
    r.Move(0, 0, 1);
    EXPECT_EQ(r.Take(), Frames{Hex(GetParam().zoomFrame)});
}

struct EventCase {
    const char* name;
    const char* value;
    int result; // with a host whose setParameter answers 42
    const char* reported; // the value reported back, or null for none
    int address; // in force afterwards (it was 7)
};

// A limited address is reported back and the result is the host's answer: 200 becomes 127 and
// gives 42. In range the result is the address, as 9 for " 9z". For other names nothing changes
// and the result follows text order: "addres" and "Address" sort before "address" and give -1,
// "addressx" and "zoom" sort after it and give 1.
TEST_P(BothPlugins, ParameterChanges)
{
    const EventCase cases[] = {
        {"address", "200", 42, "127", 127},
        {"address", "0", 42, "1", 1},
        {"address", "17", 17, nullptr, 17},
        {"address", "-5", 42, "1", 1},
        {"address", "x", 42, "1", 1},
        {"address", " 9z", 9, nullptr, 9},
        {"address", "127", 127, nullptr, 127},
        {"address", "1", 1, nullptr, 1},
        {"address", "99999999999999", 42, "127", 127},
        {"addres", "5", -1, nullptr, 7},
        {"addressx", "5", 1, nullptr, 7},
        {"Address", "5", -1, nullptr, 7},
        {"", "5", -1, nullptr, 7},
        {"zoom", "5", 1, nullptr, 7},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // A new context for each row, so each starts at 7 with nothing reported.
        Recorder r(Plugin(), kAtSeven, 42);
        EXPECT_EQ(r.Event(c.name, c.value), c.result);
        if (c.reported != nullptr)
            EXPECT_EQ(r.reported, (std::vector<std::pair<std::string, std::string>>{{"address", c.reported}}));
        else
            EXPECT_TRUE(r.reported.empty());
        // Read from a frame, so a change that was answered but not applied would show.
        EXPECT_EQ(AddressOnTheLine(r), c.address);
    }
}

TEST_P(BothPlugins, NullArgumentsAreRefusedWithoutChange)
{
    const ptzhost::Plugin& p = Plugin();
    EXPECT_EQ(p.movePtz(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(p.execute(nullptr, 102, 1), -1);
    EXPECT_EQ(p.handleEvent(nullptr, "address", "5"), -1);
    // Gives no result to check; the call only has to return.
    p.release(nullptr);

    // This host answers 42, so the -1 results below cannot come from its callback.
    Recorder r(p, kAtSeven, 42);
    EXPECT_EQ(r.Event(nullptr, "5"), -1);
    EXPECT_EQ(r.Event("address", nullptr), -1);
    EXPECT_EQ(r.Event(nullptr, nullptr), -1);
    EXPECT_TRUE(r.reported.empty());
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(AddressOnTheLine(r), 7);
}

TEST_P(BothPlugins, HostWithoutCallbacksIsServed)
{
    // No user data, no document and neither callback; a context must come back all the same.
    void* context = Plugin().init(nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // Pan and tilt here would send frames on Sperlo; with no one to send them to, the result is
    // still 0.
    EXPECT_EQ(Plugin().movePtz(context, 100, 100, 0), 0);
    // With no callback to ask, the result is the limited address itself, not a host's answer.
    EXPECT_EQ(Plugin().handleEvent(context, "address", "500"), 127);
    EXPECT_EQ(Plugin().handleEvent(context, "address", "12"), 12);
    // No Recorder owns this context, so the test releases it.
    Plugin().release(context);
}

INSTANTIATE_TEST_SUITE_P(Plugins, BothPlugins, ::testing::ValuesIn(kPlugins), ptztest::Label<PluginCase>);

} // namespace
