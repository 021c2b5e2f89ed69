/*
 * Runs a search on its own worker thread. For search type 2 it opens one RTSP session per added
 * track, fetches only the description and hands the time range to the callback. The worker reads
 * the filters and the track list without a lock, so they have to be set before start(). One lock
 * covers the callback, another the current session and the stop flag, so stop() can interrupt a
 * request without waiting for a running callback.
 */
#include "searchsession.h"

#include <mutex>
#include <thread>
#include <vector>

#include "session.h"

namespace vorpplus::media {

struct SearchSession::Impl {
    std::string address;
    int type;
    std::mutex lock; // guards the callback; held while one runs
    SearchSessionCallback* callback = nullptr;
    std::vector<std::uint32_t> tracks;
    std::uint32_t startFilter = 0, endFilter = 0xFFFFFFFF;
    std::thread worker;
    std::thread::id workerId;
    std::unique_ptr<RtspSession> session;
    std::mutex sessionLock;
    bool stopped = false; // under sessionLock: a session made after stop() starts stopped

    void run()
    {
        std::uint32_t found = 0;
        if (type == 2) {
            for (const auto track : tracks) {
                {
                    // Creating the session and copying `stopped` form one step against stop():
                    // either stop() finds this session, or the session starts out stopped.
                    std::lock_guard<std::mutex> guard(sessionLock);
                    session = std::make_unique<RtspSession>(address);
                    session->stopping = stopped;
                    session->cancelled = stopped;
                    if (session->url)
                        session->trackUrl = session->url->text() + (session->url->path.back() == '/' ? "" : "/") +
                                            std::to_string(track);
                }
                // Without setup, open() ends after the description, so kind 1 means that the range
                // is known.
                const auto result = session->open(track, true, false);
                if (result.kind == 1 && !session->stopping) {
                    TrackRecord record;
                    record.track = track;
                    record.startTime = session->trackStart();
                    record.endTime = session->trackEnd();
                    // Both ends are inclusive: a track from 100 to 200 passes a filter from 200 to
                    // 300, but not one from 201.
                    if (record.endTime >= startFilter && record.startTime <= endFilter) {
                        ++found;
                        std::lock_guard<std::mutex> guard(lock);
                        if (callback)
                            callback->onTrackReceived(record);
                    }
                }
                session->close();
                if (session->stopping)
                    return;
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        if (callback)
            callback->onProgress(100, found);
    }
};

SearchSession::SearchSession(const char* deviceAddress, int searchType, int) : m_impl(std::make_shared<Impl>())
{
    m_impl->address = deviceAddress ? deviceAddress : "";
    m_impl->type = searchType;
}

SearchSession::~SearchSession()
{
    stop();
}

void SearchSession::registerCallback(SearchSessionCallback* callback)
{
    // Callbacks run on the worker with `lock` held, so locking it again here would deadlock.
    if (std::this_thread::get_id() == m_impl->workerId) {
        m_impl->callback = callback;
        return;
    }
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->callback = callback;
}

void SearchSession::setStartTimeFilter(std::uint32_t seconds)
{
    m_impl->startFilter = seconds;
}
void SearchSession::setEndTimeFilter(std::uint32_t seconds)
{
    m_impl->endFilter = seconds;
}
void SearchSession::addEventFilter(std::uint32_t)
{
}
void SearchSession::addIdentifierFilter(std::uint32_t track)
{
    m_impl->tracks.push_back(track);
}

bool SearchSession::start(std::uint32_t, bool)
{
    if (m_impl->worker.joinable())
        return false;
    // The thread holds its own reference to Impl, which keeps it alive after a detach.
    m_impl->worker = std::thread([impl = m_impl] {
        impl->workerId = std::this_thread::get_id();
        impl->run();
    });
    return true;
}

void SearchSession::stop()
{
    if (!m_impl->worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_impl->sessionLock);
        m_impl->stopped = true;
        if (m_impl->session) {
            // The flags are set before the wake-up, so that the worker finds them when its poll
            // returns.
            m_impl->session->stopping = true;
            m_impl->session->cancelled = true;
            m_impl->session->wake();
        }
    }
    // A thread cannot join itself, which is what a stop() from within a callback would attempt.
    if (std::this_thread::get_id() == m_impl->workerId)
        m_impl->worker.detach();
    else
        m_impl->worker.join();
}

} // namespace vorpplus::media
