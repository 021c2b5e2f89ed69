// A search on a recorder. Search type 2 is the track range search: it fetches the track's
// description so that the replay client's track start and end times are known, and reports its
// end as progress 100. Other search types are not offered by RTSP recorders and end at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorpplus::media {

struct TrackRecord {
    std::uint32_t track = 0;
    std::uint32_t startTime = 0; // seconds since 2000-01-01 UTC
    std::uint32_t endTime = 0;
};

class SearchSessionCallback {
public:
    virtual ~SearchSessionCallback() = default;
    // `percent` 100 ends the search; `found` counts the results so far.
    virtual void onProgress(int percent, std::uint32_t found) { (void)percent, (void)found; }
    virtual void onTrackReceived(const TrackRecord& track) { (void)track; }
    virtual void onEventReceived(std::uint32_t track, std::uint32_t time, std::uint32_t eventType)
    {
        (void)track, (void)time, (void)eventType;
    }
    virtual void onTimelineReceived(std::uint32_t track, std::uint32_t start, std::uint32_t end)
    {
        (void)track, (void)start, (void)end;
    }
    virtual void onVcaConfigReceived(std::uint32_t track, const std::string& config) { (void)track, (void)config; }
    virtual void onDataSizeReceived(std::uint32_t track, std::uint64_t bytes) { (void)track, (void)bytes; }
};

class SearchSession {
public:
    SearchSession(const char* deviceAddress, int searchType, int searchSite);
    ~SearchSession(); // stops
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // Null stops reporting: once it returns, no callback is running or starts.
    void registerCallback(SearchSessionCallback* callback);
    void setStartTimeFilter(std::uint32_t seconds);
    void setEndTimeFilter(std::uint32_t seconds);
    void addEventFilter(std::uint32_t eventType);
    void addIdentifierFilter(std::uint32_t track);
    // Runs the search on the session's thread; at most `maxResults` results.
    bool start(std::uint32_t maxResults, bool continuous);
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl; // shared with the worker, which may outlive a stop from its own callback
};

} // namespace vorpplus::media
