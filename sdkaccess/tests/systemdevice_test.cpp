// The device record: what it stores and loads, panoramic views in any numeric locale, the
// connection texts (password only where the connector needs it), the daily token and the
// family tests.
#include <gtest/gtest.h>

#include <clocale>
#include <map>

#include "model/attributestore.h"
#include "sdkaccess/systemdevice.h"

namespace {

// The section map is public so that a test can seed raw text before a device loads and look at
// exactly what a save wrote, without using the device's own reading code.
class MemoryStore final : public IAttributeStore {
public:
    std::map<QString, std::map<QString, QString>> sections;

    bool IsReadOnly() override { return false; }
    bool Set(const QString& section, const KeyValueList& pairs) override
    {
        for (const auto& p : pairs)
            sections[section][p.key] = p.value;
        return true;
    }
    bool Set(const QString& section, const KeyValuePair& pair) override
    {
        sections[section][pair.key] = pair.value;
        return true;
    }
    bool Get(const QString& section, KeyValueList& pairs) override
    {
        // Indexing the map creates an empty section where there was none, so this list read can
        // leave an entry behind and still reports success. The single-pair read below uses find
        // and leaves the map as it was.
        for (const auto& [k, v] : sections[section])
            pairs.emplace_back(k, v);
        return true;
    }
    bool Get(const QString& section, KeyValuePair& pair) override
    {
        // pair.value is written on a hit alone, so a default the caller put there survives a miss,
        // and false tells an absent key from a stored empty text.
        const auto s = sections.find(section);
        if (s == sections.end())
            return false;
        const auto it = s->second.find(pair.key);
        if (it == s->second.end())
            return false;
        pair.value = it->second;
        return true;
    }
    bool Delete(const QString& section, const QString& key) override
    {
        const auto s = sections.find(section);
        return s != sections.end() && s->second.erase(key) > 0;
    }
    bool DeleteSection(const QString& section) override { return sections.erase(section) > 0; }
    void Backup() override {}
    void Clear() override { sections.clear(); }
    void BeginUpdate() override {}
    bool EndUpdate() override { return true; }
    bool HasUnsavedChanges() override { return false; }

    bool Has(const QString& section, const QString& key) const
    {
        const auto s = sections.find(section);
        return s != sections.end() && s->second.count(key) > 0;
    }
};

const QString kPath = QStringLiteral("http://cam.local:8080");

// Switches LC_NUMERIC to a decimal-comma locale for the scope when one is installed.
class CommaLocale {
public:
    CommaLocale()
    {
        // setlocale gives null for a locale that is not installed and then changes nothing, so the
        // loop goes on to the next name and stops at the first that takes effect. The setting
        // holds for the whole process.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name)) {
                m_active = true;
                break;
            }
    }
    // Sets "C" rather than the locale found at construction, so code after the scope runs with a
    // decimal point whatever was in force before.
    ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
    bool Active() const { return m_active; }

private:
    bool m_active = false;
};

TEST(DewarpedViews, AreWrittenAndReadWithADecimalPoint)
{
    EXPECT_EQ(FormatDewarpedView({0.5, -0.25, 1.0}), QStringLiteral("{0.50,-0.25,1.00}"));
    DewarpedView view;
    ASSERT_TRUE(ParseDewarpedView(QStringLiteral("{0.50,-0.25,1.00}"), view));
    EXPECT_EQ(view, (DewarpedView{0.5, -0.25, 1.0}));
}

TEST(DewarpedViews, KeepTheirValuesUnderADecimalCommaLocale)
{
    CommaLocale comma;
    // Skips instead of passing: with the decimal point still in force, the checks below would
    // prove nothing about locales.
    if (!comma.Active())
        GTEST_SKIP() << "no decimal-comma locale installed";
    // The comma also separates the fields. A formatter that followed the locale would write 0,50
    // for 0.5 and turn three fields into six, and a parser that followed it would stop at the
    // point and read 0.50 as 0.
    const QString text = FormatDewarpedView({0.5, 0.75, 2.0});
    EXPECT_EQ(text, QStringLiteral("{0.50,0.75,2.00}"));
    DewarpedView view;
    ASSERT_TRUE(ParseDewarpedView(text, view));
    EXPECT_EQ(view, (DewarpedView{0.5, 0.75, 2.0}));
}

class DewarpedViewTexts : public ::testing::TestWithParam<const char*> {};
TEST_P(DewarpedViewTexts, ThatAreMalformedLeaveTheViewAsItWas)
{
    // The starting values 7, 8 and 9 occur in none of the malformed texts. For "{0.5,0.5,}" a
    // parser that stored fields as it read them would leave 0.5, 0.5, 9, so the view may be
    // written only once the whole text is accepted.
    DewarpedView view{7, 8, 9};
    EXPECT_FALSE(ParseDewarpedView(QString::fromLatin1(GetParam()), view));
    EXPECT_EQ(view, (DewarpedView{7, 8, 9}));
}
INSTANTIATE_TEST_SUITE_P(Malformed, DewarpedViewTexts,
                         ::testing::Values("", "0.5,0.5,1", "{0.5,0.5}", "{0.5,,1}", "{a,0.5,1}", "{0.5,0.5,}"));

TEST(SystemDevice, StoresItsRecordAndReadsItBack)
{
    // The store is declared outside the block, so the saving device is gone before the second one
    // is built and the two share nothing but the stored text.
    MemoryStore store;
    {
        CSystemDevice device(&store, CUri(kPath), QStringLiteral("id"), QStringLiteral("Lobby"),
                             QStringLiteral("aa:bb"), 133);
        device.SetItemCount(kKindVideoInput, 2);
        device.SetItemName(kKindVideoInput, 1, QStringLiteral("Door"));
        device.SetItemName(kKindVideoInput, 2, QStringLiteral("Hall"));
        device.SetItemCount(kKindRelay, 1);
        device.SetItemName(kKindRelay, 1, QStringLiteral("Gate"));
        device.SetDewarpedView({0.1, 0.2, 1.5});
        ASSERT_TRUE(device.SetDewarpedViewAt(1, {0.3, 0.4, 2.0}));
        EXPECT_FALSE(device.SetDewarpedViewAt(101, {0.3, 0.4, 2.0}));
        device.Save();
    }
    EXPECT_EQ(store.sections[kPath][QStringLiteral("DewarpedView")], QStringLiteral("{0.10,0.20,1.50}"));
    EXPECT_EQ(store.sections[kPath][QStringLiteral("CameraCount")], QStringLiteral("2"));
    // An empty name and type 0 are passed so that "Lobby" and 133 below can have come from nowhere
    // but the store.
    CSystemDevice loaded(&store, CUri(kPath), QStringLiteral("id"), QString(), QStringLiteral("aa:bb"), 0);
    EXPECT_EQ(loaded.GetName(), QStringLiteral("Lobby"));
    EXPECT_EQ(loaded.GetTypeCode(), 133);
    EXPECT_EQ(loaded.GetItemName(kKindVideoInput, 2), QStringLiteral("Hall"));
    EXPECT_EQ(loaded.GetItemNames(kKindRelay).at(1), QStringLiteral("Gate"));
    EXPECT_EQ(loaded.GetDewarpedView(), (DewarpedView{0.1, 0.2, 1.5}));
    DewarpedView view;
    EXPECT_TRUE(loaded.GetDewarpedViewAt(1, view));
    EXPECT_EQ(view, (DewarpedView{0.3, 0.4, 2.0}));
    // Input 2 has no view of its own. The lookup reports that with false and does not fall back to
    // the device-wide view, although one was stored.
    EXPECT_FALSE(loaded.GetDewarpedViewAt(2, view));
}

TEST(SystemDevice, LoadingDropsNamesLeftOverFromALargerCount)
{
    MemoryStore store;
    auto& s = store.sections[kPath];
    s[QStringLiteral("CameraCount")] = QStringLiteral("2");
    s[QStringLiteral("VideoInput(1).Name")] = QStringLiteral("one");
    s[QStringLiteral("VideoInput(3).Name")] = QStringLiteral("three");
    s[QStringLiteral("VideoInput(4).Name")] = QStringLiteral("four");
    s[QStringLiteral("VideoInput(6).Name")] = QStringLiteral("six");
    // Loading happens in the constructor and also edits the store: past the 2 counted inputs it
    // deletes name 3, then name 4, finds no name 5 and stops, so name 6 stays.
    CSystemDevice device(&store, CUri(kPath), {}, {}, {}, 0x42);
    EXPECT_EQ(device.GetItemName(kKindVideoInput, 1), QStringLiteral("one"));
    // Input 2 lies within the count but has no stored name, so it gives an empty text. A number
    // beyond the count gets the address-and-number text instead, as a later test shows.
    EXPECT_EQ(device.GetItemName(kKindVideoInput, 2), QString());
    EXPECT_FALSE(store.Has(kPath, QStringLiteral("VideoInput(3).Name")));
    EXPECT_FALSE(store.Has(kPath, QStringLiteral("VideoInput(4).Name")));
    EXPECT_TRUE(store.Has(kPath, QStringLiteral("VideoInput(6).Name"))) << "the gap at 5 ends the clean-up";
}

TEST(SystemDevice, MigrationMovesTheLegacySectionIntoItsOwn)
{
    MemoryStore store;
    store.sections[QStringLiteral("aa:bb")][QStringLiteral("Name")] = QStringLiteral("Old");
    store.sections[kPath][QStringLiteral("Name")] = QStringLiteral("stale");
    // The last argument asks for the migration, and the legacy section is the one named by the
    // fifth argument. Both sections hold a name, so the result shows that the legacy one wins over
    // the device's own.
    CSystemDevice device(&store, CUri(kPath), {}, {}, QStringLiteral("aa:bb"), 0x42, true);
    EXPECT_EQ(device.GetName(), QStringLiteral("Old"));
    EXPECT_FALSE(store.Has(QStringLiteral("aa:bb"), QStringLiteral("Name")));
    EXPECT_EQ(store.sections.count(kPath), 0u) << "the own section is written afresh by the next save";
}

TEST(SystemDevice, NamesFallBackToTheAddressAndNumber)
{
    CSystemDevice device(nullptr, CUri(kPath), {}, {}, {}, 0x42);
    EXPECT_EQ(device.GetAddress(), QStringLiteral("cam.local:8080"));
    EXPECT_EQ(device.GetItemName(kKindVideoInput, 3), QStringLiteral("cam.local:8080/3"));
    // The relay count is still 0, so the name stored for relay 3 is not given out; the count has
    // to be set as well before a stored name is seen.
    device.SetItemName(kKindRelay, 3, QStringLiteral("stored"));
    EXPECT_EQ(device.GetItemName(kKindRelay, 3), QStringLiteral("cam.local:8080/3"));
}

TEST(SystemDevice, TypeAndSubtypeIgnoreZeroAndRusqelForcesTheSecondStream)
{
    CSystemDevice device(nullptr, CUri(kPath), {}, {}, {}, 0x42);
    device.SetType(0);
    device.SetSubType(0);
    EXPECT_EQ(device.GetTypeCode(), 0x42);
    device.SetLiveStream(1, 1);
    EXPECT_EQ(device.GetLiveStream(1), 1);
    device.SetRusqelFlag(true);
    // The stream is set again after the flag because the setter is what is tested: the same call
    // that kept 1 before now stores 2.
    device.SetLiveStream(1, 1);
    EXPECT_EQ(device.GetLiveStream(1), 2);
}

struct ConnCase {
    const char* url;
    int type;
    int inputs;
    const char* systemPassword;
    const char* expected;
};
class ConnectionStrings : public ::testing::TestWithParam<ConnCase> {};

// The text after ipw= is the URL's own password for an ordinary user and the system password for
// admin; with an empty system password admin gets no suffix. A device without inputs, and the
// 0x600 row, get none either. The password inside the URL itself stays in the text in all five
// rows.
TEST_P(ConnectionStrings, CarryThePasswordOnlyForEncodersWithInputs)
{
    const ConnCase& c = GetParam();
    const QString systemPassword = QString::fromLatin1(c.systemPassword);
    SetSystemPasswordProvider([systemPassword] { return systemPassword; });
    CSystemDevice device(nullptr, CUri(QString::fromLatin1(c.url)), {}, {}, {}, c.type);
    device.SetItemCount(kKindVideoInput, c.inputs);
    EXPECT_EQ(device.GetConnString().toStdString(), c.expected);
    // The provider is shared by the process, so it is taken out again before the next test runs.
    SetSystemPasswordProvider(nullptr);
}
INSTANTIATE_TEST_SUITE_P(Table, ConnectionStrings,
                         ::testing::Values(ConnCase{"http://user:pw@h", 0x42, 1, "sys", "http://user:pw@h:ipw=pw"},
                                           ConnCase{"http://admin:pw@h", 0x42, 1, "sys", "http://admin:pw@h:ipw=sys"},
                                           ConnCase{"http://admin:pw@h", 0x42, 1, "", "http://admin:pw@h"},
                                           ConnCase{"http://user:pw@h", 0x42, 0, "sys", "http://user:pw@h"},
                                           ConnCase{"tavik://user:pw@h", 0x600, 1, "sys", "tavik://user:pw@h"}));

TEST(SystemDevice, StoredAndTracedTextsHoldNoPassword)
{
    CSystemDevice device(nullptr, CUri(QStringLiteral("http://admin:s3cret@h:81")), {}, {}, {}, 0x42);
    EXPECT_FALSE(device.GetPath().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(device.GetConnectionUrl().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(device.GetLiveUrl().contains(QStringLiteral("s3cret")));
    EXPECT_EQ(device.GetPassword(), QStringLiteral("s3cret"));
    const CUri web = device.GetHttpUrl();
    EXPECT_EQ(web.m_strPassword, QStringLiteral("s3cret"));
    // The web address does not reuse the device's port: 81 goes in and 80 comes out.
    EXPECT_EQ(web.m_strAuthority, QStringLiteral("h:80"));
}

TEST(ConnectionTokens, AreTheDigestOfTheDateAndTheConfiguredValue)
{
    const QByteArray secret = QByteArray::fromHex("0102030405060708a9");
    EXPECT_EQ(ConnectionToken(QDate(2026, 12, 15), secret), QStringLiteral("58E705B8F35A36D2E09DAE35BDBF8D63"));
    EXPECT_NE(ConnectionToken(QDate(2026, 12, 16), secret), ConnectionToken(QDate(2026, 12, 15), secret));
    EXPECT_TRUE(ConnectionToken(QDate(2026, 12, 15), QByteArray()).isEmpty());
}

TEST(ConnectionTokens, LiveUrlsGoWithoutOneUntilItIsConfigured)
{
    // The configured value is shared by the process. It is kept here and put back at the end, so
    // the result of other tests does not depend on their order.
    const QByteArray before = GetConnectionTokenSecret();
    SetConnectionTokenSecret({});
    CSystemDevice device(nullptr, CUri(QStringLiteral("QUARM://u@h:9")), {}, {}, {}, 0x42);
    EXPECT_EQ(device.GetLiveUrl(), QStringLiteral("QUARM://u@h:9"));
    SetConnectionTokenSecret(QByteArray::fromHex("0102030405060708a9"));
    const QString live = device.GetLiveUrl();
    EXPECT_TRUE(live.startsWith(QStringLiteral("QUARM://u@h:9?")));
    // GetLiveUrl takes no date, so its token depends on the day of the run and cannot be pinned.
    // The length of 32 digits can.
    EXPECT_EQ(live.size(), QStringLiteral("QUARM://u@h:9?").size() + 32);
    SetConnectionTokenSecret(before);
}

TEST(SystemDevice, ProfileKeysAndLegacyFirmware)
{
    CSystemDevice decoder(nullptr, CUri(QStringLiteral("http://h:8448")), {}, {}, QStringLiteral("m"), 251);
    // For this type the key is the text "m" plus the URL's port, so two decoders with the same
    // text but different ports get different keys.
    EXPECT_EQ(decoder.GetProfileKey(), QStringLiteral("m:8448"));
    CSystemDevice gateway(nullptr, CUri(QStringLiteral("http://g")), {}, {}, QStringLiteral("m"), 784);
    gateway.SetSoftwareVersion(3, 10, 4);
    EXPECT_TRUE(gateway.IsLegacyFirmware());
    gateway.SetSoftwareVersion(3, 11, 0);
    EXPECT_FALSE(gateway.IsLegacyFirmware());
}

TEST(SystemDeviceInputs, AStoredConnectedFlagIsKeptAndTheLastRecordOfANumberDecides)
{
    CSystemDevice device(nullptr, CUri(QStringLiteral("http://10.9.0.1")), {}, {}, {}, 0x42);
    EXPECT_TRUE(device.IsVideoInputConnected(5)) << "no flag stored";
    device.SetVideoInputConnected(2, false);
    // A flag stored before beats the list: input 2 stays disconnected in spite of {2, 1}.
    // Otherwise the last record of a number counts, and non-zero means connected: input 1 goes
    // from 0 to 7 and is connected, input 3 goes from 1 to 0 and is not. Input 4 is not mentioned
    // and counts as connected.
    device.SetVideoInputsConnected({{1, 0}, {2, 1}, {3, 1}, {1, 7}, {3, 0}});
    struct Case {
        int input;
        bool connected;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{4, true}})
        EXPECT_EQ(device.IsVideoInputConnected(c.input), c.connected) << c.input;
}

TEST(SystemDeviceInputs, AStoredControllerMakesAnInputControllableAndNoUserMayMoveIt)
{
    CSystemDevice device(nullptr, CUri(QStringLiteral("http://10.9.0.1")), {}, {}, {}, 0x42);
    // The pair is the model and its configuration. A model alone makes the input controllable; a
    // configuration without a model does not.
    device.Links().controllers[1] = {QStringLiteral("PT"), QString()};
    device.Links().controllers[2] = {QString(), QStringLiteral("<config/>")};
    EXPECT_TRUE(device.IsVideoInputControllable(1));
    EXPECT_FALSE(device.IsVideoInputControllable(2)) << "no model, and no connected input to ask";
    // The record refuses when nobody is logged on, even for the controllable input 1.
    // CTNXVideoInput decides the other way and allows a controllable input without a user, so the
    // two checks are not interchangeable.
    EXPECT_FALSE(device.MayPositionVideoInput(1)) << "no current user";
    EXPECT_FALSE(device.MayControlVideoInput(1));
}

TEST(SystemDeviceInputs, SyncedInputFlagsMarkTheInputConnectedAndResetItsController)
{
    CSystemDevice device(nullptr, CUri(QStringLiteral("http://10.9.0.1")), {}, {}, {}, 0x42);
    // An input without a flag counts as connected, so it is marked disconnected first; otherwise
    // the check below would pass even if SetInputFlags did nothing. Unlike
    // SetVideoInputsConnected, that call overrides a stored flag.
    device.SetVideoInputConnected(1, false);
    device.SetInputName(1, QStringLiteral("Gate"));
    device.SetInputFlags(1, 0, true);
    EXPECT_TRUE(device.IsVideoInputConnected(1));
    EXPECT_EQ(device.GetControllerValue(1), 0);
    EXPECT_EQ(device.GetItemName(kKindVideoInput, 1), QStringLiteral("Gate"));
}

} // namespace
