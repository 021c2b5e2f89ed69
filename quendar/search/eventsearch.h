// The event search (type 2): per track, the spans in which the recorder marked an event kind in
// its GOV records, each delivered as a search result through ResultAvailable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/com/ptr.h"
#include "quendar/search/searchresult.h"
#include "quendar/search/searchsession.h"
#include "quendar/search/searchtools.h"
#include "records/govrecord.h"
#include "tarnix/archive.h"

namespace Quendar {

// An event kind the searches know: its type, the GOV flag bit that marks it, the result text.
struct EventKind {
    LONG type;
    std::uint32_t mask;
    const char16_t* text;
};
inline constexpr EventKind kEventKinds[] = {
    {1, 0x4, u"Alarm"},    {4, 0x10, u"Alarm"},    {6, 0x1, u""},           {7, 0x2, u""},         {8, 0x40, u""},
    {20, 0x8, u"Trigger"}, {21, 0x20, u"Trigger"}, {22, 0x400, u"Trigger"}, {23, 0x200, u"Alarm"},
};
// The kind of `type`; null for a type no GOV flag marks.
const EventKind* EventKindOf(LONG type);

class CEventSearchSession : public CSearchSession {
public:
    HRESULT Initialize(CMediaFileReaderInternal* wrapper);

    // E_NOTIMPL for 2, 3, 9 and 10; any other type is kept (one no GOV marks never matches).
    HRESULT AddEventFilter(LONG eventType) override;
    HRESULT ClearEventFilter() override;
    HRESULT put_FirstAndLastOnly(VARIANT_BOOL value) override;
    HRESULT get_FirstAndLastOnly(VARIANT_BOOL* pValue) override;

protected:
    const Texts& ClassTexts() const override;
    void LogStart(const QString& from, const QString& to, LONG timeoutMs) override;
    HRESULT Search() override;
    void OnDelivered(HookMessage message, IUnknown* result) override;

private:
    struct Entry {
        LONG type;
        const EventKind* kind; // null: never matches
        QString text; // the kind's, shared by its results rather than made for each
        CComPtr<TNX::ISearchResult> open;
        CSearchResult* result = nullptr; // the object behind `open`
        std::int64_t firstTime = 0; // of the sample that opened it
        // The end found so far, written into the result once, when it is posted: nobody sees
        // a result before then, and a write per record was most of a day's search.
        std::optional<std::int64_t> end;
        bool lastFound = false; // first-and-last: the end was found from the window's end
    };
    struct Window {
        ULONG track;
        std::int64_t start;
        std::int64_t end;
    };

    HRESULT SearchTrack(TNX::IMediaFileReader* reader, ULONG track);
    // The entries of a track: the filter's types (each once) or every known kind, ascending.
    std::vector<Entry> MakeEntries();
    HRESULT Open(Entry& entry, ULONG track, std::int64_t time);
    void PostOpen(Entry& entry);
    // Every span of the window, walking forward.
    HRESULT WalkSpans(GovHeaderMoves& moves, const Window& w, RecordHead head, std::vector<Entry>& entries);
    // Per kind, one result from its first occurrence (walking forward from the window's start)
    // to the end of its last (walking back from the window's end).
    HRESULT WalkFirstAndLast(GovHeaderMoves& moves, const Window& w, RecordHead head, std::vector<Entry>& entries);
};

} // namespace Quendar
