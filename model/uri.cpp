/*
 * Splits a URL text into the fields of a record and joins them into one text again. Parse cuts
 * from left to right: the scheme, then the credentials, then the authority with its query. Both
 * text forms go through Compose and differ only in the user and password handed to it. The
 * authority keeps its port, so m_strPort is a second copy that Compose does not read; a change to
 * one must reach the other, as in SetHost.
 */
#include "model/uri.h"

void CUri::Parse(const QString& url)
{
    *this = CUri();
    qsizetype pos = 0;
    if (const qsizetype sep = url.indexOf(QStringLiteral("://")); sep >= 1) {
        m_strScheme = url.left(sep);
        pos = sep + 3;
    }
    // Credentials end at an "@" before the query only: one inside the query is query text.
    const qsizetype queryAt = url.indexOf(u'?', pos);
    const qsizetype at = url.indexOf(u'@', pos);
    if (at >= 1 && (queryAt < 0 || at < queryAt)) {
        const QString credentials = url.mid(pos, at - pos);
        if (const qsizetype colon = credentials.indexOf(u':'); colon >= 1) {
            m_strUser = credentials.left(colon);
            m_strPassword = credentials.mid(colon + 1);
        } else {
            m_strUser = credentials;
        }
        pos = at + 1;
    }
    m_strAuthority = url.mid(pos);
    if (m_strAuthority.endsWith(u'/'))
        m_strAuthority.chop(1);
    // The query starts at the first "?", whatever follows it.
    if (const qsizetype q = m_strAuthority.indexOf(u'?'); q >= 1) {
        m_strQuery = m_strAuthority.mid(q + 1);
        m_strAuthority.truncate(q);
    }
    if (const qsizetype c = m_strAuthority.indexOf(u':'); c >= 1)
        m_strPort = m_strAuthority.mid(c + 1);
}

QString CUri::ToString() const
{
    return Compose(m_strPassword, m_strUser);
}

QString CUri::ToRedactedString() const
{
    // Credentials that begin with ":" stay whole in the user: what follows the colon is a
    // password all the same.
    const qsizetype colon = m_strUser.indexOf(u':');
    // A user of ":pw" with no password comes out as ":***@" before the authority.
    const bool secret = !m_strPassword.isEmpty() || colon >= 0;
    return Compose(secret ? QStringLiteral("***") : QString(), colon >= 0 ? m_strUser.left(colon) : m_strUser);
}

QString CUri::Compose(const QString& password, const QString& user) const
{
    QString s;
    if (!m_strScheme.isEmpty())
        s += m_strScheme + QStringLiteral("://");
    if (!user.isEmpty() || !password.isEmpty()) {
        s += user;
        if (!password.isEmpty())
            s += u':' + password;
        s += u'@';
    }
    s += m_strAuthority;
    if (!m_strQuery.isEmpty())
        s += u'?' + m_strQuery;
    return s;
}

void CUri::SetHost(const QString& host)
{
    m_strAuthority = host;
    const qsizetype c = host.lastIndexOf(u':');
    m_strPort = c >= 1 ? host.mid(c + 1) : QString();
}

QString CUri::GetBaseUrl() const
{
    return m_strScheme.isEmpty() ? m_strAuthority : m_strScheme + QStringLiteral("://") + m_strAuthority;
}
