#include "outside/vorpp4/vorpclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <QUrl>

namespace vorpplus {

namespace {

constexpr std::uint32_t kMaxFrame = 64u * 1024u * 1024u;

void PutU32(QByteArray& out, std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

std::uint32_t GetU32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

bool ReadExactly(int socket, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(socket, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void VorpOutputStream::writeUInt32(std::uint32_t value)
{
    PutU32(m_bytes, value);
}

void VorpOutputStream::writeUShort(std::uint16_t value)
{
    const char b[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    m_bytes.append(b, 2);
}

void VorpOutputStream::writeWString(const QString& text)
{
    PutU32(m_bytes, static_cast<std::uint32_t>(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char b[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        m_bytes.append(b, 2);
    }
}

std::uint32_t VorpInputStream::readUInt32()
{
    if (m_bytes.size() - m_offset < 4)
        throw Exception("payload ends before a number");
    const std::uint32_t v = GetU32(m_bytes.constData() + m_offset);
    m_offset += 4;
    return v;
}

std::uint16_t VorpInputStream::readUShort()
{
    if (m_bytes.size() - m_offset < 2)
        throw Exception("payload ends before a short number");
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_offset);
    m_offset += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

QString VorpInputStream::readWString()
{
    const std::uint32_t count = readUInt32();
    if (static_cast<std::uint64_t>(m_bytes.size() - m_offset) < std::uint64_t{count} * 2)
        throw Exception("payload ends inside a string");
    QString text(static_cast<qsizetype>(count), Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_offset);
    for (std::uint32_t i = 0; i < count; ++i)
        text[i] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    m_offset += static_cast<qsizetype>(count) * 2;
    return text;
}

VorpInputStream& VorpInputStream::noResponse()
{
    static thread_local VorpInputStream none;
    return none;
}

namespace wire {

QByteArray Encode(const Frame& frame)
{
    QByteArray out;
    PutU32(out, static_cast<std::uint32_t>(13 + frame.payload.size()));
    PutU32(out, frame.id);
    PutU32(out, frame.serial);
    PutU32(out, static_cast<std::uint32_t>(frame.error));
    out.append(static_cast<char>(frame.flags));
    out.append(frame.payload);
    return out;
}

bool ReadFrame(int socket, Frame& frame)
{
    char head[4];
    if (!ReadExactly(socket, head, 4))
        return false;
    const std::uint32_t length = GetU32(head);
    if (length < 13 || length > kMaxFrame)
        return false;
    QByteArray body(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!ReadExactly(socket, body.data(), length))
        return false;
    frame.id = GetU32(body.constData());
    frame.serial = GetU32(body.constData() + 4);
    frame.error = static_cast<std::int32_t>(GetU32(body.constData() + 8));
    frame.flags = static_cast<std::uint8_t>(body[12]);
    frame.payload = body.mid(13);
    return true;
}

bool WriteAll(int socket, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::send(socket, p, left, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace wire

namespace {

// A manager that never answers the connection attempt is given up after this.
constexpr int kConnectTimeoutMs = 3000;

bool ConnectWithin(int s, const sockaddr* address, socklen_t length)
{
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return ::connect(s, address, length) == 0;
    bool connected = ::connect(s, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&p, 1, kConnectTimeoutMs) == 1 &&
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    return ::fcntl(s, F_SETFL, flags) == 0 && connected;
}

} // namespace

VorpClient::VorpClient(const std::string& address, int, int)
{
    const QUrl url(QString::fromStdString(address));
    const QString host = url.host();
    const int port = url.port(-1);
    if (host.isEmpty() || port <= 0)
        throw Exception("no host and port in the address");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toStdString().c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        throw Exception("unknown host");
    for (addrinfo* a = found; a && m_socket < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        if (ConnectWithin(s, a->ai_addr, a->ai_addrlen))
            m_socket = s;
        else
            ::close(s);
    }
    ::freeaddrinfo(found);
    if (m_socket < 0)
        throw Exception("cannot connect to the manager");
    m_reader = std::thread(&VorpClient::ReadLoop, this);
}

VorpClient::~VorpClient()
{
    ::shutdown(m_socket, SHUT_RDWR);
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_socket);
}

void VorpClient::Send(std::uint32_t id, std::uint32_t serial, std::uint8_t flags, const QByteArray& payload)
{
    wire::Frame frame;
    frame.id = id;
    frame.serial = serial;
    frame.flags = flags;
    frame.payload = payload;
    std::lock_guard lock(m_sendMutex);
    if (!wire::WriteAll(m_socket, wire::Encode(frame)))
        throw Exception("connection lost");
}

void VorpClient::sendRequestSync(int timeoutMs, std::uint32_t requestId, const VorpOutputStream& output,
                                 VorpInputStream& input)
{
    const bool wantsAnswer = &input != &VorpInputStream::noResponse();
    std::uint32_t serial;
    {
        std::lock_guard lock(m_mutex);
        if (m_bClosed)
            throw Exception("connection lost");
        serial = m_nextSerial++;
        if (wantsAnswer)
            m_pending[serial];
    }
    try {
        Send(requestId, serial, wantsAnswer ? wire::kWantsAnswer : 0, output.bytes());
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_pending.erase(serial);
        throw;
    }
    if (!wantsAnswer)
        return;
    std::unique_lock lock(m_mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 5000);
    const bool answered = m_answered.wait_until(lock, deadline, [&] { return m_pending[serial].done || m_bClosed; }) &&
                          m_pending[serial].done;
    const Pending pending = m_pending[serial];
    m_pending.erase(serial);
    if (!answered)
        throw Exception(m_bClosed ? "connection lost" : "no answer in time");
    if (pending.error != 0)
        throw Exception("request refused with error " + std::to_string(pending.error));
    input.assign(pending.payload);
}

void VorpClient::subscribeMessageCallback(MessageCallback callback, void* context,
                                          const std::vector<std::uint32_t>& ids, int count)
{
    std::lock_guard lock(m_mutex);
    Subscription s{callback, context, {}, true};
    for (int i = 0; i < count && i < static_cast<int>(ids.size()); ++i)
        s.ids.push_back(ids[static_cast<std::size_t>(i)]);
    m_subscriptions.push_back(std::move(s));
}

void VorpClient::unsubscribeMessageCallback(MessageCallback callback)
{
    std::lock_guard lock(m_mutex);
    for (Subscription& s : m_subscriptions)
        if (s.callback == callback)
            s.active = false;
}

void VorpClient::unregisterCallback(MessageCallback callback, void* context)
{
    std::scoped_lock lock(m_callbackMutex, m_mutex);
    std::erase_if(m_subscriptions,
                  [&](const Subscription& s) { return s.callback == callback && s.context == context; });
}

void VorpClient::ReadLoop()
{
    wire::Frame frame;
    while (wire::ReadFrame(m_socket, frame)) {
        if (frame.flags & wire::kAnswer) {
            std::lock_guard lock(m_mutex);
            const auto it = m_pending.find(frame.serial);
            if (it != m_pending.end()) {
                it->second.done = true;
                it->second.error = frame.error;
                it->second.payload = frame.payload;
            }
            m_answered.notify_all();
            continue;
        }
        std::lock_guard callbackLock(m_callbackMutex);
        std::vector<Subscription> targets;
        {
            std::lock_guard lock(m_mutex);
            for (const Subscription& s : m_subscriptions)
                if (s.active && std::find(s.ids.begin(), s.ids.end(), frame.id) != s.ids.end())
                    targets.push_back(s);
        }
        for (const Subscription& s : targets) {
            VorpInputStream input(frame.payload);
            MessageHeader header{frame.id, frame.error};
            try {
                s.callback(s.context, header, input);
            } catch (...) {
                // A callback's failure ends only its own message.
            }
        }
    }
    std::lock_guard lock(m_mutex);
    m_bClosed = true;
    m_answered.notify_all();
}

} // namespace vorpplus
