// What the export dialog's tests put in place of the program: an environment with a view of
// cameras, devices, a recording range and data-size searches the test answers; a recorder that
// notes the job it is handed and gives out a writer that notes its start; and a user's hands on
// the dialog, message boxes included.
#pragma once

#include <QStringList>
#include <QTimer>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "export/dialogs/archivedlg.h"
#include "export/dialogs/archiveenv.h"
#include "mediadb/results.h"
#include "testsupport/dialogui.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"

namespace archivetest {

// One accepted data-size search, as it was asked for. A refused search leaves no entry, because
// StartDataSizeSearch returns before it records anything.
struct Search {
    DATE start = 0;
    DATE end = 0;
    std::vector<CameraId> cameras;
};

// A result in which only the size means anything: the code is 0, start and end are the same zero
// time and the track set is empty. Times and tracks are handed out as references to members, so
// they last only as long as the object, which in Answer is a local.
class DataSize final : public mediadb::ISDKSearchResultDataSize {
public:
    explicit DataSize(LONG megabytes) : m_size(megabytes) {}
    LONG GetResultCode() const override { return 0; }
    const DATE& GetStartTime() const override { return m_time; }
    const DATE& GetEndTime() const override { return m_time; }
    LONG GetDataSize() const override { return m_size; }
    const mediadb::TrackSet& GetTrackNumbers() const override { return m_tracks; }

private:
    LONG m_size;
    DATE m_time = 0;
    mediadb::TrackSet m_tracks;
};

class FakeEnvironment final : public IArchiveEnvironment {
public:
    std::vector<CameraPair> cameras;
    // Names and types are keyed by DeviceText(), so cameras with the same device text share an
    // entry. A camera without one gets an empty name and type -1.
    std::map<QString, QString> names;
    std::map<QString, int> types;
    // By default the first time lies after the last, so a test that needs a recording range has to
    // set both.
    DATE first = 1, last = 0;
    bool searchesStart = true;
    std::vector<Search> searches;
    int cancels = 0;
    // Taken from the last accepted search and not owned. Neither a cancel nor the end of the
    // dialog clears it, so Answer may be called only while the object that started the search is
    // alive.
    mediadb::ISDKSearchSessionCallback* callback = nullptr;
    bool asf = true;
    IRecorder* recorder = nullptr;
    std::vector<QString> recent;
    std::vector<QString> monitor;
    std::vector<QString> closed;
    std::set<QString> busy;
    // 1 << 40 bytes is 1 TiB. The cast comes first because a 32-bit int cannot be shifted by 40.
    // Reset the optional to report that the free space is unknown.
    std::optional<int64_t> freeBytes = int64_t(1) << 40;

    std::vector<CameraPair> GetViewCameras() override { return cameras; }
    QString GetCameraName(const CameraId& camera) override
    {
        const auto it = names.find(camera.DeviceText());
        return it == names.end() ? QString() : it->second;
    }
    int GetDeviceType(const CameraId& camera) override
    {
        const auto it = types.find(camera.DeviceText());
        return it == types.end() ? -1 : it->second;
    }
    void GetRecordingRange(const std::vector<CameraId>&, DATE& f, DATE& l) override
    {
        f = first;
        l = last;
    }
    bool StartDataSizeSearch(mediadb::ISDKSearchSessionCallback* cb, DATE start, DATE end,
                             const std::vector<CameraId>& list) override
    {
        // A refusal changes nothing: callback and searches still describe the last search that was
        // accepted, if there was one.
        if (!searchesStart)
            return false;
        callback = cb;
        searches.push_back({start, end, list});
        return true;
    }
    void CancelDataSizeSearches() override { ++cancels; }
    bool IsAsfAvailable() override { return asf; }
    IRecorder* GetRecorder() override { return recorder; }
    std::vector<QString> GetRecentFolders() override { return recent; }
    // Puts the folder in front, newest first, and keeps repeats, so a test can count how often a
    // folder was added.
    void AddRecentFolder(const QString& folder) override { recent.insert(recent.begin(), folder); }
    void AddMonitorLocation(const QString& folder) override { monitor.push_back(folder); }
    void CloseMediaFile(const QString& path) override { closed.push_back(path); }
    bool IsFileBeingWritten(const QString& path) override { return busy.count(path) != 0; }
    std::optional<int64_t> GetFreeBytes(const QString&) override { return freeBytes; }

    // The data-size search's result reaches the dialog.
    void Answer(LONG megabytes)
    {
        DataSize result(megabytes);
        // A fatal assertion only leaves this function. The calling test carries on, with the
        // failure noted and no result delivered.
        ASSERT_NE(callback, nullptr);
        callback->OnSearchDataSizeResultAvailable(nullptr, &result);
    }
};

class FakeWriter final : public ISDKMediaFileWriter {
public:
    int starts = 0;
    // Reads the count by raising it and dropping it again, since Release returns what is left:
    // with two holders it goes to 3 and back to 2.
    LONG References()
    {
        AddRef();
        return Release();
    }
    void AttachObserver(ISDKMediaFileWriterEvents*) override {}
    void DetachObserver(ISDKMediaFileWriterEvents*) override {}
    void Start() override { ++starts; }
    void Stop(int) override {}
    int GetStatus() override { return 0; }
    QString GetTrackFileName(const CameraId&, bool) override { return {}; }
    QString GetPath(bool) override { return {}; }
    QString GetName() override { return {}; }
    COleDateTime GetStartTime() override { return {}; }
    COleDateTime GetTrackTime(const CameraId&) override { return {}; }
    const std::vector<CameraId>& GetCameras() override { return m_cameras; }
    int GetMode() override { return kWriterModeExport; }
    int GetFormat() override { return 0; }

private:
    std::vector<CameraId> m_cameras;
};

struct Job {
    std::vector<CameraPair> cameras;
    DATE start = 0;
    DATE end = 0;
    QString path;
    int format = -1;
};

class FakeRecorder final : public IRecorder {
public:
    bool accept = true;
    std::vector<Job> jobs;
    // Null until a job is accepted, then the writer of the last accepted one. The recorder holds
    // its own reference, so the pointer stays good after the dialog has released the writer, until
    // the next accepted job or the recorder's end.
    FakeWriter* writer = nullptr;

    ~FakeRecorder() override
    {
        if (writer)
            writer->Release();
    }
    void OnFileManagerChanged(int) override {}
    void AttachObserver(IRecorderEvents*) override {}
    void DetachObserver(IRecorderEvents*) override {}
    void StopAll() override {}
    bool CheckRecordingRoom() override { return true; }
    bool IsQuotaExhausted() override { return false; }
    bool IsManualRecordingLimitReached() override { return false; }
    bool StartManualRecording(const CameraId&, const CameraId&, ISDKMediaFileWriter**) override { return false; }
    bool FindManualRecording(const CameraId&, const CameraId&, ISDKMediaFileWriter**) override { return false; }
    bool AddExportJob(const std::vector<CameraPair>& list, const DATE* start, const DATE* end, QString path, int format,
                      ISDKMediaFileWriter** out) override
    {
        // Noted before accept is looked at, so refused jobs are in the list too. The times are
        // copied through the pointers, which therefore must not be null.
        jobs.push_back({list, *start, *end, path, format});
        if (!accept)
            return false;
        // One reference stays here so that the test can look at the writer afterwards (the last
        // job's, when a test runs several).
        if (writer)
            writer->Release();
        writer = new FakeWriter;
        // This second reference is the recorder's own, given back by the next accepted job or the
        // destructor. The other leaves through out and is the caller's to release.
        writer->AddRef();
        *out = writer;
        return true;
    }
};

using guitest::Centre;
using guitest::MessageBoxAnswer;

// Clicks the middle of the window and drains the events, so that what the click set off has been
// handled when the next step looks.
inline void ClickOn(HWND window)
{
    guitest::Click(window, Centre(window));
    guitest::Drain();
}

// The browser's field for the export's name.
inline HWND NameField(CDlgArchive& d)
{
    return guitest::FindById(d.Location().m_hWnd, CKivBrowser::kNameEditId);
}

// Replaces the whole name: the click gives the field the focus, Ctrl+A and Backspace empty it, and
// only then is the text typed. An empty text leaves the field cleared.
inline void TypeName(CDlgArchive& d, const QString& text)
{
    ClickOn(NameField(d));
    guitest::Key(Qt::Key_A, Qt::ControlModifier);
    guitest::Key(Qt::Key_Backspace);
    if (!text.isEmpty())
        guitest::Type(text);
    guitest::Drain();
}

// Clicks into the spin's first section and steps on to the section of that number (day, month,
// year, hour, minute, second).
inline void GoToSection(CKivSpinDateTime& spin, int section)
{
    // The click always starts from the first section, so the count of tabs does not depend on
    // where the focus was. Sections count from 0: hour is 3, reached with three tabs.
    guitest::Click(spin.m_hWnd, QPoint(8, 12));
    for (int i = 0; i < section; ++i)
        guitest::Key(Qt::Key_Tab);
}

// The sign chooses the key and the size the number of presses: -2 presses Down twice, and 0 only
// moves to the section.
inline void StepSection(CKivSpinDateTime& spin, int section, int steps)
{
    GoToSection(spin, section);
    for (int i = 0; i < std::abs(steps); ++i)
        guitest::Key(steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    guitest::Drain();
}

inline COleDateTime Shown(const CKivSpinDateTime& spin)
{
    // The spin gives day, month, year, while COleDateTime takes year, month, day, hence the change
    // of order below. A part left unfilled stays -1 and cannot pass for a real date.
    int d = -1, mo = -1, y = -1, h = -1, mi = -1, s = -1;
    spin.GetDateTime(&d, &mo, &y, &h, &mi, &s);
    return COleDateTime(y, mo, d, h, mi, s);
}

// The export dialog on the screen, null when none is shown.
inline CDlgArchive* ShownDialog()
{
    return guitest::Shown<CDlgArchive>();
}

} // namespace archivetest
