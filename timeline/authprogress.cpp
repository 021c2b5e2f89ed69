/*
 * Runs an authenticity check to its end, through the installed dialog if there is one and
 * otherwise through a temporary observer and a nested event loop.
 */
#include "timeline/authprogress.h"

#include <QEventLoop>
#include <QTimer>

#include "platform/ui/winuser.h"

namespace timeline {
namespace {

AuthenticityProgress& Installed()
{
    // Built on first use, so installing works even during static initialisation; an empty function
    // means no dialog.
    static AuthenticityProgress progress;
    return progress;
}

// Notes the manager's report of the check's end.
class EndWatcher final : public mediadb::ISDKMediaDatabaseEvents {
public:
    explicit EndWatcher(mediadb::ISDKMediaDatabase& manager) : m_manager(manager) { m_manager.AttachObserver(this); }
    ~EndWatcher() { m_manager.DetachObserver(this); }
    EndWatcher(const EndWatcher&) = delete;
    EndWatcher& operator=(const EndWatcher&) = delete;

    bool Ended() const { return m_ended; }
    void OnAuthenticationProgress(::ISDKMediaDatabase* database, int percent, int) override
    {
        // Reports about other databases are passed over.
        if (database == static_cast<::ISDKMediaDatabase*>(&m_manager) && percent >= 100)
            m_ended = true;
    }

private:
    mediadb::ISDKMediaDatabase& m_manager;
    bool m_ended = false;
};

} // namespace

void SetAuthenticityProgress(AuthenticityProgress progress)
{
    Installed() = std::move(progress);
}

INT_PTR RunAuthenticityProgress(mediadb::ISDKMediaDatabase& manager, const std::function<void()>& start)
{
    if (const AuthenticityProgress& dialog = Installed())
        return dialog(manager, start);
    // Must be attached before start(): an end reported from within that call is then already noted
    // and no loop is entered.
    EndWatcher watcher(manager);
    start();
    if (!watcher.Ended()) {
        // The check's progress and end arrive through the message loop; the timeline keeps
        // running meanwhile.
        QEventLoop loop;
        // The observer only sets a flag, so the loop looks at it every 20 ms and quits on the
        // first look after the end.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (watcher.Ended())
                loop.quit();
        });
        poll.start(20);
        loop.exec();
    }
    return IDOK;
}

} // namespace timeline
