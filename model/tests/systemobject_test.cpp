// The persisted model object's typed values, with and without a store.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "model/systemobject.h"
#include "model_test_support.h"

namespace {
using namespace model_test;

class Probe : public CSystemObject {
public:
    using CSystemObject::CSystemObject;
    void Save() override {}
};

TEST(SystemObject, IntegersReadAsTheirLeadingDecimalNumberHeldToRange)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"42", 42},
        {"  -17", -17},
        {"+8 apples", 8},
        {"not a number", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"4294967295", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"0x1F", 0},
        {"\t\n5", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSettingsInt(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(SystemObject, ValuesAreStoredAsDecimalTextInTheObjectsSection)
{
    const fs::path file = FreshFolder() / "session.ini";
    CPrivateProfileBufferedAttributeStore store(Q(file));
    Probe object(&store, QStringLiteral("Probe"), QStringLiteral("name"));
    EXPECT_TRUE(object.SetValue(u"Signed", -1));
    EXPECT_TRUE(object.SetValue(u"Unsigned", static_cast<unsigned>(-1)));
    EXPECT_TRUE(object.SetValue(u"Flag", true));
    EXPECT_TRUE(object.SetValue(u"Text", u"text"));
    EXPECT_EQ(ReadSettings(file), "[Probe]\nSigned=-1\nUnsigned=4294967295\nFlag=1\nText=text\n");

    int number = 7;
    EXPECT_TRUE(object.GetValue(u"Signed", number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(object.GetValue(u"Text", number));
    EXPECT_EQ(number, 0);
    number = 7;
    EXPECT_FALSE(object.GetValue(u"Missing", number));
    EXPECT_EQ(number, 7);
    QString text = QStringLiteral("default");
    EXPECT_FALSE(object.GetValue(u"Missing", text));
    EXPECT_EQ(text, QStringLiteral("default"));

    EXPECT_TRUE(object.DeleteValue(u"Flag"));
    EXPECT_TRUE(object.Remove());
    EXPECT_EQ(ReadSettings(file), "");
}

TEST(SystemObject, WithoutAStoreNothingIsReadAndEveryWriteSucceeds)
{
    Probe object(nullptr);
    EXPECT_TRUE(object.SetValue(u"a", 1));
    EXPECT_TRUE(object.SetValue(u"b", u"x"));
    QString text;
    int number = 3;
    EXPECT_FALSE(object.GetValue(u"a", number));
    EXPECT_FALSE(object.GetValue(u"b", text));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(object.DeleteValue(u"a"));
    EXPECT_TRUE(object.Remove());
    // A new object gets a GUID text of its own as its section.
    static const QRegularExpression guid(QRegularExpression::anchoredPattern(
        QStringLiteral("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")));
    EXPECT_TRUE(guid.match(object.GetPath()).hasMatch()) << object.GetPath().toStdString();
    EXPECT_NE(Probe(nullptr).GetPath(), object.GetPath());
    EXPECT_EQ(FormatVideoInputKey(0), QStringLiteral("VideoInput(0)"));
    EXPECT_EQ(FormatVideoInputKey(3), QStringLiteral("VideoInput(3)"));
}

} // namespace
