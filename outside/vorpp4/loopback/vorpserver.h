// A recording manager on the loopback interface that speaks the calls the system makes: log-on
// with "user:password", the configuration subscription, and the configuration parts sent as
// notifications. For tests and benchmarks only; it listens on 127.0.0.1 and ends with its
// object.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QString>

namespace vorpplus {

enum : std::uint32_t {
    kLogOn = 0xd0021431,
    kConfigSubscribe = 0xd0001431,
    kConfigUnsubscribe = 0xd0011431,
    kConfigNotification = 0xd0051430,
    kHttpPortRequest = 0x09540230,
};

class LoopbackManager {
public:
    struct Account {
        QString password;
        std::uint32_t privileges = 0;
        // Sent in place of the decimal privileges when not empty.
        QString privilegeText;
    };
    // A configuration part: its path ("config/devices") and XML text.
    using Part = std::pair<QString, QString>;

    LoopbackManager();
    ~LoopbackManager();
    LoopbackManager(const LoopbackManager&) = delete;
    LoopbackManager& operator=(const LoopbackManager&) = delete;

    int Port() const { return m_nPort; }
    // "vorpp://user:password@127.0.0.1:port".
    QString Address(const QString& user, const QString& password) const;

    void SetAccount(const QString& user, Account account);
    // What a subscription is answered with, in order.
    void SetParts(std::vector<Part> parts);
    // A log-on answer that is not a protocol answer: the connection is closed instead.
    void SetDropLogOn(bool on) { m_bDropLogOn = on; }
    // No part is sent on subscription.
    void SetSilent(bool on) { m_bSilent = on; }
    // The HTTP port the device answers with; 0: the request is answered with an error.
    void SetHttpPort(std::uint16_t port) { m_nHttpPort = port; }

    // Requests received, by identifier, and the last log-on payload.
    int Requests(std::uint32_t id) const;
    QString LastLogOn() const;

private:
    void Accept();
    void Serve(int socket);

    int m_listen = -1;
    int m_nPort = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::map<QString, Account> m_accounts;
    std::vector<Part> m_parts;
    std::map<std::uint32_t, int> m_requests;
    QString m_strLastLogOn;
    std::vector<std::thread> m_connections;
    std::vector<int> m_sockets;
    std::atomic<bool> m_bDropLogOn{false};
    std::atomic<bool> m_bSilent{false};
    std::atomic<std::uint16_t> m_nHttpPort{0};
    std::atomic<bool> m_bStopping{false};
};

} // namespace vorpplus
