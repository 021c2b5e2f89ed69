/*
 * Fetches snapshot pictures with libcurl and decodes them on a worker thread. A job goes through
 * Queue into m_queue, Run takes it out, FetchSnapshot calls HttpGet once or twice and decodes the
 * body, and the server gets the image through OnCaptureDone on that worker thread. m_lock guards
 * the queue, while m_quit is atomic because libcurl's progress callback polls it without the lock
 * to cut a transfer short.
 */
#include "sdkaccess/httploader.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace {

// Both the loader's constructor and HttpGet call this, so curl_global_init has run before the
// first easy handle whichever comes first.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Points into HttpGet's frame and its options, so it is valid just for the length of that call.
struct Transfer {
    HttpAnswer* answer;
    qint64 cap;
    const std::function<bool()>* cancelled;
};

// A block that would pass the cap is refused whole: with a cap of 8388608 and 8388000 bytes held,
// 1000 more would make 8389000, so the transfer ends with an error. A body of exactly the cap is
// kept.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->answer->body.size() + static_cast<qint64>(bytes) > t->cap) {
        t->answer->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->answer->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// A non-zero return makes libcurl abort the transfer. The test for an empty function comes first
// because calling an empty std::function throws.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* t = static_cast<Transfer*>(user);
    return (*t->cancelled && (*t->cancelled)()) ? 1 : 0;
}

} // namespace

bool MaySendCredentials(const QString& url)
{
    return url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

HttpAnswer HttpGet(const QString& url, const QString& user, const QString& password, const HttpFetchOptions& options)
{
    InitCurlOnce();
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    if (!curl)
        return answer;
    Transfer transfer{&answer, options.maxBodyBytes, &options.cancelled};
    const QByteArray target = url.toUtf8();
    const QByteArray name = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    const QByteArray caFile = options.caFile.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, target.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    // Cameras sit on the local network: no proxy from the environment, no redirects elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops a body whose announced length is over the cap; one sent without a length is caught by
    // OnBody.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress function just when this is 0; otherwise a stop would have to wait
    // for the transfer or its time-out to end.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty() && MaySendCredentials(url)) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, name.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    }
    const CURLcode rc = curl_easy_perform(curl);
    // CURLE_OK means that an answer came, whatever its status: a 404 lands here too, so callers
    // must test the status.
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        answer.status = status;
        char* type = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            answer.contentType = QByteArray(type);
    } else {
        if (rc == CURLE_FILESIZE_EXCEEDED)
            answer.tooLarge = true;
        answer.body.clear();
    }
    curl_easy_cleanup(curl);
    return answer;
}

QImage FetchSnapshot(const CaptureJob& job, const HttpFetchOptions& options)
{
    if (job.url.isEmpty())
        return {};
    HttpAnswer answer = HttpGet(job.url, QString(), QString(), options);
    // The second answer replaces the first whole; a second 401 fails the status test below and
    // gives a null image.
    if (answer.status == 401 && !job.user.isEmpty() && MaySendCredentials(job.url))
        answer = HttpGet(job.url, job.user, job.password, options);
    if (answer.status != 200 || !answer.contentType.left(5).toLower().startsWith("image") || answer.body.isEmpty())
        return {};
    QImage image;
    if (!image.loadFromData(answer.body))
        return {};
    return image;
}

CHttpLoader::CHttpLoader(int index, CCaptureServer* server, HttpFetchOptions options)
    : m_index(index), m_pServer(server), m_options(std::move(options))
{
    InitCurlOnce();
    // Replaces any cancel function the caller put in the options. It is set before the thread
    // starts, since Run reads m_options without a lock.
    m_options.cancelled = [this] { return m_quit.load(std::memory_order_acquire); };
    m_thread = std::thread([this] { Run(); });
}

CHttpLoader::~CHttpLoader()
{
    RequestStop();
    // Bounded in practice: the fetch under way polls the stop flag and ends within a moment.
    if (m_thread.joinable())
        m_thread.join();
}

void CHttpLoader::Queue(CaptureJob job)
{
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void CHttpLoader::RequestStop()
{
    {
        std::lock_guard lock(m_lock);
        m_quit.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

bool CHttpLoader::HasQueued()
{
    std::lock_guard lock(m_lock);
    return !m_queue.empty();
}

void CHttpLoader::Wake()
{
    m_wake.notify_all();
}

void CHttpLoader::Run()
{
    const QByteArray name = QStringLiteral("HttpLoader-%1").arg(m_index).toLatin1();
    CRL_Thread::SetThreadName(name.constData());
    for (;;) {
        CaptureJob job;
        {
            std::unique_lock lock(m_lock);
            // The wait is bounded so that a stop is seen even without a wake.
            while (!m_quit.load(std::memory_order_acquire) && m_queue.empty())
                m_wake.wait_for(lock, std::chrono::milliseconds(500));
            if (m_quit.load(std::memory_order_acquire))
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Fetched without m_lock, so Queue does not wait for a download. HasQueued no longer
        // counts this job.
        QImage image = FetchSnapshot(job, m_options);
        if (m_quit.load(std::memory_order_acquire))
            break;
        // A failed fetch is reported too, with a null image.
        if (m_pServer)
            m_pServer->OnCaptureDone(job.source, std::move(image));
    }
    std::lock_guard lock(m_lock);
    m_queue.clear();
}
