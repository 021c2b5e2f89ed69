// The recording manager's remote-control protocol, client side: synchronous requests with
// wide-string payloads, and callbacks for the messages the manager sends on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

namespace vorpplus {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // The protocol's message text.
    const char* getMessage() const { return what(); }
};

class VorpOutputStream {
public:
    void writeWString(const QString& text);
    void writeUInt32(std::uint32_t value);
    void writeUShort(std::uint16_t value);
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

class VorpInputStream {
public:
    VorpInputStream() = default;
    explicit VorpInputStream(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // Throws Exception when the payload holds no further string.
    QString readWString();
    std::uint32_t readUInt32();
    // Throws Exception when the payload holds fewer than two further bytes.
    std::uint16_t readUShort();
    void assign(QByteArray bytes)
    {
        m_bytes = std::move(bytes);
        m_offset = 0;
    }
    // The stream that stands for "no answer wanted".
    static VorpInputStream& noResponse();

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

struct MessageHeader {
    std::uint32_t messageId = 0;
    std::int32_t errorCode = 0;
};

using MessageCallback = void (*)(void* context, const MessageHeader& header, VorpInputStream& input);

// One connection. The address is "scheme://[user[:password]@]host:port"; only host and port
// are used here.
class VorpClient {
public:
    // Throws Exception when the manager cannot be reached.
    VorpClient(const std::string& address, int flags, int reserved);
    ~VorpClient();
    VorpClient(const VorpClient&) = delete;
    VorpClient& operator=(const VorpClient&) = delete;

    // timeoutMs 0 means 5000. Throws Exception on a time-out, a lost connection or an error
    // answer; returns at once for the no-response stream.
    void sendRequestSync(int timeoutMs, std::uint32_t requestId, const VorpOutputStream& output,
                         VorpInputStream& input);
    // The callback runs on the client's reader thread for each listed message identifier.
    void subscribeMessageCallback(MessageCallback callback, void* context, const std::vector<std::uint32_t>& ids,
                                  int count);
    void unsubscribeMessageCallback(MessageCallback callback);
    // After this returns, the callback is not running and will not be called with the context.
    void unregisterCallback(MessageCallback callback, void* context);

private:
    struct Pending {
        bool done = false;
        std::int32_t error = 0;
        QByteArray payload;
    };
    struct Subscription {
        MessageCallback callback;
        void* context;
        std::vector<std::uint32_t> ids;
        bool active = true;
    };
    void ReadLoop();
    void Send(std::uint32_t id, std::uint32_t serial, std::uint8_t flags, const QByteArray& payload);

    int m_socket = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::map<std::uint32_t, Pending> m_pending;
    std::vector<Subscription> m_subscriptions;
    std::uint32_t m_nextSerial = 1;
    bool m_bClosed = false;
    // Held while a callback runs, so unregistering waits for it.
    std::mutex m_callbackMutex;
    std::mutex m_sendMutex;
};

// Frame layout shared by client and the loopback server.
namespace wire {
enum : std::uint8_t { kWantsAnswer = 1, kAnswer = 2, kMessage = 4 };
struct Frame {
    std::uint32_t id = 0;
    std::uint32_t serial = 0;
    std::int32_t error = 0;
    std::uint8_t flags = 0;
    QByteArray payload;
};
QByteArray Encode(const Frame& frame);
// Reads one whole frame; false at the end of the connection or on a malformed frame.
bool ReadFrame(int socket, Frame& frame);
bool WriteAll(int socket, const QByteArray& bytes);
} // namespace wire

} // namespace vorpplus
