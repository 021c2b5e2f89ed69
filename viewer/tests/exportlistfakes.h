// What the tests of the export list, the authenticity check and the save dialog share: a media
// database whose authenticity check the test drives by hand (what StartAuthentication answers at
// once, then the progress the test reports), a media-file manager whose file sets the test opens
// and closes, and finding the dialogs and message boxes the program shows.
#pragma once

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include <QString>

#include "mediadb/mediadatabase.h"
#include "sdkaccess/mediafilemanager.h"
#include "testsupport/guidriver.h"
#include "testsupport/mediadatabasestub.h"
#include "ui/toolkit/msgbox.h"

namespace viewertest {
class FakeDatabase : public vt::testing::MediaDatabaseStub {
public:
    explicit FakeDatabase(QString url, std::vector<QString> names = {QString()}) : url(std::move(url)), names(names) {}

    QString url;
    std::vector<QString> names; // track i + 1, or of ids[i]
    std::vector<int> ids; // the tracks' numbers in the order of names; empty: 1 to names.size()
    bool canAuthenticate = true;
    // The status the database has after StartAuthentication; with startReports the progress it
    // reports from inside the call (a database that answers at once).
    int statusAfterStart = mediadb::kAuthOk;
    std::vector<std::pair<int, int>> startReports;
    int status = mediadb::kAuthNotStarted;
    int starts = 0;
    int cancels = 0;
    DATE checkedFirst = 0, checkedLast = 0;
    std::set<::ISDKMediaDatabaseEvents*> observers;

    // The progress of the running check, as the database tells its observers.
    void Report(int percent, int reportedStatus)
    {
        status = reportedStatus;
        const auto copy = observers;
        for (::ISDKMediaDatabaseEvents* o : copy)
            if (auto* e = dynamic_cast<mediadb::ISDKMediaDatabaseEvents*>(o))
                e->OnAuthenticationProgress(this, percent, reportedStatus);
    }

    const QString& GetUrl() const override { return url; }
    QString GetFileSetName() const override { return url; }
    int GetTrackCount() const override { return static_cast<int>(names.size()); }
    // The place of a track number in names; -1 for none.
    int IndexOf(int track) const
    {
        if (ids.empty())
            return track >= 1 && track <= GetTrackCount() ? track - 1 : -1;
        const auto at = std::find(ids.begin(), ids.end(), track);
        return at == ids.end() ? -1 : static_cast<int>(at - ids.begin());
    }
    std::vector<int> GetTrackNumbers() const override
    {
        if (ids.empty())
            return ::ISDKMediaDatabase::GetTrackNumbers();
        std::vector<int> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    QString GetTrackName(int track) const override
    {
        const int at = IndexOf(track);
        return at >= 0 ? names[static_cast<std::size_t>(at)] : QString();
    }
    double GetTrackStart(int) const override { return 37402.0; }
    double GetTrackEnd(int) const override { return 37402.5; }
    bool IsTrackWithoutRecording(int track) const override { return IndexOf(track) < 0; }
    void AttachObserver(::ISDKMediaDatabaseEvents* o) override { observers.insert(o); }
    void DetachObserver(::ISDKMediaDatabaseEvents* o) override { observers.erase(o); }

    void GetRecordingRange(DATE& first, DATE& last) override
    {
        first = 37402.0;
        last = 37402.5;
    }
    bool IsRecordingRangeEmpty() override { return false; }
    bool AnyTrackHasRecording() override { return !names.empty(); }
    void GetAllTracks(mediadb::TrackSet& out) override
    {
        for (int t : GetTrackNumbers())
            out.insert(static_cast<ULONG>(t));
    }
    void GetTrackCameraId(CameraId& out, ULONG track) override { out = CameraId(url, track, CameraId::typeTrack, 0); }
    void GetTrackLabel(QString& out, ULONG track) override { out = GetTrackName(static_cast<int>(track)); }
    void GetTrackName(QString& out, ULONG track) override { out = GetTrackName(static_cast<int>(track)); }

    void StartAuthentication(DATE first, DATE last, ULONG) override
    {
        ++starts;
        checkedFirst = first;
        checkedLast = last;
        if (!canAuthenticate)
            return;
        status = statusAfterStart;
        for (const auto& [percent, reported] : startReports)
            Report(percent, reported);
    }
    void CancelAuthentication() override { ++cancels; }
    int GetAuthenticationStatus() override { return status; }
    bool CanAuthenticate() override { return canAuthenticate; }
};

class FakeFileManager : public IMediaFileManager {
public:
    MediaFileSets sets;
    std::set<IMediaFileEvents*> observers;

    void Add(::ISDKMediaDatabase* database) { sets[GetFileSetName(database->GetUrl())][database->GetUrl()] = database; }
    // One track of a file became available.
    void TellTrack(::ISDKMediaDatabase* database, int track)
    {
        Add(database);
        for (IMediaFileEvents* o : std::set(observers))
            o->OnMediaFileOpened(database, track);
    }
    void TellBlockFormat(::ISDKMediaDatabase* database)
    {
        Add(database);
        for (IMediaFileEvents* o : std::set(observers))
            o->OnBlockFormatOpened(database);
    }
    void CloseMediaFile(const QString& path) override
    {
        for (IMediaFileEvents* o : std::set(observers))
            o->OnMediaFileClosed(path);
        for (auto& [name, set] : sets)
            set.erase(path);
        std::erase_if(sets, [](const auto& s) { return s.second.empty(); });
    }

    void AttachObserver(IMediaFileEvents* o) override { observers.insert(o); }
    void DetachObserver(IMediaFileEvents* o) override { observers.erase(o); }
    ::ISDKMediaDatabase* GetMediaDatabase(const QString& url) override
    {
        for (auto& [name, set] : sets)
            if (auto it = set.find(url); it != set.end())
                return it->second;
        return nullptr;
    }
    MediaFileSet GetFileSet(const QString& name) override
    {
        auto it = sets.find(name);
        return it == sets.end() ? MediaFileSet{} : it->second;
    }
    const MediaFileSets& GetFileSets() const override { return sets; }
    QString GetFileSetName(const QString& path) const override { return MediaFileSetName(path); }
    void Init() override {}
    void SetFileFilter(const QString&) override {}
    void CloseAll() override {}
    bool OnConnectResult(int, const QString&, IUnknown*) override { return false; }
};

// The shown window of the class W, or null.
template <class W> W* Shown()
{
    const HWND h = guitest::Find(nullptr, [](HWND w) {
        return ::IsWindowVisible(w) && dynamic_cast<W*>(CWnd::FromHandlePermanent(w)) != nullptr;
    });
    return h ? dynamic_cast<W*>(CWnd::FromHandlePermanent(h)) : nullptr;
}

// The text of a shown message box other than last, which it answers with the command (IDOK is its
// first button) and becomes last; empty when there is none.
inline QString AnswerMessageBox(HWND& last, int command = IDOK)
{
    CKivMsgBox* box = Shown<CKivMsgBox>();
    if (!box || box->m_hWnd == last)
        return {};
    last = box->m_hWnd;
    const HWND label = guitest::FindById(last, CKivMsgBox::kLabelId);
    ::PostMessage(last, WM_COMMAND, command, 0);
    return label ? CWnd::FromHandle(label)->GetWindowText() : QStringLiteral("?");
}

} // namespace viewertest
