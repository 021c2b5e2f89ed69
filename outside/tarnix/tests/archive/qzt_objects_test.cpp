// The reader and file writer objects as the SDK's callers use them: created by class id,
// copying a span of one set into another as an archive writer does.
#include <gtest/gtest.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "platform/com/safearray.h"
#include "qzt_fixture.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "tarnix/results.h"

using namespace qzttest;

namespace {

// Creates the reader through its class id instead of constructing it, so the tests go through the
// same activation as other callers. Gives null when any step fails; the result of QueryInterface
// is not looked at because a failure leaves the pointer null.
CComPtr<TNX::IMediaFileReader> NewReader()
{
    CComPtr<IUnknown> unk;
    if (FAILED(CoCreateInstance(TNX::CLSID_MediaFileReader, nullptr, 0x17, IID_IUnknown,
                                reinterpret_cast<void**>(&unk))) ||
        FAILED(OleRun(unk)))
        return nullptr;
    CComPtr<TNX::IMediaFileReader> reader;
    unk->QueryInterface(&reader);
    return reader;
}

// Copies the array's elements and leaves the array to the caller, who still has to destroy it. The
// checks are EXPECTs because a fatal assertion cannot be used in a function that returns a value.
std::vector<std::uint32_t> U32s(SAFEARRAY* psa)
{
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI4);
    // These starting bounds describe an empty array, so the loop does nothing if the bounds cannot
    // be read. The upper bound is inclusive, hence the <= below.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(psa, 1, &lo);
    SafeArrayGetUBound(psa, 1, &hi);
    std::vector<std::uint32_t> out;
    for (LONG i = lo; i <= hi; ++i) {
        std::uint32_t v = 0;
        SafeArrayGetElement(psa, &i, &v);
        out.push_back(v);
    }
    return out;
}

// Returns a copy of the payload and destroys the array that get_Payload handed out, so callers
// have nothing to free.
Bytes PayloadOf(TNX::IMediaFileSample* s)
{
    SAFEARRAY* psa = nullptr;
    EXPECT_EQ(s->get_Payload(&psa), S_OK);
    LONG hi = -1;
    SafeArrayGetUBound(psa, 1, &hi);
    void* data = nullptr;
    SafeArrayAccessData(psa, &data);
    // The length is the upper bound plus one, which relies on a lower bound of 0: 64 bytes have
    // the upper bound 63, and an empty payload has -1 and gives an empty range.
    Bytes b(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + hi + 1);
    // The lock must go before the array is destroyed, as SafeArrayDestroy refuses an array that is
    // still locked.
    SafeArrayUnaccessData(psa);
    SafeArrayDestroy(psa);
    return b;
}

// Each test gets its own temporary directory, removed with the fixture, so the same file names can
// be used in several tests.
class QztObjects : public ::testing::Test {
protected:
    QString Path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir m_dir;
};

// The reader names the file that kept its last Open from succeeding, and forgets it once an Open
// succeeds.
TEST_F(QztObjects, ReaderNamesTheFileAtFaultOfItsLastOpen)
{
    SetPlan p;
    p.tracks = {{4, Times(1000, 1000, 5), 64}};
    WriteSet(Path("a.qzt"), p);
    WriteSet(Path("b.qzt"), p);
    // Only the data file goes; the file at the set's own path stays. Open therefore gets as far as
    // finding a member missing, and the fault must name that member and not the path that was
    // passed in.
    std::filesystem::remove(Local(TNX::Qzt::DataFileName(Path("b.qzt"), 1)));
    auto reader = NewReader();
    ASSERT_TRUE(reader);
    CComPtr<TNX::IMediaFileOpenFault> why;
    ASSERT_EQ(reader->QueryInterface(&why), S_OK);
    // The kind starts as a value none of the calls below expects, so a call that left it untouched
    // would fail the comparison, also in the S_FALSE cases where mffNone must be written.
    auto fault = [&](HRESULT expected) {
        CComBSTR file;
        TNX::MediaFileFaultEnum kind = TNX::mffDamaged;
        EXPECT_EQ(why->GetOpenFault(&file, &kind), expected);
        return std::pair(file.ToQString(), kind);
    };
    EXPECT_EQ(fault(S_FALSE), std::pair(QString(), TNX::mffNone)); // no Open yet
    EXPECT_EQ(reader->Open(CComBSTR(Path("b.qzt")), CComBSTR(u"")), TNX::hrCorruptedData);
    EXPECT_EQ(fault(S_OK), std::pair(TNX::Qzt::DataFileName(Path("b.qzt"), 1), TNX::mffMissing));
    // With nothing at the path itself, the result code differs from that of a missing data file,
    // though the kind is mffMissing both times. The fault also moves from the earlier file to this
    // one.
    EXPECT_EQ(reader->Open(CComBSTR(Path("c.qzt")), CComBSTR(u"")), TNX::hrFileOpenFailure);
    EXPECT_EQ(fault(S_OK), std::pair(Path("c.qzt"), TNX::mffMissing));
    ASSERT_EQ(reader->Open(CComBSTR(Path("a.qzt")), CComBSTR(u"")), S_OK);
    EXPECT_EQ(fault(S_FALSE), std::pair(QString(), TNX::mffNone));
}

// Of a set that opens, the reader names the first data file it reads nothing from: what the
// set is played without.
TEST_F(QztObjects, ReaderNamesTheDataFileAnOpenedSetIsPlayedWithout)
{
    // Ways to harm the middle data file; the rest of the set is left as written, so Open still
    // succeeds in every case.
    enum class Harm { None, Missing, Foreign, HeaderByte, Folder };
    struct Case {
        const char* what;
        Harm harm;
        TNX::MediaFileFaultEnum kind; // mffNone: every data file is read
    };
    for (const Case& c :
         {Case{"intact", Harm::None, TNX::mffNone}, Case{"missing", Harm::Missing, TNX::mffMissing},
          Case{"of another set", Harm::Foreign, TNX::mffDamaged},
          Case{"header byte", Harm::HeaderByte, TNX::mffDamaged}, Case{"a folder", Harm::Folder, TNX::mffNotAFile}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        SetPlan p;
        // Twelve samples of 500 bytes are 6000 bytes of payload, more than two files of 2 kB can
        // hold. The set therefore has a third data file, and file 2 has a neighbour on both sides.
        p.maxFileKb = 2;
        p.tracks = {{4, Times(1000, 1000, 12), 500}};
        const QString path = dir.filePath(QStringLiteral("a.qzt"));
        WriteSet(path, p);
        const QString middle = TNX::Qzt::DataFileName(path, 2);
        // Proves that file 2 really is in the middle before it is harmed.
        ASSERT_TRUE(QFileInfo::exists(TNX::Qzt::DataFileName(path, 3)));
        switch (c.harm) {
        case Harm::None:
            break;
        case Harm::Missing:
            ASSERT_TRUE(QFile::remove(middle));
            break;
        // Both sets come from the same plan, so the file put in place has the expected name,
        // tracks, times and payloads. What sets it apart is that it was written for another set,
        // and that alone must make it count as damaged.
        case Harm::Foreign: {
            const QString other = dir.filePath(QStringLiteral("b.qzt"));
            WriteSet(other, p);
            ASSERT_TRUE(QFile::remove(middle));
            ASSERT_TRUE(QFile::copy(TNX::Qzt::DataFileName(other, 2), middle));
            break;
        }
        case Harm::HeaderByte: {
            QFile f(middle);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray header = f.read(64);
            ASSERT_EQ(header.size(), 64);
            // Changes a single bit within the first 64 bytes and leaves the sample data alone, so
            // the fault has to come from checking the header.
            header[20] = static_cast<char>(header[20] ^ 0x01);
            ASSERT_TRUE(f.seek(0));
            ASSERT_EQ(f.write(header), 64);
            break;
        }
        // Something exists under the name but cannot be read as a file, which is reported apart
        // from a missing file.
        case Harm::Folder:
            ASSERT_TRUE(QFile::remove(middle));
            ASSERT_TRUE(QDir().mkdir(middle));
            break;
        }
        auto reader = NewReader();
        ASSERT_TRUE(reader);
        CComPtr<TNX::IMediaFileOpenFault> why;
        ASSERT_EQ(reader->QueryInterface(&why), S_OK);
        // Like the fault helper of the test above, starts from a kind that an untouched output
        // would give away in the cases that expect mffNone or another kind.
        auto member = [&](HRESULT expected) {
            CComBSTR file;
            TNX::MediaFileFaultEnum kind = TNX::mffDamaged;
            EXPECT_EQ(why->GetMemberFault(&file, &kind), expected);
            return std::pair(file.ToQString(), kind);
        };
        EXPECT_EQ(member(S_FALSE), std::pair(QString(), TNX::mffNone)); // nothing open
        ASSERT_EQ(reader->Open(CComBSTR(path), CComBSTR(u"")), S_OK);
        if (c.kind == TNX::mffNone)
            EXPECT_EQ(member(S_FALSE), std::pair(QString(), TNX::mffNone));
        else
            EXPECT_EQ(member(S_OK), std::pair(middle, c.kind));
        // The open itself is no failure.
        CComBSTR file;
        TNX::MediaFileFaultEnum kind = TNX::mffDamaged;
        // The two queries are independent: a harmed member shows up in GetMemberFault while
        // GetOpenFault stays empty, because Open succeeded.
        EXPECT_EQ(why->GetOpenFault(&file, &kind), S_FALSE);
        reader->Close();
        // A member fault belongs to the open set, so closing it brings back the answer given
        // before Open.
        EXPECT_EQ(member(S_FALSE), std::pair(QString(), TNX::mffNone));
    }
}

TEST_F(QztObjects, ReaderAnswersThroughItsInterface)
{
    SetPlan p;
    p.tracks = {{4, Times(1000, 1000, 5), 64}, {3, Times(1500, 1000, 5), 32}};
    WriteSet(Path("a.qzt"), p);
    auto reader = NewReader();
    ASSERT_TRUE(reader);
    SAFEARRAY* psa = nullptr;
    EXPECT_EQ(reader->GetTrackIds(&psa), TNX::Qzt::kNotOpen);
    ASSERT_EQ(reader->Open(CComBSTR(Path("a.qzt")), CComBSTR(u"")), S_OK);
    ASSERT_EQ(reader->GetTrackIds(&psa), S_OK);
    // The ids come in the order the tracks were added, 4 before 3, and are not sorted.
    EXPECT_EQ(U32s(psa), (std::vector<std::uint32_t>{4, 3}));
    SafeArrayDestroy(psa);

    CComPtr<TNX::IMediaFileTrack> track;
    ASSERT_EQ(reader->GetTrack(4, &track), S_OK);
    CComBSTR name, url;
    ASSERT_EQ(track->get_Name(&name), S_OK);
    EXPECT_EQ(name.ToQString(), QStringLiteral("Camera 4"));
    ASSERT_EQ(track->get_SourceURL(&url), S_OK);
    EXPECT_EQ(url.m_str, nullptr); // even ids have no URL in the fixture
    CComPtr<TNX::IMediaFileTrack> none;
    EXPECT_EQ(reader->GetTrack(5, &none), E_INVALIDARG);

    LONGLONG first = 0, last = 0;
    ASSERT_EQ(reader->GetFirstTime(3, &first), S_OK);
    ASSERT_EQ(reader->GetLastTime(3, &last), S_OK);
    EXPECT_EQ(first, 1500);
    // Five samples from 1500 in steps of 1000 end at 1500 + 4 * 1000 = 5500.
    EXPECT_EQ(last, 5500);
    EXPECT_EQ(reader->GetFirstTime(3, nullptr), E_POINTER);

    CComPtr<TNX::IMediaFileSample> sample;
    // A time between two samples gives the earlier one: 2500 lies between 2000 and 3000, so 2000
    // is returned. This also sets the track's position, from which GetPreviousSample moves to
    // 1000.
    ASSERT_EQ(reader->GetSampleAt(4, 2500, &sample), S_OK);
    LONGLONG t = 0;
    ASSERT_EQ(sample->get_Time(&t), S_OK);
    EXPECT_EQ(t, 2000);
    EXPECT_TRUE(PayloadOf(sample) == PayloadFor(4, 2000, 64));
    sample.Release();
    ASSERT_EQ(reader->GetPreviousSample(4, &sample), S_OK);
    sample->get_Time(&t);
    EXPECT_EQ(t, 1000);
    sample.Release();
    EXPECT_EQ(reader->GetPreviousSample(4, &sample), TNX::Qzt::kEndOfTrack);
    // Stepping back past the first sample must leave the output null as well as return the end
    // code.
    EXPECT_EQ(sample.p, nullptr);

    // Both start as the opposite of what is expected, so an output that is never written fails the
    // test.
    VARIANT_BOOL intact = VARIANT_FALSE, damaged = VARIANT_TRUE;
    ASSERT_EQ(reader->CheckArchive(&intact), S_OK);
    EXPECT_EQ(intact, VARIANT_TRUE);
    ASSERT_EQ(reader->IsArchiveDamaged(&damaged), S_OK);
    EXPECT_EQ(damaged, VARIANT_FALSE);
    SHORT percent = 0;
    ASSERT_EQ(reader->GetCheckProgress(&percent), S_OK);
    EXPECT_EQ(percent, 100);

    ASSERT_EQ(reader->GetFiles(&psa), S_OK);
    LONG hi = -1;
    SafeArrayGetUBound(psa, 1, &hi);
    // An upper bound of 1 means two entries. This is asserted fatally because element 1 is read
    // next.
    ASSERT_EQ(hi, 1);
    LONG i = 1;
    BSTR file = nullptr;
    // Reading a string element yields a copy of it, so the string is freed here separately from
    // the array.
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &file), S_OK);
    CComPtr<TNX::IMediaFileRecording> recording;
    ASSERT_EQ(reader->GetRecording(file, &recording), S_OK);
    BYTE flags = 0;
    ASSERT_EQ(recording->get_Flags(&flags), S_OK);
    // Only these two bits are tested, and both must be set; other flags may vary.
    EXPECT_EQ(flags & 0x0C, 0x0C);
    SysFreeString(file);
    SafeArrayDestroy(psa);
    EXPECT_EQ(reader->Close(), S_OK);
    EXPECT_EQ(reader->GetFirstTime(3, &first), TNX::Qzt::kNotOpen);
}

TEST_F(QztObjects, TheReaderAnswersHeadMovesOnItsPositions)
{
    SetPlan p;
    p.tracks = {{4, Times(1000, 1000, 5), 64}};
    WriteSet(Path("h.qzt"), p);
    auto reader = NewReader();
    ASSERT_TRUE(reader);
    // A second interface of the same object, so its moves and those made through the reader work
    // on one position per track.
    CComPtr<TNX::IMediaFileHeadReader> heads;
    ASSERT_EQ(reader->QueryInterface(&heads), S_OK);
    CComPtr<TNX::IMediaFileSample> sample;
    EXPECT_EQ(heads->GetNextSampleHead(4, 16, &sample.p), TNX::Qzt::kNotOpen);
    ASSERT_EQ(reader->Open(CComBSTR(Path("h.qzt")), CComBSTR(u"")), S_OK);
    ASSERT_EQ(heads->GetSampleHeadAt(4, 2500, 16, &sample.p), S_OK);
    LONGLONG t = 0;
    ASSERT_EQ(sample->get_Time(&t), S_OK);
    EXPECT_EQ(t, 2000);
    Bytes head = PayloadFor(4, 2000, 64);
    head.resize(16);
    EXPECT_TRUE(PayloadOf(sample) == head);
    // The calls here pass the address of the raw pointer, which goes past the smart pointer's
    // ownership. Without the release, the next call would overwrite the reference and leak the
    // sample.
    sample.Release();
    // Gives the whole record at the position the head read set, without moving: the next move goes
    // to 3000 and the head move after it back to 2000.
    ASSERT_EQ(heads->GetCurrentSample(4, &sample.p), S_OK);
    EXPECT_TRUE(PayloadOf(sample) == PayloadFor(4, 2000, 64));
    sample.Release();
    ASSERT_EQ(reader->GetNextSample(4, &sample.p), S_OK);
    sample->get_Time(&t);
    EXPECT_EQ(t, 3000);
    sample.Release();
    ASSERT_EQ(heads->GetPreviousSampleHead(4, 16, &sample.p), S_OK);
    sample->get_Time(&t);
    EXPECT_EQ(t, 2000);
    EXPECT_EQ(heads->GetNextSampleHead(4, 16, nullptr), E_POINTER);
}

TEST_F(QztObjects, DispatchGivesTheTrackIdsAsAnArray)
{
    SetPlan p;
    p.tracks = {{8, Times(0, 10, 2), 16}};
    WriteSet(Path("d.qzt"), p);
    auto reader = NewReader();
    // A null string is accepted for the second argument just as an empty one is.
    ASSERT_EQ(reader->Open(CComBSTR(Path("d.qzt")), nullptr), S_OK);
    DISPPARAMS none{};
    VARIANT result;
    // The result must be a valid empty variant before the call, since a callee may treat its old
    // contents as something to release.
    VariantInit(&result);
    ASSERT_EQ(reader->Invoke(TNX::IMediaFileReader::Dispid::GetTrackIds, IID_NULL, 0, DISPATCH_METHOD, &none, &result,
                             nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_UI4);
    EXPECT_EQ(U32s(result.parray), std::vector<std::uint32_t>{8});
    // Frees the array inside the variant; U32s only read it.
    VariantClear(&result);
}

// The archive writer's copy: tracks and samples from a reader handed unchanged to the writer.
TEST_F(QztObjects, WriterCopiesWhatTheReaderGives)
{
    SetPlan p;
    p.tracks = {{1, Times(0, 100, 30), 400}, {7, Times(50, 100, 30), 200}};
    WriteSet(Path("src.qzt"), p);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(CComBSTR(Path("src.qzt")), CComBSTR(u"")), S_OK);
    CComPtr<TNX::IArchiveFileWriter> writer;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_ArchiveFileWriter, nullptr, 0x17, vt::uuidof<TNX::IArchiveFileWriter>(),
                               reinterpret_cast<void**>(&writer)),
              S_OK);
    // Starting before a file set has been created is refused, and the writer can still be used
    // afterwards.
    EXPECT_EQ(writer->StartWriting(), E_UNEXPECTED);
    // The small size limit makes the copy span several files: 10 samples of 400 bytes and 11 of
    // 200 are 6200 bytes of payload.
    ASSERT_EQ(writer->CreateFileSet(CComBSTR(Path("copy.qzt")), 2, -2, -1), S_OK);
    // The tracks must be added before writing starts, and the reader's own track objects are
    // passed on without rebuilding them.
    for (ULONG id : {1u, 7u}) {
        CComPtr<TNX::IMediaFileTrack> track;
        ASSERT_EQ(reader->GetTrack(id, &track), S_OK);
        ASSERT_EQ(writer->AddTrack(track), S_OK);
    }
    LONG count = 0;
    writer->get_TrackCount(&count);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    // The span 1000..1999 of both tracks; track 7's sample of 950 holds the time 1000.
    int copied = 0;
    // Copies one track after the other, so times jump back from 1900 to 950 at the change of
    // track. The writer has to accept that, as order matters only within a track here.
    for (ULONG id : {1u, 7u}) {
        CComPtr<TNX::IMediaFileSample> s;
        ASSERT_EQ(reader->GetSampleAt(id, 1000, &s), S_OK);
        for (;;) {
            LONGLONG t = 0;
            s->get_Time(&t);
            // The end of the span is exclusive. The source runs on to 2900 and 2950, so this is
            // where both copies stop.
            if (t >= 2000)
                break;
            ASSERT_EQ(writer->AddSample(id, s), S_OK);
            ++copied;
            s.Release();
            if (FAILED(reader->GetNextSample(id, &s)))
                break;
        }
    }
    // Track 1 gives 1000 to 1900, which is 10 samples, and track 7 gives 950 to 1950, which is 11.
    EXPECT_EQ(copied, 21);
    EXPECT_EQ(writer->AddSample(1, nullptr), E_INVALIDARG);
    ASSERT_EQ(writer->Finish(), S_OK);

    auto check = NewReader();
    ASSERT_EQ(check->Open(CComBSTR(Path("copy.qzt")), CComBSTR(u"")), S_OK);
    CComPtr<TNX::IMediaFileTrack> track;
    ASSERT_EQ(check->GetTrack(1, &track), S_OK);
    CComBSTR url;
    track->get_SourceURL(&url);
    EXPECT_EQ(url.ToQString(), QStringLiteral("tavik://10.0.0.1/video"));
    for (ULONG id : {1u, 7u}) {
        CComPtr<TNX::IMediaFileSample> s;
        int n = 0;
        // On a freshly opened set the first call gives the first sample, so no seek is needed. The
        // loop ends when the track does.
        while (SUCCEEDED(check->GetNextSample(id, &s))) {
            LONGLONG t = 0;
            s->get_Time(&t);
            EXPECT_TRUE(PayloadOf(s) == PayloadFor(id, t, id == 1 ? 400 : 200));
            EXPECT_GE(t, id == 1 ? 1000 : 950);
            EXPECT_LT(t, 2000);
            s.Release();
            ++n;
        }
        EXPECT_EQ(n, id == 1 ? 10 : 11);
    }
    VARIANT_BOOL intact = VARIANT_FALSE;
    ASSERT_EQ(check->CheckArchive(&intact), S_OK);
    EXPECT_EQ(intact, VARIANT_TRUE);
}

TEST_F(QztObjects, WriterAnswersTheSizeLimitThroughItsInterface)
{
    CComPtr<TNX::IArchiveFileWriter> writer;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_ArchiveFileWriter, nullptr, 0x17, vt::uuidof<TNX::IArchiveFileWriter>(),
                               reinterpret_cast<void**>(&writer)),
              S_OK);
    // A size of 0 is refused without spoiling the writer: the same object then creates the set
    // with a valid size.
    EXPECT_EQ(writer->CreateFileSet(CComBSTR(Path("x.qzt")), 0, -2, -1), E_INVALIDARG);
    ASSERT_EQ(writer->CreateFileSet(CComBSTR(Path("x.qzt")), 1, 1, -1), S_OK);
    SetPlan p;
    // A track without samples is enough, as this set only serves to supply a track object for the
    // writer.
    p.tracks = {{2, {}, 0}};
    WriteSet(Path("tracks.qzt"), p);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(CComBSTR(Path("tracks.qzt")), nullptr), S_OK);
    CComPtr<TNX::IMediaFileTrack> track;
    ASSERT_EQ(reader->GetTrack(2, &track), S_OK);
    ASSERT_EQ(writer->AddTrack(track), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    // A sample of our own object: 2000 bytes do not fit a file of 1 kB.
    CComPtr<TNX::IMediaFileSample> big;
    {
        SetPlan q;
        q.tracks = {{2, {0}, 2000}};
        WriteSet(Path("big.qzt"), q);
        // This reader goes away at the end of the block while the sample stays in use, so a sample
        // must outlive the reader it came from.
        auto r2 = NewReader();
        ASSERT_EQ(r2->Open(CComBSTR(Path("big.qzt")), nullptr), S_OK);
        ASSERT_EQ(r2->GetNextSample(2, &big), S_OK);
    }
    EXPECT_EQ(writer->AddSample(2, big), TNX::hrFileSetSizeLimit);
    CComBSTR name;
    ASSERT_EQ(writer->get_FileName(&name), S_OK);
    EXPECT_EQ(name.ToQString(), Path("x.qzt"));
    // A sample refused for its size does not break the set; it can still be finished.
    EXPECT_EQ(writer->Finish(), S_OK);
}

// A sample read from a set carries the CRC it was verified against to the writer; one whose
// payload was replaced is written with the CRC of its new payload.
TEST_F(QztObjects, WriterChecksumsWhatItWritesWhetherReadOrReplaced)
{
    SetPlan p;
    p.tracks = {{1, Times(0, 100, 3), 300}};
    WriteSet(Path("src.qzt"), p);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(CComBSTR(Path("src.qzt")), CComBSTR(u"")), S_OK);
    CComPtr<TNX::IArchiveFileWriter> writer;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_ArchiveFileWriter, nullptr, 0x17, vt::uuidof<TNX::IArchiveFileWriter>(),
                               reinterpret_cast<void**>(&writer)),
              S_OK);
    ASSERT_EQ(writer->CreateFileSet(CComBSTR(Path("copy.qzt")), 1024, -2, -1), S_OK);
    CComPtr<TNX::IMediaFileTrack> track;
    ASSERT_EQ(reader->GetTrack(1, &track), S_OK);
    ASSERT_EQ(writer->AddTrack(track), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    std::vector<std::vector<std::uint8_t>> written;
    for (int i = 0; i < 3; ++i) {
        CComPtr<TNX::IMediaFileSample> s;
        ASSERT_EQ(reader->GetNextSample(1, &s), S_OK);
        // Only the middle sample is replaced, so read and replaced payloads are written side by
        // side in one track. The new payload also differs in length, 5 bytes instead of 300.
        if (i == 1) {
            SAFEARRAY* other = SafeArrayCreateVector(VT_UI1, 0, 5);
            void* data = nullptr;
            ASSERT_EQ(SafeArrayAccessData(other, &data), S_OK);
            std::memcpy(data, "12345", 5);
            SafeArrayUnaccessData(other);
            ASSERT_EQ(s->put_Payload(other), S_OK);
            // The array is destroyed before the sample is read and written below, so the sample
            // must hold its own copy by then.
            SafeArrayDestroy(other);
        }
        // Takes the expected bytes from the sample as it is handed over, after any replacement, so
        // the comparison below covers both kinds alike.
        written.push_back(PayloadOf(s));
        ASSERT_EQ(writer->AddSample(1, s), S_OK);
    }
    ASSERT_EQ(writer->Finish(), S_OK);
    auto check = NewReader();
    ASSERT_EQ(check->Open(CComBSTR(Path("copy.qzt")), CComBSTR(u"")), S_OK);
    for (const auto& bytes : written) {
        CComPtr<TNX::IMediaFileSample> s;
        ASSERT_EQ(check->GetNextSample(1, &s), S_OK); // the block's CRC verifies
        EXPECT_TRUE(PayloadOf(s) == bytes);
    }
    VARIANT_BOOL intact = VARIANT_FALSE;
    // Goes over the whole copy, beyond the sample blocks that the loop has read.
    ASSERT_EQ(check->CheckArchive(&intact), S_OK);
    EXPECT_EQ(intact, VARIANT_TRUE);
}

} // namespace
