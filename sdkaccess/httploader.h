// The capture server's loaders: one worker thread each, fetching snapshots over HTTP(S) with
// libcurl and decoding them to pictures off the user-interface thread.
//
// Credentials are never sent in the clear: Basic authentication is answered only over https
// (with the certificate verified); a plain http address that asks for credentials gives no
// picture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "common/objecttracker.h"
#include "common/threading.h"
#include "sdkaccess/captureserver.h"

struct HttpFetchOptions {
    // For each request; a fetch that is retried with credentials may take twice as long.
    long timeoutMs = 10000;
    // A snapshot of "JpegSize=M" is far smaller; a larger body is cut off and gives no picture.
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    // Certificates to trust for https instead of the system's (tests); empty for the system's.
    QString caFile;
    // Polled while a request runs: true ends it at once (no picture).
    std::function<bool()> cancelled;
};

struct HttpAnswer {
    // 0 when no HTTP answer came (connection failure, time-out, cut off, cancelled).
    long status = 0;
    QByteArray contentType;
    QByteArray body;
    // The body went over the cap.
    bool tooLarge = false;
};

// One GET; Basic credentials are sent when user is not empty and the URL is https.
HttpAnswer HttpGet(const QString& url, const QString& user, const QString& password, const HttpFetchOptions& options);

// True when credentials may go to the URL: its scheme is https.
bool MaySendCredentials(const QString& url);

// The job's picture: a GET without credentials; when it is answered 401 and the job has a user
// and an https URL, once more with Basic credentials. A picture needs status 200, a content type
// beginning with "image" (any case) and a body that decodes; otherwise the image is null.
QImage FetchSnapshot(const CaptureJob& job, const HttpFetchOptions& options);

// The worker is a joinable thread: the destructor joins it, so none outlives its loader.
class CHttpLoader final : public CObjectTracker, public ICaptureLoader {
public:
    // Starts the worker, named "HttpLoader-<index>".
    CHttpLoader(int index, CCaptureServer* server, HttpFetchOptions options = {});
    ~CHttpLoader() override;

    void Queue(CaptureJob job) override;
    void RequestStop() override;
    bool HasQueued() override;
    void Wake() override;

private:
    void Run();

    const int m_index;
    CCaptureServer* m_pServer;
    HttpFetchOptions m_options;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<CaptureJob> m_queue;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};
