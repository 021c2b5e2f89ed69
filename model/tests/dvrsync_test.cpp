#include <gtest/gtest.h>

#include "model/dvrsync.h"
#include "model/systemitems.h"
#include "model/user.h"
#include "system_fixture.h"

namespace model_test {
namespace {

struct Answer : IVXLResponse {
    int code = 1;
    std::map<QString, QString> values;
    int ReturnCode() const override { return code; }
    std::optional<QString> ValueAtKey(const QString& key) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
};

// A connection whose recorder answers from tables; an unknown argument gets no answer.
struct Connection : IConnectedDevice {
    IDevice* ModelDevice() override { return device; }
    bool IsFamilyA() override { return familyA; }
    int RecorderUserNumber() override { return userNumber; }
    int ProxyVideoInputCount() override { return proxyInputs; }
    std::unique_ptr<IVXLResponse> VXLCommand(const QString& command, const QString& argument) override
    {
        sent << command + u' ' + argument;
        const auto it = answers.find(command + u' ' + argument);
        return it == answers.end() ? nullptr : std::make_unique<Answer>(it->second);
    }
    IDevice* device = nullptr;
    bool familyA = true;
    int userNumber = 3;
    int proxyInputs = 0;
    std::map<QString, Answer> answers;
    QStringList sent;
};

class DvrTest : public SystemTest {
protected:
    TestDevice* Recorder(const char* url, int inputs, int contacts, int relays, int type = 0x600)
    {
        auto* device = Test(Add(url, "", "", type));
        device->SetItemCount(kItemVideoInput, inputs);
        device->SetItemCount(kItemContact, contacts);
        device->SetItemCount(kItemRelay, relays);
        connection_.device = device;
        return device;
    }
    void Entitle(std::map<QString, QString> values, int code = 1)
    {
        Answer a;
        a.code = code;
        a.values = std::move(values);
        connection_.answers[u"config User.Users(3).Entitlements"_s] = a;
    }
    int InputRights(IUser* user, IDevice* device, int n)
    {
        const CDeviceItem item(device->GetKey(), static_cast<ULONG>(n), 0);
        return (user->CanViewVideoInput(item) ? kRightView : 0) |
               (user->CanControlVideoInput(item) ? kRightControl : 0) |
               (user->CanPositionVideoInput(item) ? kRightPosition : 0);
    }
    Connection connection_;
};

TEST_F(DvrTest, EntitlementsRestrictFlagsAndSetTheRightsOfEveryInputAndRelay)
{
    TestDevice* recorder = Recorder("vorpp://op:secret@nvr", 3, 1, 2);
    const QString p = u"User.Users(3).Entitlements"_s;
    Entitle({{p + u".Configuration"_s, u"True"_s},
             {p + u".Playback"_s, u"False"_s},
             {p + u".Export"_s, u"True"_s},
             {p + u".ViewText"_s, u"true"_s},
             {p + u".VideoInput(0).View"_s, u"True"_s},
             {p + u".VideoInput(1).View"_s, u"True"_s},
             {p + u".VideoInput(1).Control"_s, u"True"_s},
             {p + u".VideoInput(1).Position"_s, u"True"_s},
             {p + u".RelayOutput(0).Control"_s, u"True"_s},
             {p + u".RelayOutput(1).Control"_s, u"no"_s}});
    Answer connected;
    connected.values = {{u"Device.VideoInput(0).IsConnected"_s, u"True"_s},
                        {u"Device.VideoInput(2).IsConnected"_s, u"False"_s}};
    connection_.answers[u"config Device.VideoInput(0).IsConnected&Device.VideoInput(1).IsConnected&"
                        u"Device.VideoInput(2).IsConnected&"_s] = connected;
    EXPECT_TRUE(System().SyncDVR(connection_));
    IUser* user = System().FindUserByName(u"op"_s);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetPassword(), u"secret"_s);
    EXPECT_NE(user->GetId(), 0);
    EXPECT_EQ(user->GetFlags(), -1 & ~0x10 & ~0x80) << "Delete is missing and stays";
    EXPECT_EQ(InputRights(user, recorder, 1), kRightView);
    EXPECT_EQ(InputRights(user, recorder, 2), kRightView | kRightControl | kRightPosition);
    EXPECT_EQ(InputRights(user, recorder, 3), 0);
    EXPECT_TRUE(user->CanControlRelay(CDeviceItem(recorder->GetKey(), 1, 0)));
    EXPECT_FALSE(user->CanControlRelay(CDeviceItem(recorder->GetKey(), 2, 0)));
    EXPECT_TRUE(user->CanViewRelay(CDeviceItem(recorder->GetKey(), 2, 0)));
    EXPECT_TRUE(user->CanControlContact(CDeviceItem(recorder->GetKey(), 1, 0)));
    EXPECT_EQ(recorder->Links().connected, (std::map<int, bool>{{1, true}, {3, false}}));
    EXPECT_NE(System().FindItem(kItemVideoInput, recorder->GetKey(), 3), nullptr);
}

TEST_F(DvrTest, AnEncoderGrantsEverythingWithoutAskingTheRecorder)
{
    TestDevice* encoder = Recorder("vorpp://op:pw@enc", 4, 2, 1, 1);
    connection_.familyA = false;
    EXPECT_TRUE(System().SyncDVR(connection_));
    IUser* user = System().FindUserByName(u"op"_s);
    ASSERT_NE(user, nullptr);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(InputRights(user, encoder, n), 7) << n;
    EXPECT_TRUE(user->CanControlContact(CDeviceItem(encoder->GetKey(), 2, 0)));
    EXPECT_TRUE(user->CanControlRelay(CDeviceItem(encoder->GetKey(), 1, 0)));
    EXPECT_TRUE(connection_.sent.isEmpty());
}

// Without the recorder's word nothing that it would have to grant is granted, user -1 is
// never asked about, and the caller learns to try again.
TEST_F(DvrTest, AMissingAnswerGrantsNothingAndAsksAgainLater)
{
    struct Case {
        const char* name;
        int userNumber;
        bool numberAnswered;
        bool entitlementsAnswered;
        int code;
    } const cases[] = {
        {"NoEntitlementsAnswer", 3, false, false, 1},
        {"FailedEntitlementsAnswer", 3, false, true, 0},
        {"UnknownUserNumber", -1, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroySystemSetup();
        connection_ = Connection();
        TestDevice* recorder = Recorder("vorpp://op:pw@nvr", 2, 0, 1);
        connection_.userNumber = c.userNumber;
        if (c.entitlementsAnswered)
            Entitle({{u"User.Users(3).Entitlements.VideoInput(0).View"_s, u"True"_s}}, c.code);
        IUser* existing = System().AddUser(9, u"op"_s, u"pw"_s, -1);
        EXPECT_FALSE(System().SyncDVR(connection_));
        EXPECT_EQ(existing->GetFlags() & 0x1af4, 0);
        EXPECT_EQ(existing->GetFlags() & 0x3, 0x3);
        EXPECT_EQ(InputRights(existing, recorder, 1), 0);
        EXPECT_FALSE(existing->CanViewRelay(CDeviceItem(recorder->GetKey(), 1, 0)));
        for (const QString& sent : connection_.sent)
            EXPECT_FALSE(sent.contains(u"(-1)"_s)) << sent.toStdString();
    }
}

} // namespace
} // namespace model_test
