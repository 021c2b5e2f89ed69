/*
 * Fetches the configuration from a recording manager and passes it to the parser. SyncSorv drives
 * it: FetchSorvConfiguration connects, logs on if asked and adjusts the system's user, then
 * subscribes and polls while OnSorvConfig gathers the parts on the client's reader thread. The two
 * threads share a Collector on the fetch's stack, so the callback is removed and the client
 * destroyed before the text is used. With setup tracing at info level a masked copy of the
 * document is written near the trace log before it is parsed.
 */
#include "model/sorvsync.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "common/trace.h"
#include "model/device.h"
#include "model/system.h"
#include "model/user.h"
#include "outside/vorpp4/vorpclient.h"

using namespace Qt::StringLiterals;

namespace Sorv {

namespace {

constexpr std::uint32_t kLogOn = 0xd0021431;
constexpr std::uint32_t kConfigSubscribe = 0xd0001431;
constexpr std::uint32_t kConfigUnsubscribe = 0xd0011431;
constexpr std::uint32_t kConfigNotification = 0xd0051430;
constexpr DWORD kCategory = TRACE_CATEGORY_SETUP;
constexpr int kPollMs = 50;

// One mask bit may grant several flags, as 0x8000 does with 0x300.
struct Translation {
    std::uint32_t bit;
    int flags;
};
constexpr Translation kTranslations[] = {
    {0x2, 0x1},         {0x4, 0x2},       {0x8, 0x4},         {0x2000, 0x8},       {0x4000, 0x80},
    {0x8000, 0x300},    {0x10000, 0x400}, {0x20000, 0x10},    {0x40000, 0x40},     {0x80000, 0x800},
    {0x100000, 0x1000}, {0x200000, 0x20}, {0x800000, 0x2000}, {0x1000000, 0x4000},
};

// Written by the client's reader thread; the text is read only after the callback is gone.
struct Collector {
    // Guards text and received while notifications can still arrive.
    std::mutex mutex;
    QString text;
    // Lets the polling loop see the end without taking the mutex.
    std::atomic<bool> done{false};
    int received = 0;
    // Filled before the callback is registered and not changed afterwards, so the reader thread
    // reads it without the lock.
    QStringList expected;
};

void OnSorvConfig(void* context, const vorpplus::MessageHeader& header, vorpplus::VorpInputStream& input)
{
    auto* collector = static_cast<Collector*>(context);
    // An error leaves received and done alone, so the fetch goes on waiting until its time is up.
    if (header.errorCode != 0) {
        VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"OnSorvConfig", u"VORPP error %d", header.errorCode);
        return;
    }
    if (header.messageId != kConfigNotification)
        return;
    const QString path = input.readWString();
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole path.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    bool wanted = false;
    for (const QString& expected : collector->expected)
        wanted = wanted || name.compare(expected, Qt::CaseInsensitive) == 0;
    if (!wanted)
        return;
    // Strings are read in the order they were sent, the path first. A declaration has to go
    // because it would be malformed XML inside the wrapping element.
    const QString xml = StripDeclarations(input.readWString());
    std::lock_guard lock(collector->mutex);
    collector->text += xml;
    // With the single part SyncSorv asks for, the first arrival sets done.
    if (++collector->received == collector->expected.size())
        collector->done.store(true, std::memory_order_release);
}

// An exception's own message wins over what, so what may be null when error is given, but not when
// both would be.
void TraceFailure(const char16_t* what, const std::exception* error)
{
    if (error)
        VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"SorvConfig", u"%S", error->what());
    else
        VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"SorvConfig", u"%s", what);
}

} // namespace

std::uint32_t ParsePrivilegeMask(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    // At most one sign is taken: "+-5" has no digit after its sign and gives 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i].unicode() - u'0');
    // Unsigned arithmetic wraps instead of overflowing, so "-1" gives a mask with all 32 bits set.
    return negative ? 0u - value : value;
}

int TranslatePrivileges(std::uint32_t mask)
{
    // A mask of 0 still gives 3, and bits missing from the table are ignored. Mask 0x8002 adds 0x1
    // and 0x300, which makes 0x303.
    int flags = 3;
    for (const Translation& t : kTranslations)
        if (mask & t.bit)
            flags |= t.flags;
    return flags;
}

void SyncSorvUser(ISystem& system, const QString& name, const QString& password, std::uint32_t mask)
{
    const int flags = TranslatePrivileges(mask);
    // An existing account can lose flags here but not gain any, and its password is left alone:
    // flags 0x13 and a mask of 0x2 leave 0x3.
    if (IUser* user = system.FindUserByName(name))
        user->SetFlags(user->GetFlags() & flags);
    else
        system.AddUser(system.NextUserId(), name, password, flags);
}

std::optional<QString> FetchSorvConfiguration(ISystem& system, const QString& address, const QStringList& parts,
                                              const FetchOptions& options)
{
    // Declared before the client, so on an early exit the client is destroyed first and its thread
    // cannot reach a collector that is gone.
    Collector collector;
    collector.expected = parts;
    std::unique_ptr<vorpplus::VorpClient> client;
    try {
        client = std::make_unique<vorpplus::VorpClient>(address.toStdString(), 0, 0);
    } catch (const std::exception& error) {
        TraceFailure(nullptr, &error);
        return std::nullopt;
    }
    if (options.logOn) {
        // Whatever goes wrong in the log-on ends the fetch: no user is made or changed from an
        // answer that never came.
        const CUri url(address);
        try {
            vorpplus::VorpOutputStream output;
            output.writeWString(url.m_strUser + u':' + url.m_strPassword);
            vorpplus::VorpInputStream input;
            client->sendRequestSync(500, kLogOn, output, input);
            (void)input.readWString();
            // The mask is the answer's second string; the first must be read to get to it.
            const std::uint32_t mask = ParsePrivilegeMask(input.readWString());
            SyncSorvUser(system, url.m_strUser, url.m_strPassword, mask);
        } catch (const std::exception& error) {
            TraceFailure(u"LOGON request failed", &error);
            return std::nullopt;
        } catch (...) {
            TraceFailure(u"LOGON request failed", nullptr);
            return std::nullopt;
        }
    }
    // Registered before the subscribe request, so that a notification sent right after it already
    // finds its receiver.
    client->subscribeMessageCallback(&OnSorvConfig, &collector, {kConfigNotification}, 1);
    bool subscribed = true;
    try {
        client->sendRequestSync(0, kConfigSubscribe, vorpplus::VorpOutputStream(),
                                vorpplus::VorpInputStream::noResponse());
    } catch (const std::exception& error) {
        TraceFailure(u"CONFIG_SUBSCRIBE request failed", &error);
        subscribed = false;
    }
    // A failed subscription skips the wait but not the clean-up below it.
    for (int elapsed = 0; subscribed && !collector.done.load(std::memory_order_acquire);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        // Keeps this thread's events moving during the wait. Their handlers can therefore run
        // while the fetch is still in progress.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        elapsed += kPollMs;
        // Time is counted in steps, not measured. With 2000 ms the loop gives up after the 41st
        // step, at 2050.
        if (elapsed > options.waitMs)
            break;
    }
    try {
        client->sendRequestSync(0, kConfigUnsubscribe, vorpplus::VorpOutputStream(),
                                vorpplus::VorpInputStream::noResponse());
    } catch (const std::exception& error) {
        // Not a reason to fail: what has been collected so far is still used.
        TraceFailure(u"CONFIG_UNSUBSCRIBE request failed", &error);
    }
    client->unsubscribeMessageCallback(&OnSorvConfig);
    client->unregisterCallback(&OnSorvConfig, &collector);
    // From here no callback can run, so the collector is read without its mutex.
    client.reset();
    if (!subscribed)
        return std::nullopt;
    // One part is enough: if the time ran out with others outstanding, the document holds just
    // those that came.
    if (collector.received == 0) {
        TraceFailure(u"Failed to retrieve Sorv configuration.", nullptr);
        return std::nullopt;
    }
    return u"<system>"_s + collector.text + u"</system>"_s;
}

QStringList DefaultSecretNames()
{
    // Names are compared whole and in any case, so "pw" does not cover "chapPw" and both are
    // listed.
    return {u"password"_s, u"chapPw"_s, u"passwd"_s, u"pw"_s, u"secret"_s, u"token"_s, u"key"_s};
}

QString MaskSecrets(const QString& document, const QStringList& secrets)
{
    QString out = document;
    // Stars replace characters one for one, so offsets found in the unchanged document stay valid
    // in out for every later pattern.
    const auto star = [&](qsizetype from, qsizetype length) {
        for (qsizetype i = from; i < from + length; ++i)
            out[i] = u'*';
    };
    // Passwords of URLs, wherever a URL stands.
    static const QRegularExpression userInfo(QStringLiteral(R"(://[^:/@\s<>"']*:([^@\s<>"']*)@)"));
    // Just the part between the colon and the at sign is starred: user "u" with password "abc"
    // becomes u:***.
    for (auto it = userInfo.globalMatch(document); it.hasNext();) {
        const auto m = it.next();
        star(m.capturedStart(1), m.capturedLength(1));
    }
    for (const QString& name : secrets) {
        const QString n = QRegularExpression::escape(name);
        const QRegularExpression element(u"<"_s + n + u"(?:\\s[^>]*)?>([^<]*)</"_s + n + u"\\s*>"_s,
                                         QRegularExpression::CaseInsensitiveOption);
        for (auto it = element.globalMatch(document); it.hasNext();) {
            const auto m = it.next();
            star(m.capturedStart(1), m.capturedLength(1));
        }
        const QRegularExpression attribute(u"\\s"_s + n + u"\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"_s,
                                           QRegularExpression::CaseInsensitiveOption);
        for (auto it = attribute.globalMatch(document); it.hasNext();) {
            const auto m = it.next();
            // A group that took no part in the match starts at -1, so this picks the double-quoted
            // or the single-quoted value.
            const int g = m.capturedStart(1) >= 0 ? 1 : 2;
            star(m.capturedStart(g), m.capturedLength(g));
        }
        // A controller parameter that names a secret keeps its name and hides its value.
        const QRegularExpression parameter(u"<parameter\\s[^>]*name\\s*=\\s*[\"']"_s + n +
                                               u"[\"'][^>]*>([^<]*)</parameter\\s*>"_s,
                                           QRegularExpression::CaseInsensitiveOption);
        for (auto it = parameter.globalMatch(document); it.hasNext();) {
            const auto m = it.next();
            star(m.capturedStart(1), m.capturedLength(1));
        }
    }
    return out;
}

QString DumpFileName(const IDevice& device)
{
    QString digits;
    // Separators drop out and the case stays: "00-1A:2b" gives "001A2b".
    for (const QChar c : device.GetMacAddress())
        if (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'))
            digits += c;
    QString name = u"sorv-"_s + device.GetName() + u'-' + digits + u".xml"_s;
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    // Slashes in the device's name are replaced too, so the result remains one file name inside
    // the folder.
    for (QChar& c : name)
        if (refused.contains(c) || c.unicode() < 0x20)
            c = u'_';
    return name;
}

bool DumpSorvConfiguration(const IDevice& device, const QString& document, const QString& folder)
{
    QFile file(QDir(folder).filePath(DumpFileName(device)));
    // Truncate makes each dump replace the device's earlier one of the same name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    return file.write(MaskSecrets(document).toUtf8()) >= 0;
}

bool SyncSorv(ISystem& system, IDevice& manager, std::unique_ptr<DeviceList>& slot, const FetchOptions& options)
{
    const std::optional<QString> document =
        FetchSorvConfiguration(system, manager.GetAddressRecord().ToString(), {u"devices"_s}, options);
    // The slot has not been touched at this point, so a failed fetch leaves the caller's list as
    // it was.
    if (!document) {
        VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"SyncSorv", u"Failed to read Sorv configuration from %s",
                        manager.GetAddressRecord().ToRedactedString());
        return false;
    }
    const DWORD bits = TRACE_BIT_INFO | TRACE_CATEGORY_SETUP;
    // Both bits must be set; one of them alone writes no copy.
    if ((g_traceFlagsSystem.load(std::memory_order_relaxed) & bits) == bits) {
        const QFileInfo log(GetTraceLogName());
        // The log name may be a folder or a file, and a file stands for its folder. The result is
        // ignored, so a failed dump does not stop the synchronisation.
        if (!log.filePath().isEmpty())
            DumpSorvConfiguration(manager, *document, log.isDir() ? log.filePath() : log.absolutePath());
    }
    return ParseConfiguration(*document, {&manager, &slot});
}

} // namespace Sorv
