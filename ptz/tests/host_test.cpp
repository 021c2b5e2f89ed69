// The host driving the plug-ins: the parameter document it makes, the parameters it keeps, and
// the frames it writes to a serial line that socat connects to a reader.
#include <gtest/gtest.h>

#include <termios.h>

#include "outside/ptz-host/camera.h"
#include "outside/ptz-host/serialline.h"
#include "ptypair.h"
#include "recorder.h"
#include "testsupport/files.h"

namespace {

using ptztest::Bytes;
using ptztest::Hex;
using ptztest::LoadedPlugin;

// Drives real plug-ins through ptzhost::Camera and the host program, and compares the bytes that
// come out with frames written in hex. The in-process tests collect frames through the sender
// given to Camera::Create; the end-to-end ones send them through a SerialLine or the spawned
// program into a PtyPair and read them at its other end. MakeCamera's sender holds a reference to
// `sent`, so that buffer must outlive the camera. On failure MakeCamera records the error and
// still returns null, so its callers assert on the pointer before using it.
std::unique_ptr<ptzhost::Camera> MakeCamera(const char* library, ptzhost::Parameters parameters, Bytes& sent)
{
    std::string error;
    auto camera = ptzhost::Camera::Create(
        LoadedPlugin(library), 3, std::move(parameters),
        [&sent](std::span<const std::uint8_t> frame) {
            sent.insert(sent.end(), frame.begin(), frame.end());
            return true;
        },
        error);
    EXPECT_NE(camera, nullptr) << error;
    return camera;
}

TEST(PtzHost, HandsItsStoredParametersToThePlugin)
{
    // Elements before and after the address: each is read, however the names sort.
    for (const auto& parameters : {ptzhost::Parameters{{"address", "10"}, {"zoomlimit", "4"}},
                                   ptzhost::Parameters{{"a", "1"}, {"address", "10"}, {"b", "2"}}}) {
        Bytes sent;
        auto camera = MakeCamera(SPERLO_LIBRARY, parameters, sent);
        ASSERT_NE(camera, nullptr);
        // Nothing else is moving, so just the zoom frame goes out. Address 10 is 0A, and the last
        // byte is the XOR of those after FF: 40 ^ 0A ^ 32 = 78.
        camera->Move(0, 0, 1);
        EXPECT_EQ(sent, Hex("FF 40 0A 32 78"));
    }
}

TEST(PtzHost, KeepsTheValueThePluginReportsBack)
{
    Bytes sent;
    auto camera = MakeCamera(OCKRA_LIBRARY, {}, sent);
    ASSERT_NE(camera, nullptr);
    // 300 is over the plug-in's limit, so it reports 127 through the host's callback and returns
    // that callback's answer, here 0. An address in range is itself the result, as with 12 below,
    // and is stored as given.
    EXPECT_EQ(camera->ChangeParameter("address", "300"), 0);
    EXPECT_EQ(camera->StoredParameters().at("address"), "127");
    EXPECT_EQ(camera->ChangeParameter("address", "12"), 12);
    EXPECT_EQ(camera->StoredParameters().at("address"), "12");
}

TEST(PtzHost, RefusesParametersItsDocumentCannotCarry)
{
    Bytes sent;
    auto camera = MakeCamera(SPERLO_LIBRARY, {{"address", "9"}}, sent);
    ASSERT_NE(camera, nullptr);
    // Each text is tried as a value and as a name. The last has 65 characters, one over the 64
    // that the element layout allows.
    for (const char* value :
         {"", "1'", "<3", "\"", "12345678901234567890123456789012345678901234567890123456789012345"}) {
        EXPECT_EQ(camera->ChangeParameter("address", value), PDDLL_BAD_ARGUMENT) << value;
        EXPECT_EQ(camera->ChangeParameter(value, "3"), PDDLL_BAD_ARGUMENT) << value;
    }
    EXPECT_EQ(camera->StoredParameters(), (ptzhost::Parameters{{"address", "9"}}));

    std::string error;
    // Parameters given at creation are checked as well: a value that would close its own element
    // early yields no camera and a message.
    EXPECT_EQ(ptzhost::Camera::Create(
                  LoadedPlugin(SPERLO_LIBRARY), 0, {{"address", "1</parameter>"}}, [](auto) { return true; }, error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(PtzHost, NotesALineThatFails)
{
    std::string error;
    auto camera = ptzhost::Camera::Create(
        LoadedPlugin(OCKRA_LIBRARY), 0, {}, [](auto) { return false; }, error);
    ASSERT_NE(camera, nullptr);
    // Creating the camera must not set the flag, so it is read once before the sender has returned
    // its first false.
    EXPECT_FALSE(camera->LineFailed());
    camera->Move(0, 0, 1);
    EXPECT_TRUE(camera->LineFailed());
}

TEST(PtzHost, LoadingReportsWhatIsMissing)
{
    std::string error;
    EXPECT_EQ(ptzhost::Plugin::Load("/nonexistent/libnothing.so", error), nullptr);
    EXPECT_FALSE(error.empty());
    // Emptied so that the check below sees the message of the second load and not that of the
    // first.
    error.clear();
    // A library without the entry points (the C library itself).
    EXPECT_EQ(ptzhost::Plugin::Load("libc.so.6", error), nullptr);
    EXPECT_NE(error.find("pddll_"), std::string::npos) << error;
}

// `drive` makes its calls in order on one camera, so movement, mode and address carry over from
// call to call. `expected` is the whole byte stream with its frames joined.
struct LineCase {
    const char* label;
    const char* library;
    ptzhost::Parameters parameters;
    std::function<void(ptzhost::Camera&)> drive;
    const char* expected;
    ptzhost::LineSettings settings; // as the plug-in announces them
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing case is printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.label;
}

const LineCase kLineCases[] = {
    {"Sperlo",
     SPERLO_LIBRARY,
     {{"address", "10"}},
     [](ptzhost::Camera& c) {
         c.Move(-2000, 0, 0);
         c.Execute(20, -1);
         c.Execute(33, 0);
         // The pan of the first call is still running, so this sends the zoom start (32) and then
         // the pan stop (10).
         c.Move(0, 0, 1);
         // Sends the zoom stop (30) and, since command 33 switched the mode on, the D0 FA frame
         // once more.
         c.Move(0, 0, 0);
         c.Execute(102, 17);
         c.Execute(102, 0); // out of range: nothing
         // Held to 127, so the next frame carries 7F: 40 ^ 7F ^ 26 = 19.
         c.ChangeParameter("address", "300");
         c.Move(0, 1300, 0);
     },
     "FF 40 0A 15 5F  FF 40 0A 52 18  FF 60 0A D0 FA 00 40  FF 40 0A 32 78  FF 40 0A 10 5A "
     "FF 40 0A 30 7A  FF 60 0A D0 FA 00 40  FF 50 0A 81 11 CA  FF 40 7F 26 19",
     {9600, 8, 'E', 1}},
    {"Ockra",
     OCKRA_LIBRARY,
     {{"address", "10"}},
     [](ptzhost::Camera& c) {
         c.Move(500, 0, 3);
         // One stop call gives two equal frames on this plug-in.
         c.Move(0, 0, 0);
         c.Execute(102, 1);
         c.ChangeParameter("address", "127");
         // The last byte is the low byte of a sum: C5 + 5F + 7F + 00 + 7F = 222 in hex, so 22.
         c.Move(0, 0, -3);
     },
     "C5 5F 7B 00 0A A9  C5 5F 0C 00 0A 3A  C5 5F 0C 00 0A 3A  C5 5F 7F 00 7F 22",
     {9600, 8, 'N', 1}},
};

class SerialLineEndToEnd : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLineEndToEnd, ReaderReceivesTheFramesInOrder)
{
    const LineCase& c = GetParam();
    // Declared before the line and the camera, so it is destroyed after both.
    ptztest::PtyPair pty(vt::testing::FreshFolder());
    ASSERT_TRUE(pty.Ready()) << "socat did not make the pair";

    const ptzhost::Plugin& plugin = LoadedPlugin(c.library);
    // The terminal is opened with what the plug-in announces, 9600,8E1 for Sperlo, and the table's
    // settings serve only for comparison.
    const auto settings = ptzhost::LineSettings::Parse(ptzhost::SettingsText(plugin.getCapabilities()).value());
    ASSERT_TRUE(settings.has_value());
    ptzhost::SerialLine line;
    std::string error;
    ASSERT_TRUE(line.Open(pty.hostEnd, *settings, error)) << error;
    EXPECT_EQ(*settings, c.settings);
    termios t{};
    ASSERT_EQ(tcgetattr(line.Descriptor(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);

    auto camera = ptzhost::Camera::Create(
        plugin, 1, c.parameters, [&line](std::span<const std::uint8_t> frame) { return line.Write(frame); }, error);
    ASSERT_NE(camera, nullptr) << error;
    c.drive(*camera);
    EXPECT_FALSE(camera->LineFailed());
    const Bytes expected = Hex(c.expected);
    // Receive waits up to ten seconds for the count and then 200 ms more, so a surplus frame fails
    // the comparison too.
    EXPECT_EQ(pty.Receive(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Plugins, SerialLineEndToEnd, ::testing::ValuesIn(kLineCases), ptztest::Label<LineCase>);

TEST(PtzHostProgram, DrivesACameraFromTheCommandLine)
{
    const auto folder = vt::testing::FreshFolder();
    ptztest::PtyPair pty(folder);
    ASSERT_TRUE(pty.Ready()) << "socat did not make the pair";
    // The commands run left to right on one camera. Address 17 is 11 in hex, command 7 is unknown
    // and sends nothing, and address 0 is raised to 1, so the final zoom stop goes to 01.
    const pid_t host = ptztest::Spawn({PTZHOST_PROGRAM,
                                       SPERLO_LIBRARY,
                                       pty.hostEnd,
                                       "--param",
                                       "address=17",
                                       "move",
                                       "0",
                                       "0",
                                       "1",
                                       "exec",
                                       "19",
                                       "-1",
                                       "exec",
                                       "7",
                                       "0",
                                       "set",
                                       "address",
                                       "0",
                                       "move",
                                       "0",
                                       "0",
                                       "0"},
                                      folder / "ptzhost.log");
    ASSERT_GT(host, 0);
    const Bytes expected = Hex("FF 40 11 32 63  FF 40 11 42 13  FF 40 01 30 71");
    EXPECT_EQ(pty.Receive(expected.size()), expected);
    EXPECT_EQ(ptztest::WaitExit(host, std::chrono::seconds(10)), 0);
    // Output and errors share this log, so equality also shows that nothing else was printed. The
    // -1 of the unknown command leaves the exit status at 0.
    EXPECT_EQ(vt::testing::ReadAll(folder / "ptzhost.log"), "move: 0\nexec: 0\nexec: -1\nset: 0\nmove: 0\n");
}

TEST(PtzHostProgram, RejectsALineThatIsNoTerminal)
{
    const auto folder = vt::testing::FreshFolder();
    // /dev/null can be opened but has no terminal settings, so the program must end with status 1.
    const pid_t host =
        ptztest::Spawn({PTZHOST_PROGRAM, OCKRA_LIBRARY, "/dev/null", "move", "0", "0", "1"}, folder / "ptzhost.log");
    ASSERT_GT(host, 0);
    EXPECT_EQ(ptztest::WaitExit(host, std::chrono::seconds(10)), 1);
    EXPECT_NE(vt::testing::ReadAll(folder / "ptzhost.log").find("not a terminal"), std::string::npos);
}

} // namespace
