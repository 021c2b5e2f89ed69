#include "outside/vorpp4/loopback/vorpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "outside/vorpp4/vorpclient.h"

namespace vorpplus {

LoopbackManager::LoopbackManager()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0)
        throw std::runtime_error("loopback manager cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_nPort = ntohs(address.sin_port);
    m_acceptor = std::thread(&LoopbackManager::Accept, this);
}

LoopbackManager::~LoopbackManager()
{
    m_bStopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listen);
    {
        std::lock_guard lock(m_mutex);
        for (int s : m_sockets)
            ::shutdown(s, SHUT_RDWR);
    }
    for (std::thread& t : m_connections)
        t.join();
    for (int s : m_sockets)
        ::close(s);
}

QString LoopbackManager::Address(const QString& user, const QString& password) const
{
    return QStringLiteral("vorpp://%1:%2@127.0.0.1:%3").arg(user, password).arg(m_nPort);
}

void LoopbackManager::SetAccount(const QString& user, Account account)
{
    std::lock_guard lock(m_mutex);
    m_accounts[user] = std::move(account);
}

void LoopbackManager::SetParts(std::vector<Part> parts)
{
    std::lock_guard lock(m_mutex);
    m_parts = std::move(parts);
}

int LoopbackManager::Requests(std::uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(id);
    return it == m_requests.end() ? 0 : it->second;
}

QString LoopbackManager::LastLogOn() const
{
    std::lock_guard lock(m_mutex);
    return m_strLastLogOn;
}

void LoopbackManager::Accept()
{
    for (;;) {
        const int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0 || m_bStopping) {
            if (s >= 0)
                ::close(s);
            return;
        }
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(s);
        m_connections.emplace_back(&LoopbackManager::Serve, this, s);
    }
}

void LoopbackManager::Serve(int socket)
{
    wire::Frame request;
    while (wire::ReadFrame(socket, request)) {
        wire::Frame answer;
        answer.id = request.id;
        answer.serial = request.serial;
        answer.flags = wire::kAnswer;
        std::vector<Part> parts;
        {
            std::lock_guard lock(m_mutex);
            ++m_requests[request.id];
        }
        if (request.id == kLogOn) {
            if (m_bDropLogOn) {
                ::shutdown(socket, SHUT_RDWR);
                return;
            }
            VorpInputStream input(request.payload);
            QString credentials;
            try {
                credentials = input.readWString();
            } catch (const Exception&) {
                answer.error = 2;
            }
            std::lock_guard lock(m_mutex);
            m_strLastLogOn = credentials;
            const qsizetype colon = credentials.indexOf(u':');
            const auto it = m_accounts.find(credentials.left(colon));
            if (answer.error == 0 &&
                (colon < 0 || it == m_accounts.end() || it->second.password != credentials.mid(colon + 1)))
                answer.error = 5;
            if (answer.error == 0) {
                VorpOutputStream output;
                output.writeWString(QStringLiteral("session"));
                output.writeWString(it->second.privilegeText.isEmpty() ? QString::number(it->second.privileges)
                                                                       : it->second.privilegeText);
                answer.payload = output.bytes();
            }
        } else if (request.id == kHttpPortRequest) {
            if (const std::uint16_t port = m_nHttpPort.load(); port != 0) {
                VorpOutputStream output;
                output.writeUShort(port);
                answer.payload = output.bytes();
            } else {
                answer.error = 3;
            }
        } else if (request.id == kConfigSubscribe && !m_bSilent) {
            std::lock_guard lock(m_mutex);
            parts = m_parts;
        }
        if ((request.flags & wire::kWantsAnswer) && !wire::WriteAll(socket, wire::Encode(answer)))
            return;
        for (const Part& part : parts) {
            VorpOutputStream output;
            output.writeWString(part.first);
            output.writeWString(part.second);
            wire::Frame message;
            message.id = kConfigNotification;
            message.flags = wire::kMessage;
            message.payload = output.bytes();
            if (!wire::WriteAll(socket, wire::Encode(message)))
                return;
        }
    }
}

} // namespace vorpplus
