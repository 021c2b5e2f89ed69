// The host's serial line: the settings text a plug-in announces, and the terminal set from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "outside/ptz-host/serialline.h"

namespace {

using ptzhost::LineSettings;

struct ParseCase {
    const char* text;
    std::optional<LineSettings> settings;
};

// The refused texts fail at different checks: "-9600" parses as a number but is not in the rate
// table, the trailing comma makes the text one character too long, and a leading comma leaves no
// digits for the rate.
const ParseCase kParseCases[] = {
    {"9600,8E1", LineSettings{9600, 8, 'E', 1}},
    {"9600,8N1", LineSettings{9600, 8, 'N', 1}},
    {"115200,7O2", LineSettings{115200, 7, 'O', 2}},
    {"1200,5N1", LineSettings{1200, 5, 'N', 1}},
    {"9600,8e1", std::nullopt},
    {"9600,9N1", std::nullopt},
    {"9600,4N1", std::nullopt},
    {"9600,8N3", std::nullopt},
    {"9601,8N1", std::nullopt},
    {"-9600,8N1", std::nullopt},
    {"9600 8N1", std::nullopt},
    {"9600,8N1,", std::nullopt},
    {",8N1", std::nullopt},
    {"", std::nullopt},
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class LineSettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LineSettingsParse, ReadsTheText)
{
    EXPECT_EQ(LineSettings::Parse(GetParam().text), GetParam().settings) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, LineSettingsParse, ::testing::ValuesIn(kParseCases));

TEST(SettingsText, IsTheFirstSettingsElement)
{
    // The nested element comes first in the text and wins; depth plays no part.
    EXPECT_EQ(ptzhost::SettingsText("<caps><interface><settings>9600,8E1</settings></interface>"
                                    "<settings>x</settings></caps>"),
              "9600,8E1");
    // An opening tag without its closing tag gives nothing rather than the rest of the document.
    EXPECT_EQ(ptzhost::SettingsText("<caps><settings>9600,8E1</caps>"), std::nullopt);
    EXPECT_EQ(ptzhost::SettingsText("<caps/>"), std::nullopt);
}

// GoogleTest allows only letters, digits and underscores in a test name, so "9600,8E1" becomes
// "9600_8E1".
std::string SettingsName(const ::testing::TestParamInfo<LineSettings>& info)
{
    std::string name = ToString(info.param);
    name[name.find(',')] = '_';
    return name;
}

// Test names are built from these values, so a duplicate entry would give two tests the same name.
// Together they cover the three parities and both stop bit counts.
const LineSettings kSettings[] = {{9600, 8, 'E', 1}, {9600, 8, 'N', 1}, {19200, 7, 'O', 2}, {115200, 6, 'N', 1}};

// Any rate but 9600 and 19200 maps to B115200, so a new rate in kSettings needs its own branch
// here.
speed_t SpeedCode(int baud)
{
    return baud == 9600 ? B9600 : baud == 19200 ? B19200 : B115200;
}

class RawTerminal : public ::testing::TestWithParam<LineSettings> {};

TEST_P(RawTerminal, CarriesTheSettings)
{
    const LineSettings s = GetParam();
    termios t{};
    // Whatever was set before: echo, translation, flow control, odd parity, two stop bits.
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS5 | PARENB | PARODD | CSTOPB | CRTSCTS;
    ASSERT_TRUE(ptzhost::SetRaw(t, s));
    EXPECT_EQ(cfgetospeed(&t), SpeedCode(s.baud));
    EXPECT_EQ(cfgetispeed(&t), SpeedCode(s.baud));
    const tcflag_t size = s.dataBits == 8 ? CS8 : s.dataBits == 7 ? CS7 : s.dataBits == 6 ? CS6 : CS5;
    EXPECT_EQ(t.c_cflag & CSIZE, size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, s.parity != 'N');
    // With parity off, PARODD must be gone too, although it was set above.
    EXPECT_EQ((t.c_cflag & PARODD) != 0, s.parity == 'O');
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, s.stopBits == 2);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, RawTerminal, ::testing::ValuesIn(kSettings), SettingsName);

TEST(RawTerminal, RefusesAnUnknownBaudRate)
{
    termios t{};
    // 9601 is missing from the rate table, so the call fails before it touches the terminal flags.
    EXPECT_FALSE(ptzhost::SetRaw(t, LineSettings{9601, 8, 'N', 1}));
}

// A pseudo-terminal's other end stands in for the serial device. It keeps the speed and the
// raw mode; data bits and parity mean nothing to it (Linux always reports CS8, no parity).
class PtyLine : public ::testing::TestWithParam<LineSettings> {
protected:
    // grantpt and unlockpt must come before the other end is opened, which the test body does
    // through SerialLine.
    void SetUp() override
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // ptsname returns a buffer that a later call may overwrite; the string keeps a copy.
        device_ = ptsname(master_);
    }
    void TearDown() override
    {
        // Still -1 when posix_openpt failed; TearDown runs even then.
        if (master_ >= 0)
            close(master_);
    }
    int master_ = -1;
    std::string device_;
};

TEST_P(PtyLine, PassesTheBytesUnchanged)
{
    const LineSettings s = GetParam();
    ptzhost::SerialLine line;
    std::string error;
    ASSERT_TRUE(line.Open(device_, s, error)) << error;
    termios t{};
    // Read back through the line's own descriptor, so this checks what the terminal took, not what
    // was asked for.
    ASSERT_EQ(tcgetattr(line.Descriptor(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), SpeedCode(s.baud));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, s.stopBits == 2);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    // A line feed, the flow-control characters, a carriage return and a NUL.
    const std::uint8_t frame[] = {0xFF, 0x0A, 0x11, 0x13, 0x0D, 0x00};
    ASSERT_TRUE(line.Write(frame));
    std::uint8_t got[sizeof frame] = {};
    std::size_t n = 0;
    // The bytes may arrive in parts. An error or end of file stops the test instead of looping.
    while (n < sizeof frame) {
        const ssize_t r = read(master_, got + n, sizeof frame - n);
        ASSERT_GT(r, 0);
        n += static_cast<std::size_t>(r);
    }
    // Were output translation still on, the line feed 0x0A would arrive as 0x0D 0x0A and shift
    // everything after it.
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + n), std::vector<std::uint8_t>(frame, frame + sizeof frame));
}

INSTANTIATE_TEST_SUITE_P(Settings, PtyLine, ::testing::ValuesIn(kSettings), SettingsName);

TEST(SerialLine, ReportsWhatCannotBeOpened)
{
    ptzhost::SerialLine line;
    std::string error;
    EXPECT_FALSE(line.Open("/nonexistent/tty", LineSettings{}, error));
    EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos);
    // This device opens but has no terminal attributes to read, so Open fails one step later than
    // above.
    EXPECT_FALSE(line.Open("/dev/null", LineSettings{}, error));
    EXPECT_NE(error.find("not a terminal"), std::string::npos);
    // Both failures came before the descriptor was stored, so Write refuses without a system call.
    EXPECT_FALSE(line.IsOpen());
    const std::uint8_t byte = 0;
    EXPECT_FALSE(line.Write({&byte, 1}));
}

} // namespace
