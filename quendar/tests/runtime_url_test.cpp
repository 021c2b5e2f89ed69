#include <gtest/gtest.h>

#include "quendar/runtime/url.h"

using namespace Quendar;

TEST(Url, SplitsItsParts)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        std::int32_t port;
    };
    const Case cases[] = {
        {"file:///home/op/export/cam1.qzt", "file", "", "", "/home/op/export/cam1.qzt", 0},
        {"file:///home/op/export/", "file", "", "", "/home/op/export", 0},
        {"FILE:///data/a@b:c.qzt", "FILE", "", "", "/data/a@b:c.qzt", 0}, // file paths keep "@" and ":"
        {"rtsp://admin:secret@10.0.0.5:554", "rtsp", "admin", "secret", "10.0.0.5", 554},
        {"http://user@host/", "http", "user", "", "host", 0},
        {"http://host:8080/path", "http", "", "", "host", 8080},
        {"http://host/path@x", "http", "", "", "host/path@x", 0}, // "@" past the authority
        {"tcp://host:99999999999", "tcp", "", "", "host", 2147483647},
        {"tcp://host:x1", "tcp", "", "", "host", 0},
        {"no-scheme-host:21", "", "", "", "no-scheme-host", 21},
        {"filex://somewhere/x", "filex", "", "", "somewhere/x", 0},
        {"", "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        CURL url;
        ASSERT_TRUE(url.Parse(QString::fromUtf8(c.url))) << c.url;
        EXPECT_EQ(url.Url(), c.url);
        EXPECT_EQ(url.Scheme(), c.scheme) << c.url;
        EXPECT_EQ(url.UserName(), c.user) << c.url;
        EXPECT_EQ(url.Password(), c.password) << c.url;
        EXPECT_EQ(url.Host(), c.host) << c.url;
        EXPECT_EQ(url.Port(), c.port) << c.url;
    }
}

TEST(Url, OnlyTheFileSchemeIsAFile)
{
    struct Case {
        const char* url;
        bool file;
    };
    const Case cases[] = {
        {"file:///x", true}, {"File:///x", true}, {"filex:///x", false}, {"fil:///x", false}, {"/x", false}};
    for (const Case& c : cases) {
        CURL url;
        ASSERT_TRUE(url.Parse(QString::fromUtf8(c.url)));
        EXPECT_EQ(url.IsFile(), c.file) << c.url;
    }
}

TEST(Url, KeepsUtf8Paths)
{
    CURL url;
    ASSERT_TRUE(url.Parse(QStringLiteral("file:///m\u00FCnchen/\u6771\u4EAC.qzt")));
    EXPECT_EQ(QString::fromStdString(url.Host()), QStringLiteral("/m\u00FCnchen/\u6771\u4EAC.qzt"));
}

TEST(Url, RefusesPartsLongerThanTheirFields)
{
    struct Case {
        const char* what;
        QString url;
        bool accepted;
    };
    const QString path255 = QStringLiteral("/") + QString(254, QChar(u'p'));
    const Case cases[] = {
        {"path of 255", QStringLiteral("file://") + path255, true},
        {"path of 256", QStringLiteral("file://") + path255 + QStringLiteral("q"), false},
        {"path of 255 and a slash", QStringLiteral("file://") + path255 + QStringLiteral("/"), true},
        {"scheme of 15", QString(15, QChar(u's')) + QStringLiteral("://h"), true},
        {"scheme of 16", QString(16, QChar(u's')) + QStringLiteral("://h"), false},
        {"user of 63", QStringLiteral("rtsp://") + QString(63, QChar(u'u')) + QStringLiteral(":p@h"), true},
        {"user of 64", QStringLiteral("rtsp://") + QString(64, QChar(u'u')) + QStringLiteral(":p@h"), false},
        {"password of 64", QStringLiteral("rtsp://u:") + QString(64, QChar(u'p')) + QStringLiteral("@h"), false},
        {"credentials of 128",
         QStringLiteral("rtsp://") + QString(63, QChar(u'u')) + QStringLiteral(":") + QString(64, QChar(u'p')) +
             QStringLiteral("@h"),
         false},
        {"url of 401 bytes", QStringLiteral("http://") + QString(394, QChar(u'h')), false},
        {"path of 128 two-byte characters", QStringLiteral("file:///") + QString(128, QChar(u'\u00E9')), false},
    };
    for (const Case& c : cases) {
        CURL url;
        EXPECT_EQ(url.Parse(c.url), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_TRUE(url.Url().empty() && url.Host().empty() && url.Scheme().empty()) << c.what;
        }
    }
    // A refused parse also clears what an earlier one left.
    CURL url;
    ASSERT_TRUE(url.Parse(QStringLiteral("file:///ok")));
    EXPECT_FALSE(url.Parse(QStringLiteral("file://") + path255 + QStringLiteral("qq")));
    EXPECT_TRUE(url.Host().empty());
}

TEST(Url, AFileUrlNamesAnAbsoluteLocalPath)
{
    struct Case {
        const char* url;
        const char* path; // null: names no local path
    };
    const Case cases[] = {
        {"file:///home/op/a.qzt", "/home/op/a.qzt"},
        {"FILE:///home/op/a.qzt", "/home/op/a.qzt"},
        {"file://localhost/home/op/a.qzt", "/home/op/a.qzt"},
        {"file://LocalHost/home/op/a.qzt", "/home/op/a.qzt"},
        {"file:/home/op/a.qzt", "/home/op/a.qzt"}, // the short form
        {"file:///home/op/a%20b.qzt", "/home/op/a%20b.qzt"}, // taken literally
        {"file:///home/op/dir/", "/home/op/dir"},
        {"file://C:/exports/a.qzt", nullptr}, // relative here
        {"file://server/share/a.qzt", nullptr},
        {"file://localhost", nullptr},
        {"file:///", nullptr},
        {"file:a.qzt", nullptr},
        {"filex:///home/op/a.qzt", nullptr},
        {"http://localhost/home/op/a.qzt", nullptr},
        {"/home/op/a.qzt", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QString> path = LocalPathOfFileUrl(QString::fromUtf8(c.url));
        ASSERT_EQ(path.has_value(), c.path != nullptr) << c.url;
        if (c.path) {
            EXPECT_EQ(*path, QString::fromUtf8(c.path)) << c.url;
        }
    }
}
