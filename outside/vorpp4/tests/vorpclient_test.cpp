#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "outside/vorpp4/loopback/vorpserver.h"
#include "outside/vorpp4/vorpclient.h"

using namespace Qt::StringLiterals;

namespace {

using namespace vorpplus;

struct Collected {
    std::mutex mutex;
    std::vector<std::pair<QString, QString>> parts;
    std::atomic<int> count{0};
};

void Collect(void* context, const MessageHeader& header, VorpInputStream& input)
{
    auto* c = static_cast<Collected*>(context);
    ASSERT_EQ(header.messageId, kConfigNotification);
    const QString path = input.readWString();
    const QString xml = input.readWString();
    std::lock_guard lock(c->mutex);
    c->parts.emplace_back(path, xml);
    ++c->count;
}

TEST(VorpClientTest, LogsOnAndReceivesTheSubscribedPartsOnItsOwnThread)
{
    LoopbackManager manager;
    manager.SetAccount(u"op"_s, {u"s3cret"_s, 0x8002});
    const QString big(100000, u'x');
    manager.SetParts({{u"config/devices"_s, u"<devices/>"_s}, {u"config/users"_s, big}});
    VorpClient client(manager.Address(u"op"_s, u"s3cret"_s).toStdString(), 0, 0);
    VorpOutputStream logOn;
    logOn.writeWString(u"op:s3cret"_s);
    VorpInputStream answer;
    client.sendRequestSync(500, kLogOn, logOn, answer);
    EXPECT_EQ(answer.readWString(), u"session"_s);
    EXPECT_EQ(answer.readWString(), u"32770"_s);
    EXPECT_THROW(answer.readWString(), Exception);

    Collected collected;
    client.subscribeMessageCallback(&Collect, &collected, {kConfigNotification}, 1);
    client.sendRequestSync(0, kConfigSubscribe, VorpOutputStream(), VorpInputStream::noResponse());
    for (int i = 0; i < 200 && collected.count < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client.unsubscribeMessageCallback(&Collect);
    client.unregisterCallback(&Collect, &collected);
    ASSERT_EQ(collected.parts.size(), 2u);
    EXPECT_EQ(collected.parts[0], std::make_pair(u"config/devices"_s, u"<devices/>"_s));
    EXPECT_EQ(collected.parts[1].second, big);
}

TEST(VorpClientTest, FailuresArriveAsProtocolExceptions)
{
    LoopbackManager manager;
    manager.SetAccount(u"op"_s, {u"right"_s, 0});
    VorpClient client(manager.Address(u"op"_s, u"wrong"_s).toStdString(), 0, 0);
    VorpOutputStream logOn;
    logOn.writeWString(u"op:wrong"_s);
    VorpInputStream answer;
    EXPECT_THROW(client.sendRequestSync(500, kLogOn, logOn, answer), Exception);

    manager.SetDropLogOn(true);
    EXPECT_THROW(client.sendRequestSync(500, kLogOn, logOn, answer), Exception);
    EXPECT_THROW(client.sendRequestSync(500, kLogOn, logOn, answer), Exception);

    EXPECT_THROW(VorpClient(std::string("vorpp://127.0.0.1"), 0, 0), Exception);
}

} // namespace
