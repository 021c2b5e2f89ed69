// The track range search against a recorder that accepts the connection and never answers:
// stop() ends the request in progress at once instead of waiting out its answer time (10 s).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vorppmedia/searchsession.h"

namespace {

// Accepts connections on a loopback port and reads what comes, answering nothing.
class SilentRecorder {
public:
    SilentRecorder()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            char buffer[512];
            while (::read(fd, buffer, sizeof buffer) > 0)
                m_requested = true;
            ::close(fd);
        });
    }
    ~SilentRecorder()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }
    bool requested() const { return m_requested; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_requested{false};
    std::thread m_thread;
};

struct Progress : vorpplus::media::SearchSessionCallback {
    std::atomic<int> reports{0};
    void onProgress(int, std::uint32_t) override { ++reports; }
};

TEST(TrackRangeSearch, StopEndsAnUnansweredRequestAtOnce)
{
    SilentRecorder recorder;
    ASSERT_NE(recorder.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(recorder.port());
    Progress progress;
    vorpplus::media::SearchSession session(address.c_str(), 2, 0);
    session.registerCallback(&progress);
    session.addIdentifierFilter(1);
    session.addIdentifierFilter(2);
    ASSERT_TRUE(session.start(4000, false));
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!recorder.requested() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(recorder.requested());

    const auto before = std::chrono::steady_clock::now();
    session.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    // The answer time is 10 s; a stop that waits for it would take that long.
    EXPECT_LT(took, std::chrono::seconds(2));
    session.registerCallback(nullptr);
    // A stopped search goes on to no further track and reports no end.
    EXPECT_EQ(progress.reports.load(), 0);
}

// A search stopped from its own end report and destroyed by its owner as soon as the report is
// in: the worker, still on its way out of the report, must touch nothing the owner freed (the
// sanitizer builds see it if it does).
TEST(TrackRangeSearch, StoppedFromItsOwnReportAndDestroyedAtOnce)
{
    struct StopOnEnd : vorpplus::media::SearchSessionCallback {
        vorpplus::media::SearchSession* session = nullptr;
        std::atomic<bool> ended{false};
        void onProgress(int, std::uint32_t) override
        {
            session->stop();
            ended = true;
        }
    };
    for (int i = 0; i < 20; ++i) {
        StopOnEnd end;
        auto session = std::make_unique<vorpplus::media::SearchSession>("127.0.0.1:1", 2, 0);
        end.session = session.get();
        session->registerCallback(&end);
        ASSERT_TRUE(session->start(1000, false));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!end.ended && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(end.ended);
        session.reset();
    }
    // The last workers end on their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace
