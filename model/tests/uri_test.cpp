// The URL record: splitting into six parts, putting them together again, the base address.
#include <gtest/gtest.h>

#include "model/uri.h"

namespace {

TEST(Uri, SplitsIntoSixPartsAndRebuilds)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* authority;
        const char* port;
        const char* user;
        const char* password;
        const char* query;
        const char* text; // ToString
        const char* base; // GetBaseUrl
    };
    // One trailing slash is dropped, so "h//" becomes "h/", but a slash before a query stays and
    // even ends up in the port "80/". A query is cut off first, so ':' and '@' inside it do not
    // count. Empty parts before a separator are not split off: "://h" and "@h" remain authority,
    // and ":w" becomes the user. The port starts after the first colon, which gives ":1]:554" for
    // the bracketed address.
    const Case cases[] = {
        {"http://h:80", "http", "h:80", "80", "", "", "", "http://h:80", "http://h:80"},
        {"http://u:w@h", "http", "h", "", "u", "w", "", "http://u:w@h", "http://h"},
        {"h:80", "", "h:80", "80", "", "", "", "h:80", "h:80"},
        {"http://h/", "http", "h", "", "", "", "", "http://h", "http://h"},
        {"http://h//", "http", "h/", "", "", "", "", "http://h/", "http://h/"},
        {"http://h:80/?q", "http", "h:80/", "80/", "", "", "q", "http://h:80/?q", "http://h:80/"},
        {"http://h?q:80", "http", "h", "", "", "", "q:80", "http://h?q:80", "http://h"},
        {"://h", "", "://h", "", "", "", "", "://h", "://h"},
        {"@h", "", "@h", "", "", "", "", "@h", "@h"},
        {"http://:w@h", "http", "h", "", ":w", "", "", "http://:w@h", "http://h"},
        {"http://h?q1@q2", "http", "h", "", "", "", "q1@q2", "http://h?q1@q2", "http://h"},
        {"http://u@h?q1@q2", "http", "h", "", "u", "", "q1@q2", "http://u@h?q1@q2", "http://h"},
        {"rtsp://[fe80::1]:554", "rtsp", "[fe80::1]:554", ":1]:554", "", "", "", "rtsp://[fe80::1]:554",
         "rtsp://[fe80::1]:554"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const CUri uri(QString::fromUtf8(c.url));
        EXPECT_EQ(uri.m_strScheme.toStdString(), c.scheme);
        EXPECT_EQ(uri.m_strAuthority.toStdString(), c.authority);
        EXPECT_EQ(uri.m_strPort.toStdString(), c.port);
        EXPECT_EQ(uri.m_strUser.toStdString(), c.user);
        EXPECT_EQ(uri.m_strPassword.toStdString(), c.password);
        EXPECT_EQ(uri.m_strQuery.toStdString(), c.query);
        EXPECT_EQ(uri.ToString().toStdString(), c.text);
        EXPECT_EQ(uri.GetBaseUrl().toStdString(), c.base);
    }
}

TEST(Uri, APasswordAloneIsWrittenAfterAColonAndSetHostTakesTheLastColon)
{
    CUri uri;
    uri.m_strScheme = QStringLiteral("http");
    uri.m_strAuthority = QStringLiteral("h");
    uri.m_strPassword = QStringLiteral("w");
    EXPECT_EQ(uri.ToString(), QStringLiteral("http://:w@h"));
    // Here the last colon counts, so the port is 554, unlike in the constructor's result for the
    // same host.
    uri.SetHost(QStringLiteral("[fe80::1]:554"));
    EXPECT_EQ(uri.m_strPort, QStringLiteral("554"));
    EXPECT_EQ(uri.m_strAuthority, QStringLiteral("[fe80::1]:554"));
    // A colon at the very start begins no port, and the 554 from before must be cleared.
    uri.SetHost(QStringLiteral(":1"));
    EXPECT_TRUE(uri.m_strPort.isEmpty());
}

TEST(Uri, TheRedactedTextHidesOnlyAPassword)
{
    // The mask has three characters whatever the password's length, so the length does not show
    // either.
    EXPECT_EQ(CUri(QStringLiteral("http://u:secret@h:80?q")).ToRedactedString(), QStringLiteral("http://u:***@h:80?q"));
    EXPECT_EQ(CUri(QStringLiteral("http://u@h")).ToRedactedString(), QStringLiteral("http://u@h"));
    // Parsing puts ":secret" into the user part and leaves the password empty, so the mask has to
    // cover this form as well.
    EXPECT_EQ(CUri(QStringLiteral("http://:secret@h")).ToRedactedString(), QStringLiteral("http://:***@h"));
}

} // namespace
