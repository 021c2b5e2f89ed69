// The snapshot capture server: fetches against a loopback HTTP(S) server with scripted answers
// (credentials, content types, time-out, size cap), the round-robin and one-fetch-per-source
// rules with a fake loader, pictures applied on the user-interface thread only, refresh and
// release by the timer, and a prompt shutdown of the 20 loaders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <QBuffer>
#include <QImage>

#include "loopbackhttp.h"
#include "platform/ui/gdiobject.h"
#include "platform/win32/wintypes.h"
#include "sdkaccess/captureserver.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/httploader.h"
#include "sdkaccess/systemdevice.h"
#include "testsupport/pump.h"

using loopbackhttp::Reply;
using loopbackhttp::Request;
using vt::testing::PumpFor;
using vt::testing::PumpUntil;
using namespace std::chrono_literals;

namespace {

// Encodes an image of one uniform colour in memory. JPEG loses precision even at quality 95, so a
// test that decodes it has to compare colours with a tolerance.
QByteArray JpegOf(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Encoded on the first call and shared from then on. The initialisation of a local static is
// thread safe, so simultaneous first calls wait for one encoding.
const std::string& Jpeg()
{
    static const std::string bytes = JpegOf(32, 24, qRgb(200, 40, 40)).toStdString();
    return bytes;
}

// The status is left at the default of Reply, which the tests receive as 200. The other replies
// start from this one and spoil a single property, so a rejected fetch can be put down to that
// property.
Reply Picture(const char* type = "image/jpeg")
{
    Reply r;
    r.headers = {{"Content-Type", type}};
    r.body = Jpeg();
    return r;
}

// The argument is the whole WWW-Authenticate value, the realm included, and not just the name of
// the scheme.
Reply Challenge(const char* scheme = "Basic realm=\"cam\"")
{
    Reply r;
    r.status = 401;
    r.reason = "Unauthorized";
    r.headers = {{"WWW-Authenticate", scheme}, {"Content-Type", "text/html"}};
    r.body = "denied";
    return r;
}

// "Basic " and base64 of "admin:s3cret".
const std::string kGoodAuthorization = "Basic YWRtaW46czNjcmV0";

// ---- fetches against the loopback server

enum class Answer {
    Picture, // 200 image/jpeg
    PictureCapitals, // 200 IMAGE/JPEG
    Text, // 200 text/plain with the picture's bytes
    EmptyBody, // 200 image/jpeg without a body
    NotFound, // 404
    BasicThenPicture, // 401 asking Basic unless the right credentials come
    AlwaysChallenge, // 401 whatever comes
    DigestOnly, // 401 asking Digest
    Slow, // the picture after 3 s
    Huge, // the picture and 2 MiB more, announced
    HugeStream, // the same streamed without a length
    NotAnImage, // 200 image/jpeg with bytes that do not decode
};

struct FetchCase {
    const char* name;
    bool tls;
    Answer answer;
    // Empty means no credentials at all: the test then leaves the password empty too.
    const char* user;
    // Whether the client is given the CA file of the test server. It decides the outcome only in
    // rows with tls.
    bool trustServer;
    bool picture;
    // The Authorization header of each request, in order.
    std::vector<std::string> authorizations;
};

// Turns the row's answer into the scripted reply. The request matters for BasicThenPicture alone;
// the other answers are the same however often the client asks.
Reply Answering(Answer answer, const Request& request)
{
    switch (answer) {
    case Answer::Picture:
        return Picture();
    case Answer::PictureCapitals:
        return Picture("IMAGE/JPEG");
    case Answer::Text:
        return Picture("text/plain");
    case Answer::EmptyBody: {
        Reply r = Picture();
        // The image/jpeg type stays, so the missing body is the sole reason to refuse the answer.
        r.body.clear();
        return r;
    }
    case Answer::NotFound: {
        // Body and type are still those of a good picture, so a fetch that ignored the status
        // would wrongly succeed here.
        Reply r = Picture();
        r.status = 404;
        r.reason = "Not Found";
        return r;
    }
    case Answer::BasicThenPicture:
        // The whole header value is compared, so a wrong scheme, user or password gets the
        // challenge again.
        return request.authorization == kGoodAuthorization ? Picture() : Challenge();
    case Answer::AlwaysChallenge:
        return Challenge();
    case Answer::DigestOnly:
        return Challenge("Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"");
    case Answer::Slow: {
        Reply r = Picture();
        r.delay = 3s;
        return r;
    }
    case Answer::Huge:
    case Answer::HugeStream: {
        // A picture that decodes, with filler after its end.
        Reply r = Picture();
        // 2 MiB is 2097152 bytes, eight times the cap of 262144 that the test sets. Since the
        // picture at the front would decode, a client that merely cut the body at the cap would
        // still produce an image.
        r.streamBytes = 2 * 1024 * 1024;
        r.announce = answer == Answer::Huge;
        return r;
    }
    case Answer::NotAnImage: {
        Reply r = Picture();
        // 4096 bytes are neither empty nor over the cap, which leaves the decoding as the step
        // that must fail.
        r.body = std::string(4096, '\x7f');
        return r;
    }
    }
    // Reached only for a value outside the enumerators; it gives the function a result on that
    // path too.
    return {};
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of FetchCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FetchCase& c, std::ostream* os)
{
    *os << c.name;
}

class Fetches : public ::testing::TestWithParam<FetchCase> {};

// Runs one row: a server that answers as scripted, one FetchSnapshot call, then three checks on
// the picture, the time taken and the requests the server recorded. The record of requests is what
// shows whether credentials were sent, and at which attempt.
TEST_P(Fetches, GiveAPictureOnlyForAnAcceptedAnswer)
{
    const FetchCase& c = GetParam();
    loopbackhttp::Server server(c.tls, [&](const Request& r) { return Answering(c.answer, r); });
    ASSERT_NE(server.Port(), 0);
    CaptureJob job;
    job.source.camera = 3;
    job.url = QString::fromStdString(server.Base()) + QStringLiteral("/snap.jpg?JpegSize=M&JpegCam=3");
    job.user = QString::fromLatin1(c.user);
    // A row with a user uses the password that kGoodAuthorization encodes, so a retry with Basic
    // matches the server's expectation exactly.
    job.password = job.user.isEmpty() ? QString() : QStringLiteral("s3cret");
    HttpFetchOptions options;
    // The time-out must lie below the 3 s delay of the slow answer, and the cap between the size
    // of the small picture and the 2 MiB of filler. Changing one of these values means checking
    // the others.
    options.timeoutMs = 1000;
    options.maxBodyBytes = 256 * 1024;
    // Without the CA file the client cannot verify the test certificate, and the handshake fails
    // before a request is sent.
    if (c.trustServer)
        options.caFile = QString::fromStdString(loopbackhttp::Credentials::Get().caFile);

    const auto start = std::chrono::steady_clock::now();
    const QImage image = FetchSnapshot(job, options);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(!image.isNull(), c.picture);
    if (c.picture) {
        EXPECT_EQ(image.size(), QSize(32, 24));
        // The centre of the 32 by 24 picture is sampled, and 12 steps per channel are allowed for
        // the loss in the JPEG encoding.
        const QRgb centre = image.pixel(16, 12);
        EXPECT_NEAR(qRed(centre), 200, 12);
        EXPECT_NEAR(qGreen(centre), 40, 12);
        EXPECT_NEAR(qBlue(centre), 40, 12);
    }
    // Well within the slow answer's delay: the time-out ended the wait.
    EXPECT_LT(took, 2800ms);
    const std::vector<Request> requests = server.Requests();
    // This has to be an ASSERT: the loop below indexes the expected list by the recorded requests
    // and would read past its end if more had arrived. For a row that expects no request both
    // sizes are 0 and the loop does not run.
    ASSERT_EQ(requests.size(), c.authorizations.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].target, "/snap.jpg?JpegSize=M&JpegCam=3");
        EXPECT_EQ(requests[i].authorization, c.authorizations[i]) << "request " << i;
    }
}

// The expected headers per fetch. An empty string stands for a request without the header, so
// kOnce is one bare request and kRetried a bare one followed by one with credentials. kRetried
// copies kGoodAuthorization, and constants in one translation unit are initialised in the order of
// their definitions, so it must stay below that constant.
const std::vector<std::string> kOnce{""};
const std::vector<std::string> kNone{};
const std::vector<std::string> kRetried{"", kGoodAuthorization};

// The row basicretry shows the full path: the bare request gets 401, the second carries the
// credentials and gets the picture. In twice401 the second refusal ends the fetch, with no third
// request. The row httpsjpeg has a user but expects one bare request, because credentials wait for
// a challenge. A Digest challenge is also answered with Basic once, and then given up. The names
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, Fetches,
    ::testing::Values(FetchCase{"jpeg", false, Answer::Picture, "", true, true, kOnce},
                      FetchCase{"capitals", false, Answer::PictureCapitals, "", true, true, kOnce},
                      FetchCase{"text", false, Answer::Text, "", true, false, kOnce},
                      FetchCase{"empty", false, Answer::EmptyBody, "", true, false, kOnce},
                      FetchCase{"notfound", false, Answer::NotFound, "", true, false, kOnce},
                      FetchCase{"undecodable", false, Answer::NotAnImage, "", true, false, kOnce},
                      FetchCase{"httpsjpeg", true, Answer::Picture, "admin", true, true, kOnce},
                      FetchCase{"basicretry", true, Answer::BasicThenPicture, "admin", true, true, kRetried},
                      FetchCase{"twice401", true, Answer::AlwaysChallenge, "admin", true, false, kRetried},
                      FetchCase{"digest", true, Answer::DigestOnly, "admin", true, false, kRetried},
                      FetchCase{"httpsnouser", true, Answer::BasicThenPicture, "", true, false, kOnce},
                      // Credentials are never sent over plain http.
                      FetchCase{"httpcredentials", false, Answer::BasicThenPicture, "admin", true, false, kOnce},
                      // A certificate nobody vouches for: no request reaches the server.
                      FetchCase{"untrusted", true, Answer::Picture, "admin", false, false, kNone},
                      FetchCase{"timeout", false, Answer::Slow, "", true, false, kOnce},
                      FetchCase{"cap", false, Answer::Huge, "", true, false, kOnce},
                      FetchCase{"capstream", false, Answer::HugeStream, "", true, false, kOnce}),
    [](const ::testing::TestParamInfo<FetchCase>& p) { return std::string(p.param.name); });

// The scheme is compared without regard to case but as a whole: httpsx begins with https and must
// still be refused.
TEST(HttpFetch, CredentialsGoOnlyOverHttps)
{
    EXPECT_TRUE(MaySendCredentials(QStringLiteral("https://cam:443/snap.jpg")));
    EXPECT_TRUE(MaySendCredentials(QStringLiteral("HTTPS://cam/snap.jpg")));
    EXPECT_FALSE(MaySendCredentials(QStringLiteral("http://cam/snap.jpg")));
    EXPECT_FALSE(MaySendCredentials(QStringLiteral("httpsx://cam/snap.jpg")));
}

// Calls HttpGet directly with a user and a password. This server never challenges, so the test
// covers the first request; the httpcredentials row covers what follows a 401 over plain http.
TEST(HttpFetch, APlainRequestCarriesNoCredentialsEvenWhenGiven)
{
    loopbackhttp::Server server(false, [](const Request&) { return Picture(); });
    const HttpAnswer answer = HttpGet(QString::fromStdString(server.Base() + "/x"), QStringLiteral("admin"),
                                      QStringLiteral("s3cret"), HttpFetchOptions{});
    EXPECT_EQ(answer.status, 200);
    // The count is asserted first because the next line indexes the list.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].authorization, "");
}

// Pins down the boundary of the cap: a body of exactly maxBodyBytes is kept whole, and one byte
// less in the cap makes the same body too large. An oversized answer comes back with an empty body
// and not a truncated one.
TEST(HttpFetch, ABodyUnderTheCapIsKept)
{
    loopbackhttp::Server server(false, [](const Request&) { return Picture(); });
    HttpFetchOptions options;
    options.maxBodyBytes = static_cast<qint64>(Jpeg().size());
    const HttpAnswer exact = HttpGet(QString::fromStdString(server.Base() + "/x"), {}, {}, options);
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.body.size(), static_cast<qsizetype>(Jpeg().size()));
    EXPECT_FALSE(exact.tooLarge);
    options.maxBodyBytes -= 1;
    const HttpAnswer over = HttpGet(QString::fromStdString(server.Base() + "/x"), {}, {}, options);
    EXPECT_TRUE(over.tooLarge);
    EXPECT_TRUE(over.body.isEmpty());
}

// ---- addresses and jobs

TEST(CaptureJobs, AskForTheMediumPictureOfTheCameraAtTheAddress)
{
    // The source and the address differ on purpose. Host, port and credentials of the job come
    // from the address, while the camera number 3 comes from the source.
    CaptureSource source{CUri(QStringLiteral("tavik://cam.local")), 3};
    CUri address(QStringLiteral("http://admin:pw@cam.local:81"));
    CaptureJob job = CCaptureServer::MakeJob(source, address);
    // The credentials must not show up in the URL; they travel in the separate fields of the job
    // checked next.
    EXPECT_EQ(job.url, QStringLiteral("http://cam.local:81/snap.jpg?JpegSize=M&JpegCam=3"));
    EXPECT_EQ(job.user, QStringLiteral("admin"));
    EXPECT_EQ(job.password, QStringLiteral("pw"));
    EXPECT_EQ(job.source, source);

    // The address still holds the password pw here. A job without a user must drop it rather than
    // carry a password alone.
    address.m_strUser.clear();
    job = CCaptureServer::MakeJob(source, address);
    EXPECT_TRUE(job.user.isEmpty());
    EXPECT_TRUE(job.password.isEmpty());

    // An empty address gives a job with an empty URL instead of an error, so a loader has to cope
    // with such a job.
    EXPECT_TRUE(CCaptureServer::MakeJob(source, CUri()).url.isEmpty());
}

// The host, scheme and credentials are kept, but the port is replaced by the HTTP port of the
// device: 8443 in the record becomes 443 in the address.
TEST(CaptureJobs, TheDeviceAddressKeepsItsSchemeForHttps)
{
    const CUri source(QStringLiteral("https://admin:pw@cam:8443"));
    CSystemDevice secure(nullptr, source, {}, {}, {}, 0x42);
    secure.SetHttpPort(443);
    const CUri web = CaptureAddressOf(source, &secure);
    EXPECT_EQ(web.GetBaseUrl(), QStringLiteral("https://cam:443"));
    EXPECT_EQ(web.m_strUser, QStringLiteral("admin"));
    EXPECT_EQ(web.m_strPassword, QStringLiteral("pw"));

    // Once a device is given, its own record decides and not the source passed along. The source
    // here says https and port 8443, yet the result is http, and port 80 as no HTTP port was set.
    CSystemDevice plain(nullptr, CUri(QStringLiteral("tavik://admin:pw@cam")), {}, {}, {}, 0x42);
    EXPECT_EQ(CaptureAddressOf(source, &plain).GetBaseUrl(), QStringLiteral("http://cam:80"));
    // Unknown to the system model: the source's own record.
    EXPECT_EQ(CaptureAddressOf(source, nullptr), source);
}

// Checks the order one criterion at a time, and that a source is not less than itself, as ordered
// containers require. Camera numbers compare as numbers: 2 comes before 10, which a comparison as
// text would reverse.
TEST(CaptureSources, OrderByTheRecordThenTheCamera)
{
    const CaptureSource a{CUri(QStringLiteral("http://a")), 2};
    const CaptureSource b{CUri(QStringLiteral("http://a")), 10};
    const CaptureSource c{CUri(QStringLiteral("http://u@a")), 1};
    const CaptureSource d{CUri(QStringLiteral("https://a")), 1};
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b < c); // user before authority and number
    EXPECT_TRUE(c < d); // scheme first
    EXPECT_FALSE(a < a);
    // The text form joins the base URL and the camera number with an underscore.
    EXPECT_EQ(CaptureSourceText(b), QStringLiteral("http://a_10"));
}

// ---- the server with fake loaders

struct FakeLoaders {
    // Guards jobs. The wake counter is atomic and needs no lock.
    std::mutex lock;
    // Jobs by loader index, in order.
    std::map<int, std::vector<CaptureJob>> jobs;
    std::atomic<int> wakes{0};

    // Takes the lock itself, so it must not be called by a test that already holds it: the mutex
    // is not recursive.
    size_t Count()
    {
        std::lock_guard l(lock);
        size_t n = 0;
        for (auto& [i, list] : jobs)
            n += list.size();
        return n;
    }
};

// Records the jobs it is given and fetches nothing. A test plays the part of the loader thread by
// calling Complete, so it decides when a fetch ends and with what picture.
class FakeLoader final : public ICaptureLoader {
public:
    FakeLoader(int index, FakeLoaders* all) : m_index(index), m_all(all) {}
    void Queue(CaptureJob job) override
    {
        std::lock_guard l(m_all->lock);
        m_all->jobs[m_index].push_back(std::move(job));
    }
    // There is no thread behind this loader, so there is nothing to stop.
    void RequestStop() override {}
    // Jobs are never taken off the list, so this stays true once a job has been queued. The index
    // operator also creates an empty entry for a loader without jobs, so the size of the map can
    // include loaders that were merely asked.
    bool HasQueued() override
    {
        std::lock_guard l(m_all->lock);
        return !m_all->jobs[m_index].empty();
    }
    void Wake() override { ++m_all->wakes; }

private:
    int m_index;
    FakeLoaders* m_all;
};

// Keeps what each notification looked like from the inside: the source, the thread, and whether
// the picture could already be had. The last check calls GetCapture from within the callback, so
// the server must allow that call while it is notifying.
struct Recorder final : ICaptureEvents {
    std::vector<CaptureSource> updates;
    std::vector<std::thread::id> threads;
    // Null skips the GetCapture call and leaves hadBitmap empty.
    ICaptureServer* server = nullptr;
    std::vector<bool> hadBitmap;
    void OnCaptureUpdated(const CaptureSource& source) override
    {
        updates.push_back(source);
        threads.push_back(std::this_thread::get_id());
        if (server)
            hadBitmap.push_back(server->GetCapture(source) != nullptr);
    }
};

// Each device number gives a host of its own, so two numbers are never the same source, while two
// cameras of one device differ in the number alone.
CaptureSource Camera(int device, UINT camera = 1)
{
    return {CUri(QStringLiteral("http://cam%1.local").arg(device)), camera};
}

class CaptureServerTest : public ::testing::Test {
protected:
    // A clock moved by hand, so that refresh and release take no real waiting. It starts an hour
    // after the zero of the clock and so cannot be mistaken for a default-constructed time point.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    FakeLoaders loaders;
    std::unique_ptr<CCaptureServer> server;
    Recorder recorder;

    void SetUp() override
    {
        CaptureServerOptions options;
        options.makeLoader = [this](int index, CCaptureServer*) {
            return std::make_unique<FakeLoader>(index, &loaders);
        };
        // Each source is its own address, which makes the URL of a job predictable without a
        // system model.
        options.resolveAddress = [](const CUri& source) { return source; };
        options.clock = [this] { return now; };
        // The tests call OnTimer themselves and count the jobs after each call; a tick at another
        // moment would upset those counts.
        options.timerPeriodMs = 0;
        server = std::make_unique<CCaptureServer>(options);
        recorder.server = server.get();
        server->AttachObserver(&recorder);
    }
    // The server must go first. The recorder is declared after it and would otherwise be destroyed
    // while still attached.
    void TearDown() override { server.reset(); }

    // A loader thread finishes the fetch; the result is applied once the messages are pumped.
    void Complete(const CaptureSource& source, QImage image)
    {
        // A real second thread is used so that the handover between threads is exercised. The join
        // means OnCaptureDone has returned, not that the result has been applied.
        std::thread loader([&] { server->OnCaptureDone(source, std::move(image)); });
        loader.join();
    }
    void CompleteAndPump(const CaptureSource& source, QImage image)
    {
        // Waiting for growth and not for a non-empty list makes this usable for a second
        // completion too. A failed ASSERT leaves this helper but not the calling test.
        const size_t before = recorder.updates.size();
        Complete(source, std::move(image));
        ASSERT_TRUE(PumpUntil([&] { return recorder.updates.size() > before; }));
    }
    static QImage Red()
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(qRgb(255, 0, 0));
        return image;
    }
};

// With 21 sources and 20 loaders, source i goes to loader i modulo 20, so source 20 comes round to
// loader 0 as its second job.
TEST_F(CaptureServerTest, NewSourcesGoToTheLoadersRoundRobin)
{
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(server->GetCapture(Camera(i)), nullptr);
    // Held to the end of the test, since the map is read directly below.
    std::lock_guard l(loaders.lock);
    ASSERT_EQ(loaders.jobs.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(loaders.jobs[i].empty());
        EXPECT_EQ(loaders.jobs[i][0].source, Camera(i));
        EXPECT_EQ(loaders.jobs[i][0].url, QStringLiteral("http://cam%1.local/snap.jpg?JpegSize=M&JpegCam=1").arg(i));
    }
    ASSERT_EQ(loaders.jobs[0].size(), 2u);
    EXPECT_EQ(loaders.jobs[0][1].source, Camera(20));
}

// The second request for the same camera adds no job, but camera 2 of the same device is a source
// of its own, hence two jobs from three requests.
TEST_F(CaptureServerTest, ASourceBeingFetchedIsNotQueuedAgain)
{
    EXPECT_EQ(server->GetCapture(Camera(1)), nullptr);
    EXPECT_EQ(server->GetCapture(Camera(1)), nullptr);
    EXPECT_EQ(server->GetCapture(Camera(1, 2)), nullptr);
    EXPECT_EQ(loaders.Count(), 2u);
    // Still pending after the loader finished, until the user-interface thread takes the result.
    Complete(Camera(1), Red());
    EXPECT_EQ(server->GetCapture(Camera(1)), nullptr);
    EXPECT_EQ(loaders.Count(), 2u);
}

// Follows one picture from the loader thread to the observer. Before the messages are pumped
// nothing may be visible; afterwards there is one notification, on this thread, with the bitmap
// already stored when it comes.
TEST_F(CaptureServerTest, APictureIsAppliedOnTheUserInterfaceThread)
{
    server->GetCapture(Camera(1));
    Complete(Camera(1), Red());
    // The loader stored nothing itself.
    EXPECT_TRUE(recorder.updates.empty());
    EXPECT_EQ(server->GetCapture(Camera(1)), nullptr);

    ASSERT_TRUE(PumpUntil([&] { return !recorder.updates.empty(); }));
    ASSERT_EQ(recorder.updates.size(), 1u);
    EXPECT_EQ(recorder.updates[0], Camera(1));
    EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
    EXPECT_TRUE(recorder.hadBitmap[0]);
    HBITMAP bitmap = server->GetCapture(Camera(1));
    ASSERT_NE(bitmap, nullptr);
    const QImage* pixels = vt::ui::BitmapPixels(bitmap);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->size(), QSize(8, 6));
    // The mask removes the alpha byte, which is set in RGB32 pixels, and leaves the red value.
    EXPECT_EQ(pixels->pixel(3, 3) & 0xFFFFFF, 0xFF0000u);
    // After a completion every loader with queued work is woken: here the one with the job.
    EXPECT_EQ(loaders.wakes.load(), 1);
}

// A failure counts as a result: the null image is stored with its time, so asking again does not
// start a fetch at once. The refresh is due 60 s after it, which the steps of 59 s and 1 s check
// from both sides.
TEST_F(CaptureServerTest, AFailedFetchIsStoredUntilTheRefresh)
{
    server->GetCapture(Camera(1));
    CompleteAndPump(Camera(1), QImage());
    EXPECT_EQ(server->GetCapture(Camera(1)), nullptr);
    EXPECT_EQ(loaders.Count(), 1u);

    now += 59s;
    server->OnTimer();
    EXPECT_EQ(loaders.Count(), 1u);
    now += 1s;
    server->OnTimer();
    EXPECT_EQ(loaders.Count(), 2u);
    // A second tick while the refresh is under way queues nothing more.
    now += 15s;
    server->OnTimer();
    EXPECT_EQ(loaders.Count(), 2u);
}

// A refresh must not blank the display: GetCapture keeps returning the old bitmap while the second
// job is under way. The sizes 8 by 6 and 4 by 4 tell the two pictures apart.
TEST_F(CaptureServerTest, TheOldPictureStaysUntilTheNewOneArrives)
{
    server->GetCapture(Camera(1));
    CompleteAndPump(Camera(1), Red());
    ASSERT_NE(server->GetCapture(Camera(1)), nullptr);
    now += 60s;
    server->OnTimer();
    ASSERT_EQ(loaders.Count(), 2u);
    EXPECT_NE(server->GetCapture(Camera(1)), nullptr);
    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    CompleteAndPump(Camera(1), blue);
    const QImage* pixels = vt::ui::BitmapPixels(server->GetCapture(Camera(1)));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->size(), QSize(4, 4));
}

TEST_F(CaptureServerTest, AReleasedPictureIsDroppedFifteenSecondsLater)
{
    // Unknown source: nothing happens, nothing is fetched.
    server->ReleaseCapture(Camera(7));
    EXPECT_EQ(loaders.Count(), 0u);

    server->GetCapture(Camera(1));
    CompleteAndPump(Camera(1), Red());
    server->ReleaseCapture(Camera(1));
    // A later request does not undo the release.
    EXPECT_NE(server->GetCapture(Camera(1)), nullptr);
    // 14 s is one second short of the limit, and the next step reaches 15 s exactly. Both lie far
    // below the 60 s refresh, so the second job at the end comes from the new request and not from
    // a refresh.
    now += 14s;
    server->OnTimer();
    EXPECT_NE(server->GetCapture(Camera(1)), nullptr);
    EXPECT_EQ(loaders.Count(), 1u);
    now += 1s;
    server->OnTimer();
    // Gone: the next request fetches anew.
    EXPECT_EQ(server->GetCapture(Camera(1)), nullptr);
    EXPECT_EQ(loaders.Count(), 2u);
}

// The second observer proves that the notification was delivered, so the silence of the first is
// due to its being detached and not to messages still waiting.
TEST_F(CaptureServerTest, DetachedObserversHearNothing)
{
    Recorder other;
    server->AttachObserver(&other);
    server->DetachObserver(&recorder);
    server->GetCapture(Camera(1));
    Complete(Camera(1), Red());
    ASSERT_TRUE(PumpUntil([&] { return !other.updates.empty(); }));
    EXPECT_TRUE(recorder.updates.empty());
    // This observer is a local and dies before TearDown destroys the server, so it has to be
    // detached here.
    server->DetachObserver(&other);
}

// ---- the server with its real loaders

struct RealServer {
    explicit RealServer(std::function<CUri(const CUri&)> resolve, HttpFetchOptions fetch = {})
    {
        CaptureServerOptions options;
        options.resolveAddress = std::move(resolve);
        options.makeLoader = [fetch](int index, CCaptureServer* owner) {
            return std::make_unique<CHttpLoader>(index, owner, fetch);
        };
        server = std::make_unique<CCaptureServer>(options);
        server->AttachObserver(&recorder);
    }
    std::unique_ptr<CCaptureServer> server;
    Recorder recorder;
};

// Reads the thread names from the proc file system of Linux. The kernel keeps 15 characters of a
// name; HttpLoader-19 has 13 and so arrives whole. A thread that ends between the listing and the
// reading is simply left out.
std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.insert(name);
    }
    return names;
}

TEST(CaptureServerLoaders, TwentyNamedThreadsRunAndEndWithTheServer)
{
    auto loaderThreads = [] {
        int n = 0;
        const std::set<std::string> names = ThreadNames();
        for (int i = 0; i < CCaptureServer::kLoaderCount; ++i)
            n += static_cast<int>(names.count("HttpLoader-" + std::to_string(i)));
        return n;
    };
    auto real = std::make_unique<RealServer>([](const CUri& source) { return source; });
    // The threads take a moment to start and name themselves, so the start is polled for. The
    // literal 20 also pins the value of kLoaderCount.
    EXPECT_TRUE(PumpUntil([&] { return loaderThreads() == 20; }));
    real.reset();
    // Checked without waiting: the destructor must not return before its threads have ended.
    EXPECT_EQ(loaderThreads(), 0);
}

// GetCaptureServer makes the server on demand, whereas FindCaptureServer only reports one that
// exists, which is why it gives null once DeleteFacade has run.
TEST(CaptureServerSingleton, IsMadeOnceAndStoppedWithTheFacadeAtExit)
{
    ICaptureServer* server = GetCaptureServer();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(GetCaptureServer(), server);
    EXPECT_EQ(FindCaptureServer(), server);
    DeleteFacade();
    EXPECT_EQ(FindCaptureServer(), nullptr);
}

TEST(CaptureServerLoaders, FetchAPictureFromTheCamera)
{
    // Declared before the capture server, so it is destroyed after it and the loaders end while
    // their peer still exists.
    loopbackhttp::Server http(false, [](const Request&) { return Picture(); });
    RealServer real([](const CUri& source) { return source; });
    const CaptureSource source{CUri(QString::fromStdString(http.Base())), 2};
    EXPECT_EQ(real.server->GetCapture(source), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !real.recorder.updates.empty(); }));
    const QImage* pixels = vt::ui::BitmapPixels(real.server->GetCapture(source));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->size(), QSize(32, 24));
    // A single request shows that collecting the finished picture did not fetch it again.
    ASSERT_EQ(http.Requests().size(), 1u);
    EXPECT_EQ(http.Requests()[0].target, "/snap.jpg?JpegSize=M&JpegCam=2");
}

// The resolver returns an empty address, so there is nothing to fetch. The loader must still
// report the job as done; otherwise the source would stay pending for ever and never be refreshed.
TEST(CaptureServerLoaders, ASourceWithoutAddressLeavesThePendingList)
{
    RealServer real([](const CUri&) { return CUri(); });
    const CaptureSource source{CUri(QStringLiteral("tavik://nowhere")), 1};
    EXPECT_EQ(real.server->GetCapture(source), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return real.recorder.updates.size() == 1; }));
    EXPECT_EQ(real.server->GetCapture(source), nullptr);
    // Stored as a failed fetch: no further fetch until the refresh.
    PumpFor(100ms);
    EXPECT_EQ(real.recorder.updates.size(), 1u);
}

// Each of the 20 loaders is held in a fetch with an answer 8 s away, and the 5 remaining cameras
// queue behind them. Ending within 3 s is possible only if the running fetches are broken off and
// the queued ones dropped.
TEST(CaptureServerLoaders, StopPromptlyWhileFetchesHang)
{
    // Declared before the HTTP server because its handler refers to this counter.
    std::atomic<int> asked{0};
    loopbackhttp::Server http(false, [&](const Request&) {
        ++asked;
        Reply r = Picture();
        r.delay = 8s;
        return r;
    });
    RealServer real([](const CUri& source) { return source; });
    for (UINT camera = 1; camera <= 25; ++camera)
        real.server->GetCapture({CUri(QString::fromStdString(http.Base())), camera});
    // Stopping earlier could find idle loaders, and the test would then prove nothing about
    // hanging fetches.
    ASSERT_TRUE(PumpUntil([&] { return asked.load() >= 20; }));
    const auto start = std::chrono::steady_clock::now();
    real.server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // A fetch broken off by the shutdown must not be announced. The recorder outlives the reset of
    // the server, so it can still be read here.
    EXPECT_TRUE(real.recorder.updates.empty());
}

} // namespace
