// Generated .qzt sets with one data file missing, empty, cut short or overwritten, or with one
// damaged block, played through the export-archive proxy and the SDK's playback engine: every
// intact picture of every track is shown, in order, forward and in reverse, as ffmpeg decodes
// the source; the authenticity check still fails the set.
#include "../mp4/mp4_support.h"

#include <QFileInfo>

#include <algorithm>
#include <random>

#include "archive/qzt_archive.h"
#include "tarnix/results.h"

using namespace Mp4Test;

namespace {

// The media fixture's damage/clip set: make_media.sh generates it with these.
constexpr int kTracks = 2;
constexpr int kFps = 25;
// Each stored sample carries one group of this many pictures, so a track of 4 s at 25 pictures a
// second is 100 pictures in 10 samples, and one unreadable sample costs ten pictures.
constexpr int kGop = 10;
constexpr double kSeconds = 4;
// Times are in units of 100 ns: 10,000,000 / 25 = 400,000 units, or 40 ms, a picture.
constexpr std::int64_t kFrameUnits = 10'000'000 / kFps;
constexpr std::int64_t kStartUnits = 756'864'000'000'000;

enum class Harm { None, Missing, Empty, CutShort, Garbage, OneBlock, HeaderByte, HeaderZeroed };

// The text of `what` also becomes the test's name, so it has to be unique among the cases and hold
// only letters, digits and underscores.
struct Case {
    const char* what;
    int file; // data file number; 0: the last one
    Harm harm;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

// The completion of an authenticity check: its three LONG arguments, checked for their type.
class AuthenticitySink final : public Mp4Test::EventSinkOf<TNX::_IMediaDatabaseEvents> {
public:
    bool done = false;
    // Taken only from the report at 100 percent. It starts as 0, which equals S_OK, so it means
    // nothing until `done` is set.
    LONG status = 0;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != TNX::_IMediaDatabaseEvents::Dispid::Progress)
            return S_OK;
        EXPECT_EQ(p->cArgs, 3u);
        // EXPECT_EQ does not leave the function, so this return is what keeps the loop below from
        // reading past a shorter argument array.
        if (p->cArgs != 3)
            return S_OK;
        // Last first: the status, the percentage, the transaction.
        for (UINT i = 0; i < 3; ++i)
            EXPECT_EQ(p->rgvarg[i].vt, VT_I4) << i;
        // The type is tested again because the expectations above only record a mismatch, and lVal
        // is meaningful only in a VT_I4 variant. Reports below 100 percent are passed over.
        if (p->rgvarg[1].vt == VT_I4 && p->rgvarg[1].lVal == 100) {
            status = p->rgvarg[0].lVal;
            done = true;
        }
        return S_OK;
    }
};

class DamagedArchivePlay : public ::testing::TestWithParam<Case> {
protected:
    // Runs once for all cases, since decoding the source is the same for each. A decoding error is
    // not asserted here but left in s_error, which SetUp checks before every test.
    static void SetUpTestSuite()
    {
        // The fixture's set, generated with the constants above.
        s_source = new QString(MediaPath("damage"));
        s_reference = new std::vector<std::vector<std::string>>(kTracks);
        for (int t = 0; t < kTracks; ++t) {
            // A fresh string for each track; together with the break below, the text left at the
            // end is that of the first track that failed, or empty if none did.
            delete s_error;
            s_error = new QString;
            for (const auto& l : FrameMd5Of(*s_source + QStringLiteral("/clip.mp4"), s_error, t))
                (*s_reference)[t].push_back(l.md5);
            if (!s_error->isEmpty())
                break;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_source;
        delete s_reference;
        delete s_error;
        // The pointers go back to null because SetUpTestSuite deletes s_error before it allocates:
        // if the suite is repeated in one process, a stale pointer would be deleted twice.
        s_source = nullptr;
        s_reference = nullptr;
        s_error = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_error && s_error->isEmpty()) << (s_error ? s_error->toStdString() : "");
        // Both tracks must have decoded to 4 x 25 = 100 pictures, as ReadIntact looks pictures up
        // by an index computed from sample times.
        for (const auto& r : *s_reference)
            ASSERT_EQ(r.size(), static_cast<std::size_t>(kSeconds * kFps));
        // A copy of the set for this case, then its harm.
        const QStringList files = QDir(*s_source).entryList({QStringLiteral("clip.*")}, QDir::Files);
        for (const QString& f : files)
            ASSERT_TRUE(QFile::copy(QDir(*s_source).filePath(f), m_dir.filePath(f))) << f.toStdString();
        // Sorting by name puts the data files in the order of their numbers, so case file 3 is
        // data[2] and file 0 is the last entry. The check for at least four files keeps the
        // indices used by the cases in range.
        const QStringList data = QDir(m_dir.path()).entryList({QStringLiteral("clip.*.qzd")}, QDir::Files, QDir::Name);
        ASSERT_GE(data.size(), 4) << "the set should spread over several data files";
        const Case& c = GetParam();
        if (c.harm != Harm::None) {
            // An ASSERT inside a called function leaves only that function; this wrapper makes
            // SetUp stop too, so that no test runs on a set that was not harmed as planned.
            ASSERT_NO_FATAL_FAILURE(Harm(m_dir.filePath(data[c.file == 0 ? data.size() - 1 : c.file - 1]), c.harm));
        }
        // Must come after the harm: what the tests expect is what can still be read from the
        // harmed copy.
        ASSERT_NO_FATAL_FAILURE(ReadIntact());
    }

    static void Harm(const QString& path, Harm harm)
    {
        QFile f(path);
        const qint64 size = QFileInfo(path).size();
        switch (harm) {
        case Harm::Missing:
            ASSERT_TRUE(f.remove());
            return;
        case Harm::Empty:
            ASSERT_TRUE(f.resize(0));
            return;
        case Harm::CutShort:
            ASSERT_TRUE(f.resize(size / 2));
            return;
        case Harm::Garbage: {
            // The fixed seed gives the same bytes in every run. As many bytes are written as the
            // file had, so its size stays and only its content is wrong.
            std::mt19937 random(21);
            QByteArray bytes(size, Qt::Uninitialized);
            for (char& b : bytes)
                b = static_cast<char>(random());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(bytes), size);
            return;
        }
        case Harm::OneBlock: {
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(size / 2));
            // Peeking leaves the file position where it is, so the write replaces the very byte
            // that was read. An XOR with a nonzero value is certain to change it.
            const char flipped = static_cast<char>(f.peek(1).at(0) ^ 0x5A);
            ASSERT_EQ(f.write(&flipped, 1), 1);
            return;
        }
        case Harm::HeaderByte:
        case Harm::HeaderZeroed: {
            // The file header: its magic, number, set id and CRC.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray header = f.read(64);
            ASSERT_EQ(header.size(), 64);
            if (harm == Harm::HeaderByte)
                header[20] = static_cast<char>(header[20] ^ 0x01);
            else
                header.fill('\0');
            // Reading the header moved the position to 64; without going back, the changed bytes
            // would land behind the header and leave it whole. The file is closed, and so flushed,
            // when `f` goes out of scope on return.
            ASSERT_TRUE(f.seek(0));
            ASSERT_EQ(f.write(header), 64);
            return;
        }
        case Harm::None:
            return;
        }
    }

    // The pictures of the samples the SDK's reader can still read, per track, in order.
    void ReadIntact()
    {
        TNX::Qzt::Reader reader;
        // Opening has to succeed in every case, because only the .qzd files are harmed and the
        // catalogue stays as copied.
        ASSERT_EQ(reader.Open(Catalogue()), S_OK);
        for (int t = 0; t < kTracks; ++t) {
            std::vector<std::string>& intact = m_intact.emplace_back();
            TNX::Qzt::Sample s;
            // The bound ends the loop even if the end of the track is never reported; ten samples
            // a track are expected.
            for (int n = 0; n < 1000; ++n) {
                const HRESULT hr = reader.NextSample(static_cast<std::uint32_t>(t + 1), &s);
                if (hr == TNX::Qzt::kEndOfTrack)
                    break;
                // A sample that cannot be read is skipped, not taken as the end; the next call is
                // relied on to move past it.
                if (FAILED(hr))
                    continue;
                // The sample's time gives the index of its first picture: 8,000,000 units after
                // the start is 8,000,000 / 400,000 = 20, so pictures 20 to 29 are added. A sample
                // outside the reference makes at() throw.
                const std::int64_t first = (s.time - kStartUnits) / kFrameUnits;
                for (std::int64_t k = first; k < first + kGop; ++k)
                    intact.push_back((*s_reference)[t].at(static_cast<std::size_t>(k)));
            }
        }
        // Summed over both tracks, so a harm need reach only one of them. Were nothing lost, the
        // case would test no more than the intact one does.
        std::size_t kept = 0, all = 0;
        for (int t = 0; t < kTracks; ++t) {
            kept += m_intact[t].size();
            all += (*s_reference)[t].size();
        }
        ASSERT_GT(kept, 0u);
        if (GetParam().harm == Harm::None) {
            ASSERT_EQ(kept, all);
        } else {
            ASSERT_LT(kept, all) << "the harm should make pictures unreadable";
        }
    }

    QString Catalogue() const { return m_dir.filePath(QStringLiteral("clip.qzt")); }

    static HRESULT RegisterQuendar()
    {
        // A function-local static: the server is registered once per process, and later tests get
        // the stored result.
        static const HRESULT result = tarnixtest::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        return result;
    }

    void Connect()
    {
        ASSERT_EQ(RegisterQuendar(), S_OK);
        CComPtr<TNX::IDeviceConnector> connector;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        CComBSTR url(QStringLiteral("file://") + Catalogue());
        CComBSTR progId(QStringLiteral("Yra.TavikAFile.DeviceProxy"));
        ASSERT_EQ(connector->Connect(url, progId, &m_device.proxy.p), S_OK);
        ASSERT_TRUE(PumpUntil([&] {
            // The database may not be there right after connecting, so it is asked for until it is
            // non-null. Releasing first matters because the getter writes straight into the raw
            // pointer, which would drop a reference still held.
            m_device.database.Release();
            m_device.proxy->get_MediaDatabase(&m_device.database.p);
            return m_device.database != nullptr;
        }));
    }

    static std::vector<std::string> Digests(const Player& player)
    {
        std::vector<std::string> out;
        for (const auto& f : player.consumer.Frames())
            out.push_back(f.md5);
        return out;
    }

    // The set's first and last picture times.
    static DATE FirstTime() { return kStartUnits / 864'000'000'000.0 + 36526.0; }
    // 99 picture steps after the first: 99 / 25 = 3.96 s, turned into the fraction of a day that a
    // DATE counts in.
    static DATE LastTime() { return FirstTime() + (kSeconds * kFps - 1) / kFps / 86400.0; }

    // Connects, then runs `body` with each track the search finds and its intact pictures.
    template <class Body> void ForEachTrack(Body body)
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        auto tracks = m_device.Tracks();
        ASSERT_EQ(tracks.size(), static_cast<std::size_t>(kTracks));
        for (auto& track : tracks) {
            LONG id = 0;
            ASSERT_EQ(track->get_TrackID(&id), S_OK);
            // Pictures are looked up by track id, not by the order of the search: ReadIntact
            // filled the list for id 1 at index 0. The range check guards that index.
            ASSERT_TRUE(id >= 1 && id <= kTracks);
            SCOPED_TRACE(id);
            // An ASSERT failing in `body` leaves only the lambda, so the remaining tracks are
            // still tested.
            body(track, m_intact[static_cast<std::size_t>(id - 1)]);
        }
    }

    // Declared before m_device, and so destroyed after it: the device lets go of the set before
    // the directory is removed.
    QTemporaryDir m_dir;
    Device m_device;
    std::vector<std::vector<std::string>> m_intact;
    static QString* s_source;
    static std::vector<std::vector<std::string>>* s_reference;
    static QString* s_error;
};
QString* DamagedArchivePlay::s_source = nullptr;
std::vector<std::vector<std::string>>* DamagedArchivePlay::s_reference = nullptr;
QString* DamagedArchivePlay::s_error = nullptr;

TEST_P(DamagedArchivePlay, EveryIntactPictureIsShownInOrderBothWays)
{
    ForEachTrack([&](TNX::ITrack* track, const std::vector<std::string>& intact) {
        // Each direction with a player of its own, from the picture its seek shows.
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(forward ? "forward" : "reverse");
            Player player;
            ASSERT_EQ(player.Open(track, m_device.database), S_OK);
            player.engine->SetUnpaced(true);
            player.Seek(forward ? FirstTime() : LastTime());
            ASSERT_TRUE(player.Idle());
            ASSERT_EQ(player.controller->Play(forward ? 100 : -100), S_OK);
            // An expectation, not an assertion, so that after a timeout the comparison below still
            // shows which pictures are missing. The wait for idle that follows gives surplus
            // pictures the chance to arrive and fail the comparison as well.
            EXPECT_TRUE(player.consumer.WaitForFrames(intact.size(), 20000)) << player.consumer.FrameCount();
            ASSERT_TRUE(player.Idle());
            EXPECT_EQ(Digests(player), forward ? intact : std::vector<std::string>(intact.rbegin(), intact.rend()));
        }
    });
}

// A seek to the last picture's time while playing forward shows the last picture that can be
// read and nothing after it: where the end cannot be read, that picture is found backwards, and
// playing goes on forward from it, not backwards through every earlier picture.
TEST_P(DamagedArchivePlay, ASeekToTheEndWhilePlayingShowsTheLastReadablePictureLast)
{
    ForEachTrack([&](TNX::ITrack* track, const std::vector<std::string>& intact) {
        Player player;
        ASSERT_EQ(player.Open(track, m_device.database), S_OK);
        player.Seek(FirstTime());
        ASSERT_TRUE(player.Idle());
        ASSERT_EQ(player.controller->Play(100), S_OK);
        ASSERT_TRUE(player.consumer.WaitForFrames(3, 20000));
        player.Seek(LastTime());
        // Long enough for a run backwards over the clip's pictures to show.
        PumpUntil([] { return false; }, std::chrono::milliseconds(1500));
        const std::vector<std::string> shown = Digests(player);
        // The three pictures waited for above make begin() + 3 valid and are left out of the
        // search. The first match must be the final entry, so even the same picture shown twice
        // fails.
        const auto found = std::find(shown.begin() + 3, shown.end(), intact.back());
        ASSERT_NE(found, shown.end()) << "the last readable picture was not shown";
        EXPECT_EQ(shown.end() - found, 1) << "pictures came after the last one";
    });
}

TEST_P(DamagedArchivePlay, TheAuthenticityCheckFailsADamagedSet)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    CComPtr<AuthenticitySink> sink;
    sink.Attach(new AuthenticitySink);
    DWORD cookie = 0;
    // Subscribed before the check is started, so that its completion cannot be missed.
    ASSERT_EQ(AtlAdvise(m_device.database, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IMediaDatabaseEvents>(),
                        &cookie),
              S_OK);
    LONG transaction = -1;
    ASSERT_EQ(m_device.database->PerformAuthentication(nullptr, nullptr, &transaction), S_OK);
    // Only an expectation, so that the sink is unsubscribed even after a timeout. It also backs
    // the intact case, where the sink's initial status would otherwise pass for success.
    EXPECT_TRUE(PumpUntil([&] { return sink->done; }, 60));
    AtlUnadvise(m_device.database, vt::uuidof<TNX::_IMediaDatabaseEvents>(), cookie);
    if (GetParam().harm == Harm::None) {
        EXPECT_EQ(sink->status, S_OK);
    } else {
        EXPECT_EQ(static_cast<HRESULT>(sink->status), TNX::hrAuthenticationFailed);
    }
}

// The intact case is the control: it must lose no picture and pass the authenticity check, which
// ties the other outcomes to the harm done.
INSTANTIATE_TEST_SUITE_P(
    Sets, DamagedArchivePlay,
    ::testing::Values(Case{"intact", 1, Harm::None}, Case{"first_file_missing", 1, Harm::Missing},
                      Case{"middle_file_missing", 2, Harm::Missing}, Case{"last_file_missing", 0, Harm::Missing},
                      Case{"middle_file_empty", 3, Harm::Empty}, Case{"first_file_cut_short", 1, Harm::CutShort},
                      Case{"last_file_cut_short", 0, Harm::CutShort}, Case{"first_file_garbage", 1, Harm::Garbage},
                      Case{"middle_file_garbage", 2, Harm::Garbage}, Case{"one_block_mid_file", 2, Harm::OneBlock},
                      Case{"middle_file_header_byte", 2, Harm::HeaderByte},
                      Case{"middle_file_header_zeroed", 2, Harm::HeaderZeroed}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.what); });

} // namespace
