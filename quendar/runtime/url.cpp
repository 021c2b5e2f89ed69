/*
 * Splits a connection URL into scheme, credentials, host and port, and finds the absolute local
 * path behind a file URL. Parse empties the record first and stores parts only after their length
 * checks; LocalPath then reads the host field, where a file URL keeps its path.
 */
#include "quendar/runtime/url.h"

#include <limits>

#include "platform/base/nativepath.h"

namespace Quendar {

namespace {
// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool EqualsNoCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i])
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

void DropTrailingSlash(std::string& s)
{
    if (!s.empty() && s.back() == '/')
        s.pop_back();
}

// Stops at the first other character: "554/live" gives 554, and text without leading digits gives
// 0. Checking the limit after each digit keeps the 64-bit value from overflowing.
std::int32_t LeadingNumber(const std::string& s)
{
    std::int64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}
} // namespace

void CURL::Clear()
{
    m_url.clear();
    m_scheme.clear();
    m_user.clear();
    m_password.clear();
    m_host.clear();
    m_port = 0;
}

bool CURL::IsFile() const
{
    return EqualsNoCase(m_scheme, "file");
}

std::optional<std::string> CURL::LocalPath() const
{
    if (!IsFile())
        return std::nullopt;
    std::string path = m_host;
    constexpr std::size_t kLocalHost = 9; // "localhost"
    // "localhost/a/b" becomes "/a/b": the slash after the host is kept because it starts the
    // absolute path.
    if (path.size() > kLocalHost && path[kLocalHost] == '/' && EqualsNoCase(path.substr(0, kLocalHost), "localhost"))
        path.erase(0, kLocalHost);
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

std::optional<QString> LocalPathOfFileUrl(const QString& url)
{
    CURL record;
    if (!record.Parse(url))
        return std::nullopt;
    const std::optional<std::string> path = record.LocalPath();
    if (!path)
        return std::nullopt;
    return vt::PathFromNative(*path);
}

bool CURL::Parse(const QString& url)
{
    Clear();
    const QByteArray utf8 = vt::NativePath(url);
    if (static_cast<std::size_t>(utf8.size()) > kMaxUrl)
        return false;
    std::string whole(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::string scheme;
    std::string rest = whole;
    if (const std::size_t sep = whole.find("://"); sep != std::string::npos) {
        scheme = whole.substr(0, sep);
        rest = whole.substr(sep + 3);
    } else if (whole.size() > 5 && EqualsNoCase(whole.substr(0, 5), "file:") && whole[5] == '/') {
        scheme = whole.substr(0, 4);
        rest = whole.substr(5);
    }
    if (scheme.size() > kMaxScheme)
        return false;
    // Stored ahead of the other parts because IsFile reads it just below; from here on a refusal
    // has to call Clear.
    m_scheme = scheme;

    std::string user, password, host;
    std::int32_t port = 0;
    if (IsFile()) {
        host = rest;
    } else {
        const std::size_t authorityEnd = rest.find('/');
        const std::size_t at = rest.find('@');
        if (at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd)) {
            const std::string credentials = rest.substr(0, at);
            if (credentials.size() > kMaxCredentials)
                return Clear(), false;
            const std::size_t colon = credentials.find(':');
            user = credentials.substr(0, colon);
            if (colon != std::string::npos)
                password = credentials.substr(colon + 1);
            rest = rest.substr(at + 1);
        }
        if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
            host = rest.substr(0, colon);
            port = LeadingNumber(rest.substr(colon + 1));
        } else {
            host = rest;
        }
    }
    // Done before the length check, so a trailing slash does not count towards kMaxHost.
    DropTrailingSlash(host);
    if (user.size() > kMaxUserName || password.size() > kMaxPassword || host.size() > kMaxHost)
        return Clear(), false;
    m_url = std::move(whole);
    m_user = std::move(user);
    m_password = std::move(password);
    m_host = std::move(host);
    m_port = port;
    return true;
}

} // namespace Quendar
