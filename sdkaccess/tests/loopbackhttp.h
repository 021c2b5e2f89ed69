// A small HTTP/1.1 server on a free loopback port, plain or TLS (a self-signed certificate for
// 127.0.0.1 made at start), answering each request with what the test's script returns: a
// status with headers and body, after a delay, or a long stream of filler bytes. Every request
// is logged with its target and Authorization header. One connection per request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopbackhttp {

// What Serve reads from one request. Other headers and any body are not kept.
struct Request {
    std::string method;
    std::string target;
    // Empty when the request had none.
    std::string authorization;
};

// The script's answer. Serve writes the status line, then these headers as given, and adds
// Content-Length and Connection itself, so a script should not list those two.
struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waited before anything is sent.
    std::chrono::milliseconds delay{0};
    // After body: this many filler bytes, with a Content-Length when `announce` is set, else
    // until the connection closes.
    long long streamBytes = 0;
    // A body of 10 bytes with streamBytes at 1000 is announced as 1010. When streamBytes is 0 the
    // length is sent whatever this flag says.
    bool announce = true;
};

using Script = std::function<Reply(const Request&)>;

// The certificate and key of every TLS server of the process; the certificate also as a PEM file
// for the client to trust.
struct Credentials {
    // The key and certificate belong to the process-wide object from Get and last as long as it
    // does. Each SSL_CTX holds its own references, so a server that frees its context leaves them
    // intact.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // Stays empty when the temporary file could not be created.
    std::string caFile;

    // A function-local static is initialised once even when threads race for it, so all TLS
    // servers present the same certificate and a client needs to trust just one file.
    static const Credentials& Get()
    {
        static const Credentials made = Make();
        return made;
    }

private:
    static Credentials Make()
    {
        Credentials c;
        c.key = EVP_EC_gen("P-256");
        c.cert = X509_new();
        // The version field counts from zero: 2 means X.509 version 3, the one that may carry the
        // extension added below.
        X509_set_version(c.cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c.cert), 1);
        // Valid from one hour before now until 24 hours after it.
        X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c.cert), 24 * 3600);
        X509_set_pubkey(c.cert, c.key);
        X509_NAME* name = X509_get_subject_name(c.cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which together with signing by its own key makes
        // the certificate self-signed.
        X509_set_issuer_name(c.cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, c.cert, c.cert, nullptr, nullptr, 0);
        // A client that connects to an IP address looks for it in the subject alternative names,
        // so the common name alone would not pass its check. X509_add_ext stores a copy, hence the
        // free here.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(c.cert, san, -1);
            X509_EXTENSION_free(san);
        }
        // Signed last, because the signature covers all fields set above; a later change would
        // make it invalid.
        X509_sign(c.cert, c.key, EVP_sha256());
        std::string path = (std::filesystem::temp_directory_path() / "loopbackhttp-XXXXXX").string();
        // mkstemp replaces the XXXXXX inside path, so the string holds the real file name
        // afterwards. That is why it gets the writable buffer.
        const int fd = ::mkstemp(path.data());
        if (fd >= 0) {
            // The stream takes over the descriptor, so fclose closes both and fd must not be
            // closed separately.
            FILE* f = ::fdopen(fd, "w");
            PEM_write_X509(f, c.cert);
            std::fclose(f);
            c.caFile = path;
        }
        return c;
    }
};

class Server {
public:
    // Binds and listens before returning, so a test may connect to Port() at once: early clients
    // wait in the listen backlog until the accept thread takes them.
    Server(bool tls, Script script) : m_script(std::move(script))
    {
        // A client that gives up mid-answer must not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        if (tls) {
            const Credentials& c = Credentials::Get();
            m_ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(m_ctx, c.cert);
            SSL_CTX_use_PrivateKey(m_ctx, c.key);
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one; getsockname reads the choice back. If bind or
        // listen fails, m_port stays 0.
        addr.sin_port = 0;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_listen, 64) == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
            m_port = ntohs(addr.sin_port);
        }
        // Started last, since the thread uses the listening socket and its workers use the TLS
        // context.
        m_acceptor = std::thread([this] { Accept(); });
    }

    // The order matters. The accept thread is joined first, so no further workers can appear. The
    // workers are joined next, and only then are the socket and the TLS context they use released.
    ~Server()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_lock);
            // Taken out of the list so that the joins run without the lock. A worker needs m_lock
            // to log its request, and joining it while holding the lock would deadlock.
            workers.swap(m_workers);
        }
        for (std::thread& w : workers)
            w.join();
        ::close(m_listen);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
    }

    int Port() const { return m_port; }
    std::string Base() const
    {
        return std::string(m_ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }
    // Returns a copy made under the lock, so a test can read it while workers are still adding
    // requests.
    std::vector<Request> Requests()
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    // Owns the socket and the TLS session of one client, so each early return in Serve closes
    // both.
    struct Connection {
        int fd = -1;
        SSL* ssl = nullptr;
        ~Connection()
        {
            if (ssl) {
                // Sends the TLS closing notice, which needs the descriptor still open; so the
                // session ends before the socket is closed.
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            if (fd >= 0)
                ::close(fd);
        }
        // Waits for input at most `ms`; -1 on error or close, 0 on time-out.
        long Read(char* buffer, int size, int ms)
        {
            // TLS may hold bytes it has already decrypted. The socket would show nothing new for
            // them, and polling would wait for data that is already here.
            if (!ssl || SSL_pending(ssl) == 0) {
                pollfd p{fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, ms);
                if (ready <= 0)
                    return ready == 0 ? 0 : -1;
            }
            const long n = ssl ? SSL_read(ssl, buffer, size) : ::recv(fd, buffer, static_cast<size_t>(size), 0);
            // After a successful poll, 0 from recv means that the client closed. It becomes -1,
            // because 0 is reserved for a time-out.
            return n > 0 ? n : -1;
        }
        bool Write(const std::string& data)
        {
            size_t sent = 0;
            // One call may take only part of the data, so sending continues from the offset
            // reached until everything is gone or a call fails.
            while (sent < data.size()) {
                const long n = ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                                   : ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        }
    };

    void Accept()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The wait ends after at most 100 ms, so a stop request is noticed even when no client
            // ever connects.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_lock);
            // Each connection gets its own thread, so a reply with a long delay does not hold up
            // other clients.
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // Sleeps in slices of 10 ms so that the destructor need not sit out a long delay. False means
    // the server is stopping and the caller should send nothing more.
    bool Sleep(std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !m_stop;
    }

    void Serve(int fd)
    {
        Connection c;
        c.fd = fd;
        // Every blocking call on the connection ends within a bound.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (m_ctx) {
            c.ssl = SSL_new(m_ctx);
            SSL_set_fd(c.ssl, fd);
            if (SSL_accept(c.ssl) <= 0)
                return;
        }
        std::string head;
        char buffer[4096];
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos) {
            // Bounds the head in time and size: a client that sends slowly or without end is
            // dropped after 5 seconds or once more than 64 KiB have arrived.
            if (m_stop || head.size() > 65536 || std::chrono::steady_clock::now() > giveUp)
                return;
            const long n = c.Read(buffer, sizeof buffer, 100);
            if (n < 0)
                return;
            // On a time-out n is 0 and nothing is appended; the loop then checks its limits again.
            head.append(buffer, static_cast<size_t>(n));
        }
        Request request;
        const size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is the first 3 characters
        // and the target is the 2 characters from position 4.
        const size_t s1 = line.find(' ');
        const size_t s2 = line.find(' ', s1 + 1);
        request.method = line.substr(0, s1);
        request.target = line.substr(s1 + 1, s2 - s1 - 1);
        for (size_t at = lineEnd + 2; at < head.size();) {
            const size_t end = head.find("\r\n", at);
            // An empty line, where the next line end is found right at the start, closes the
            // header block.
            if (end == std::string::npos || end == at)
                break;
            const std::string header = head.substr(at, end - at);
            const size_t colon = header.find(':');
            std::string key = header.substr(0, colon);
            // Header names ignore case, so the name is lowered before it is compared.
            for (char& ch : key)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (key == "authorization" && colon != std::string::npos)
                request.authorization = header.substr(header.find_first_not_of(' ', colon + 1));
            at = end + 2;
        }
        {
            std::lock_guard lock(m_lock);
            // Logged before the script runs, so a request is on record even when its reply is
            // delayed or never sent.
            m_requests.push_back(request);
        }
        // Runs on the worker's thread and outside m_lock. Several requests can be inside the
        // script at once, so a script that changes shared data has to guard it itself.
        const Reply reply = m_script(request);
        if (!Sleep(reply.delay))
            return;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [k, v] : reply.headers)
            out += k + ": " + v + "\r\n";
        if (reply.streamBytes == 0 || reply.announce)
            out += "Content-Length: " + std::to_string(static_cast<long long>(reply.body.size()) + reply.streamBytes) +
                   "\r\n";
        // The announced close lets a reply without Content-Length end simply where the connection
        // does.
        out += "Connection: close\r\n\r\n";
        if (!c.Write(out) || !c.Write(reply.body))
            return;
        const std::string filler(65536, 'x');
        // With streamBytes at 100000 this sends 65536 bytes and then 34464. The stop flag is
        // checked between pieces, so an endless-looking stream does not block the destructor.
        for (long long left = reply.streamBytes; left > 0 && !m_stop;) {
            const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(filler.size())));
            if (!c.Write(filler.substr(0, n)))
                return;
            left -= static_cast<long long>(n);
        }
    }

    Script m_script;
    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    int m_port = 0;
    // Set by the destructor and read by the accept thread and the workers without a lock, hence
    // atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    // Guards m_workers and m_requests, which different threads change. The port and the context
    // are set before any thread starts and need no guard.
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::vector<Request> m_requests;
};

} // namespace loopbackhttp
