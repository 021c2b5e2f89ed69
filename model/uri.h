// The URL record: six texts (scheme, authority, port, user, password, query) split from a URL
// text and put together again. There is no path part: everything between the credentials and
// the query belongs to the authority. Nothing is validated or decoded.
#pragma once

#include <QString>

class CUri {
public:
    CUri() = default;
    explicit CUri(const QString& url) { Parse(url); }

    void Parse(const QString& url);
    // With the password: for connecting only, never for traces or stored texts.
    QString ToString() const;
    // The same with "***" in place of a password, for traces and messages.
    QString ToRedactedString() const;
    // Authority as given; the port is the text after its last ":".
    void SetHost(const QString& host);
    // Scheme, "://" and authority (the authority alone without a scheme).
    QString GetBaseUrl() const;

    bool operator==(const CUri&) const = default;

    QString m_strScheme;
    QString m_strAuthority;
    QString m_strPort;
    QString m_strUser;
    QString m_strPassword;
    QString m_strQuery;

private:
    QString Compose(const QString& password, const QString& user) const;
};
