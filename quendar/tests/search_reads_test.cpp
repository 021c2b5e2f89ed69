// What the searches read: over a generated archive, walking with the reader's heads they find
// exactly what walking with whole samples finds, and read a small part of the bytes; over a set
// whose index carries the heads, the event and timeline searches read no record at all.
#include "quendar/tests/search_fixture.h"

#include <string>

#include "quendar/search/textsearch.h"
#include "qztgen.h"
#include "testsupport/files.h"
#include "testsupport/generatedarchives.h"

using namespace searchtest;
using vt::testing::BytesRead;

namespace {

class SearchReads : public vt::testing::ArchiveSuite<SearchTest> {
protected:
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("reads.qzt"));
        o.tracks = 2;
        o.duration = 120;
        o.width = 320;
        o.height = 240;
        o.fps = 5;
        o.gop = 5;
        o.bitrateKbps = 2000; // records of tens of kilobytes behind 124-byte headers
        o.distinctGops = 3;
        o.textEvery = 10;
        o.baseFlags = 0x1;
        o.gaps = {{50, 6}};
        o.eventSpans = {{0x10, 3, 4}, {0x4, 20, 1}, {0x40, 60, 3, 2}, {0x10, 90, 12, 1}};
        ASSERT_TRUE(Archives().Generate(o));
        s_set = new QString(QString::fromStdString(o.output));
        s_start = o.start;
        // The same records in a set of the first version, whose index holds no heads.
        o.output = Archives().Path(QStringLiteral("old.qzt")).toStdString();
        o.formatVersion = 1;
        ASSERT_TRUE(Archives().Generate(o));
        s_old = new QString(QString::fromStdString(o.output));
    }
    static void TearDownTestSuite()
    {
        delete s_set;
        delete s_old;
        ArchiveSuite::TearDownTestSuite();
    }

    struct Found {
        std::vector<Hit> events;
        std::vector<std::vector<LONG>> rows; // set columns of each timeline row
        std::vector<QString> texts;
        long long bytes = 0; // read by the three searches
        long long headerBytes = 0; // read by the event and timeline searches
    };

    std::vector<std::vector<LONG>> Rows(TNX::ISearchSession* s)
    {
        CComPtr<TNX::ITimeline> last;
        for (const Fired& f : EventsOf(s))
            if (f.id == TNX::_ISearchSessionEvents::Dispid::TimelineAvailable)
                last = CComQIPtr<TNX::ITimeline>(f.args.at(1).pdispVal);
        std::vector<std::vector<LONG>> rows;
        if (!last)
            return rows;
        LONG count = 0, cols = 0;
        last->get_RowCount(&count);
        last->get_ColCount(&cols);
        for (LONG r = 1; r <= count; ++r) {
            auto& row = rows.emplace_back();
            for (LONG c = 1; c <= cols; ++c) {
                VARIANT_BOOL v = VARIANT_FALSE;
                last->GetCell(r, c, &v);
                if (v == VARIANT_TRUE)
                    row.push_back(c);
            }
        }
        return rows;
    }

    std::vector<QString> Texts(TNX::ISearchSession* s)
    {
        std::vector<QString> texts;
        for (const Fired& f : EventsOf(s))
            if (f.id == TNX::_ISearchSessionEvents::Dispid::ResultAvailable) {
                CComQIPtr<TNX::ISearchResult> r(f.args.at(1).pdispVal);
                CComBSTR text;
                r->get_Text(&text);
                texts.push_back(text.ToQString());
            }
        return texts;
    }

    // An event search, a timeline search in 10-second columns and a text search of the whole set.
    Found SearchAll(const QString& set)
    {
        Found found;
        Open(set);
        const std::int64_t from = s_start, to = s_start + 120 * kSecond;
        const long long before = BytesRead();

        CComPtr<TNX::ISearchSession> events = Session(TNX::steEvent);
        SetFilters(events, from, to);
        Run(events);
        found.events = Hits(events);

        CComPtr<TNX::ISearchSession> timeline = Session(TNX::steTimeline);
        SetFilters(timeline, from, to);
        EXPECT_EQ(timeline->put_TimelineGranularity(10), S_OK);
        for (LONG kind : {6, 4, 1, 8})
            EXPECT_EQ(timeline->AddEventFilter(kind), S_OK);
        Run(timeline);
        found.rows = Rows(timeline);
        found.headerBytes = BytesRead() - before;

        CComObject<Quendar::CTextSearchSession>* text = nullptr;
        EXPECT_EQ(CComObject<Quendar::CTextSearchSession>::CreateInstance(&text), S_OK);
        CComPtr<TNX::ISearchSession> texts(text);
        EXPECT_EQ(text->Initialize(wrapper.get(), TNX::steTextCaseInsensitive), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(AtlAdvise(texts, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_ISearchSessionEvents>(), &cookie),
                  S_OK);
        advised.emplace_back(texts, cookie);
        SetFilters(texts, from, to);
        EXPECT_EQ(texts->put_StringFilter(CComBSTR(u"receipt")), S_OK);
        Run(texts);
        found.texts = Texts(texts);

        found.bytes = BytesRead() - before;
        return found;
    }

    static QString* s_set;
    static QString* s_old;
    static std::int64_t s_start;
};

QString* SearchReads::s_set = nullptr;
QString* SearchReads::s_old = nullptr;
std::int64_t SearchReads::s_start = 0;

TEST_F(SearchReads, HeadMovesFindWhatWholeSamplesFindAndReadOnlyAFractionOfTheBytes)
{
    ASSERT_GE(BytesRead(), 0) << "no read counter";
    const Found heads = SearchAll(*s_set);
    const Found old = SearchAll(*s_old);
    Found whole;
    {
        // The held reader answers no head moves: the searches walk with whole samples.
        HeldReaderClass wholeSamples;
        whole = SearchAll(*s_set);
    }
    // Something of each kind was found, and the same, in both versions of the set.
    EXPECT_GE(heads.events.size(), 4U);
    EXPECT_EQ(heads.events, whole.events);
    EXPECT_EQ(old.events, whole.events);
    ASSERT_EQ(heads.rows.size(), 8U);
    EXPECT_FALSE(heads.rows[0].empty());
    EXPECT_EQ(heads.rows, whole.rows);
    EXPECT_EQ(old.rows, whole.rows);
    EXPECT_GE(heads.texts.size(), 20U); // a text record every ten GOVs, on each track
    EXPECT_EQ(heads.texts, whole.texts);
    EXPECT_EQ(old.texts, whole.texts);
    // Each walk with whole samples reads every record of the set; one with head reads reads a
    // header's worth of each, and one over an index with heads reads none.
    std::uint64_t setBytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(Archives().Folder().toStdString()))
        if (e.path().filename().string().rfind("reads", 0) == 0)
            setBytes += e.file_size();
    EXPECT_GT(whole.bytes, static_cast<long long>(setBytes));
    EXPECT_LT(old.bytes * 20, whole.bytes);
    EXPECT_GT(old.headerBytes, 2 * 120 * 124); // at least a header of each GOV of the two searches
    EXPECT_LT(heads.headerBytes * 10, old.headerBytes);
}

} // namespace
