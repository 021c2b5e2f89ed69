// The text search (types 10000 case-sensitive, 10001 not): per track, the text units of the
// text records in the time range whose text contains the string filter, each delivered as a
// search result (event type 23) through ResultAvailable.
#pragma once

#include <optional>

#include <QString>

#include "quendar/search/searchsession.h"
#include "tarnix/archive.h"

namespace Quendar {

inline constexpr LONG kTextSearchCaseSensitive = 10000;
inline constexpr LONG kTextSearchCaseInsensitive = 10001;
inline constexpr LONG kTextEventType = 23;

// A matcher answers 0 when the text holds the filter; an empty or absent filter matches all.
class CWideCharComp {
public:
    virtual ~CWideCharComp() = default;
    virtual int Compare(const QString& text, const std::optional<QString>& filter) const;
};

// Letter case does not count (Unicode case folding).
class CWideCharCompI : public CWideCharComp {
public:
    int Compare(const QString& text, const std::optional<QString>& filter) const override;
};

class CTextSearchSession : public CSearchSession {
public:
    // `type` 10000 or 10001 selects the matcher.
    HRESULT Initialize(CMediaFileReaderInternal* wrapper, LONG type);

    HRESULT put_StringFilter(BSTR value) override;
    HRESULT get_StringFilter(BSTR* pValue) override;
    // S_OK for event type 23, E_NOTIMPL for any other; nothing is kept.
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
    HRESULT SearchTrack(TNX::IMediaFileReader* reader, ULONG track, std::int64_t filterStart, std::int64_t filterEnd,
                        const std::optional<QString>& filter);
    // False when the match had to be dropped (its time object could not be made).
    bool Deliver(ULONG track, DATE unitTime, std::int64_t sampleTime, const QString& text);

    std::optional<QString> m_filter;
    CWideCharComp m_exact;
    CWideCharCompI m_folded;
    const CWideCharComp* m_matcher = &m_exact;
};

} // namespace Quendar
