#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelta/log.h"
#include "qenlib/log.h"
#include "qenlib/text.h"
#include "testsupport/files.h"

namespace {

struct Captured {
    std::string className, method, category, message;
    int level = 0;
};

struct CaptureSink : Kelta::ILogSink {
    std::vector<Captured>* out;
    explicit CaptureSink(std::vector<Captured>* o) : out(o) {}
    void LogMessage(const std::string& c, const std::string& m, const std::string& cat, int level,
                    const std::string& msg) override
    {
        out->push_back({c, m, cat, msg, level});
    }
};

struct ThrowingSink : Kelta::ILogSink {
    void LogMessage(const std::string&, const std::string&, const std::string&, int, const std::string&) override
    {
        throw std::bad_alloc();
    }
};

class ModuleLogTest : public ::testing::Test {
protected:
    std::vector<Captured> got;
    Kelta::QenLibLogCallback callback;
    void SetUp() override
    {
        Kelta::ModuleLog::release();
        Kelta::ModuleLog::setSinkFactory([this] { return std::make_unique<CaptureSink>(&got); });
        qenlib::setLogCallback(&callback);
    }
    void TearDown() override
    {
        qenlib::setLogCallback(nullptr);
        Kelta::ModuleLog::release();
        Kelta::ModuleLog::setSinkFactory(nullptr);
    }
};

std::vector<std::string> Lines(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

} // namespace

TEST_F(ModuleLogTest, MessagesAreCutTo255Characters)
{
    const std::string text(300, 'x');
    Kelta::ModuleLog::log({"Kelta::DataStream", "Start"}, Kelta::Kelta_Replay, 2, "%s", text.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, std::string(255, 'x'));
    EXPECT_EQ(got[0].category, "Kelta_Replay");
    EXPECT_EQ(got[0].level, 2);
    EXPECT_EQ(got[0].className, "Kelta::DataStream");
}

TEST_F(ModuleLogTest, LibraryLevelsMapIntoTheQenlibCategory)
{
    const struct {
        int qenlibLevel, level;
    } cases[] = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 3}, {-1, 3}};
    for (const auto& c : cases) {
        got.clear();
        qenlib::log(c.qenlibLevel, "qenlib::Settings", "n=%d", 5);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].level, c.level) << c.qenlibLevel;
        EXPECT_EQ(got[0].category, "Kelta_Qenlib");
        EXPECT_EQ(got[0].className, "Kelta::QenLibLogCallback");
        EXPECT_EQ(got[0].method, "log");
        EXPECT_EQ(got[0].message, "qenlib::Settings: n=5");
    }
}

TEST_F(ModuleLogTest, ShortFormAndSourceNames)
{
    Kelta::ModuleLog::logShort(
        {Kelta::TypeNameOf(typeid(Kelta::PrivateLogger)), Kelta::MethodNameOf("Kelta::PrivateLogger::open")}, "x");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].className, "Kelta::PrivateLogger");
    EXPECT_EQ(got[0].method, "open");
    EXPECT_EQ(got[0].category, "Kelta_Device");
    EXPECT_EQ(got[0].level, 1);
    EXPECT_EQ(Kelta::ClassNameOf("class Kelta::DataStream"), "Kelta::DataStream");
}

TEST_F(ModuleLogTest, LoggingNeverThrows)
{
    Kelta::ModuleLog::release();
    Kelta::ModuleLog::setSinkFactory([] { return std::make_unique<ThrowingSink>(); });
    EXPECT_NO_THROW(Kelta::ModuleLog::log({"a", "b"}, 2, 1, "%d", 1));
    EXPECT_NO_THROW(qenlib::log(1, "s", "t"));
    // without any sink the message is dropped
    Kelta::ModuleLog::release();
    Kelta::ModuleLog::setSinkFactory(nullptr);
    EXPECT_NO_THROW(Kelta::ModuleLog::log({"a", "b"}, 2, 1, "x"));
}

// The module's check of a call's result: a failure is logged once with the call's text and code;
// success codes, S_FALSE among them, log nothing.
TEST_F(ModuleLogTest, AFailedResultIsLoggedWithItsCallAndCode)
{
    EXPECT_TRUE(Kelta::SdkSucceeded(u"X::y HRESULT(p->Get())", S_OK));
    EXPECT_TRUE(Kelta::SdkSucceeded(u"X::y HRESULT(p->Get())", S_FALSE));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(Kelta::SdkSucceeded(u"X::y HRESULT(p->Get())", E_NOINTERFACE));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "X::y HRESULT(p->Get()) failed (HRESULT 0x80004002)");
    EXPECT_EQ(got[0].category, "Kelta_Device");
    EXPECT_EQ(got[0].level, 1);
}

TEST(HalvikPrivateLogger, RotatesThroughAHundredFiles)
{
    const auto dir = vt::testing::FreshFolder();
    const std::string base = (dir / "conn").string();
    Kelta::PrivateLogger log;
    ASSERT_TRUE(log.open(base));
    for (std::uint32_t i = 0; i < Kelta::PrivateLogger::kLinesPerFile; ++i)
        log.write(Kelta::PrivateLogger::Info, "line %u", i);
    EXPECT_FALSE(std::filesystem::exists(dir / "conn-01.log"));
    log.write(Kelta::PrivateLogger::Warning, "next");
    ASSERT_TRUE(std::filesystem::exists(dir / "conn-01.log"));
    const auto first = Lines(dir / "conn-00.log");
    ASSERT_EQ(first.size(), Kelta::PrivateLogger::kLinesPerFile + 1u);
    EXPECT_NE(first[0].find("\tInfo   \tline 0"), std::string::npos);
    EXPECT_EQ(first.back(), first.back().substr(0, 24) + "Info   \tClosing log file, warning count 1, error count 0.");
    // file mode: owner only
    EXPECT_EQ(std::filesystem::status(dir / "conn-00.log").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // after index 99 the rotation starts again at 0
    for (int i = 2; i <= 100; ++i)
        ASSERT_TRUE(log.open(base));
    log.write(Kelta::PrivateLogger::Error, "wrapped");
    log.close();
    const auto wrapped = Lines(dir / "conn-00.log");
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_NE(wrapped[0].find("Error  \twrapped"), std::string::npos);
    EXPECT_NE(wrapped[1].find("warning count 1, error count 1."), std::string::npos);
}

TEST(HalvikPrivateLogger, CountsWhileClosedAndKeepsNoPasswords)
{
    const auto dir = vt::testing::FreshFolder();
    Kelta::PrivateLogger log;
    log.write(Kelta::PrivateLogger::Warning, "w");
    log.write(Kelta::PrivateLogger::Error, "e");
    EXPECT_EQ(log.warnings(), 1u);
    EXPECT_EQ(log.errors(), 1u);
    EXPECT_FALSE(log.open((dir / "missing" / "x").string()));
    ASSERT_TRUE(log.open((dir / "c").string()));
    log.write(Kelta::PrivateLogger::Info, "connect rtsp://admin:secret@10.0.0.5:554/track and http://u@h/");
    log.close();
    const std::string text = vt::testing::ReadAll(dir / "c-01.log");
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("rtsp://10.0.0.5:554/track and http://h/"), std::string::npos);
}

TEST(HalvikText, Utf16ToUtf8)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"abc", "abc"},
        {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"}, // a surrogate pair: one 4-byte sequence
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"}, // lone high surrogate
        {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
        {std::u16string(u"ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qenlib::Utf16ToUtf8(c.in), c.out);
}
