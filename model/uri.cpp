#include "model/uri.h"

void CUri::Parse(const QString& url)
{
    *this = CUri();
    qsizetype pos = 0;
    if (const qsizetype sep = url.indexOf(QStringLiteral("://")); sep >= 1) {
        m_strScheme = url.left(sep);
        pos = sep + 3;
    }
    // The first "@" anywhere after the scheme ends the credentials, even one in the query.
    if (const qsizetype at = url.indexOf(u'@', pos); at >= 1) {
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
    const qsizetype c = m_strAuthority.indexOf(u':');
    const qsizetype q = m_strAuthority.indexOf(u'?');
    if (c >= 1)
        m_strPort = (q >= 0 && c < q) ? m_strAuthority.mid(c + 1, q - c - 1) : m_strAuthority.mid(c + 1);
    if (q >= 1 && c < q) {
        m_strQuery = m_strAuthority.mid(q + 1);
        m_strAuthority.truncate(q);
    }
}

QString CUri::ToString() const
{
    QString s;
    if (!m_strScheme.isEmpty())
        s += m_strScheme + QStringLiteral("://");
    if (!m_strUser.isEmpty() || !m_strPassword.isEmpty()) {
        s += m_strUser;
        if (!m_strPassword.isEmpty())
            s += u':' + m_strPassword;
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
