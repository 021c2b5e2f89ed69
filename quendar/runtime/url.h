// The URL record of a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "records/refcounted.h"

namespace Quendar {

class CURL : public ObjectTracker::CTrackedObject {
public:
    // Field sizes, in UTF-8 bytes.
    static constexpr std::size_t kMaxUrl = 400;
    static constexpr std::size_t kMaxScheme = 15;
    static constexpr std::size_t kMaxCredentials = 127;
    static constexpr std::size_t kMaxUserName = 63;
    static constexpr std::size_t kMaxPassword = 63;
    static constexpr std::size_t kMaxHost = 255;

    // Splits "scheme://[user[:password]@]host[:port]" or "file://path". A file URL keeps
    // everything after "://" as its path (after "file:" in the short form "file:/path");
    // other schemes take credentials from before an "@" in the authority (the part before the
    // first "/"). One trailing "/" of the host or path is dropped. A part longer than its field
    // is refused rather than cut, since a cut path names another file: Parse then returns false
    // and leaves every field empty.
    bool Parse(const QString& url);

    const std::string& Url() const { return m_url; }
    const std::string& Scheme() const { return m_scheme; }
    const std::string& UserName() const { return m_user; }
    const std::string& Password() const { return m_password; }
    // The host, or for a file URL the path.
    const std::string& Host() const { return m_host; }
    std::int32_t Port() const { return m_port; }
    bool IsFile() const;
    // For a file URL, the absolute local path it names (UTF-8): the path itself, or what
    // follows the host "localhost". None for other URLs, other hosts and relative paths, which
    // would depend on the working folder. Percent signs are taken literally: callers hand over
    // plain paths.
    std::optional<std::string> LocalPath() const;

private:
    void Clear();

    std::string m_url;
    std::string m_scheme;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    std::int32_t m_port = 0;
};

// The absolute local path a file URL names; none when `url` is no such URL.
std::optional<QString> LocalPathOfFileUrl(const QString& url);

} // namespace Quendar
