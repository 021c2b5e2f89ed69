// The go-to panel: the earliest and the latest recorded time of the export file set found in the
// watched export folder, as local date-time texts, or "Unknown" while there is no range or it has
// no length. It follows the media-file manager and the set's media database; nothing in it takes
// input. The frame's fifth panel. UI thread only.
#pragma once

#include <set>

#include "mediadb/mediadatabase.h"
#include "platform/time/oledatetime.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/mediafilemanager.h"
#include "ui/toolkit/label.h"

class CPnlGoTo : public CWnd, public IMediaFileEvents, public mediadb::ISDKMediaDatabaseEvents {
public:
    static constexpr UINT kLabelId = 100;
    static constexpr COLORREF kBackColour = 0x523E38;
    static constexpr COLORREF kFrameColour = 0x362925;
    static constexpr COLORREF kTextColour = 0xFFFFFF;

    // Registers with the media-file manager: the given one, or the program's (made on first use).
    explicit CPnlGoTo(IMediaFileManager* manager = nullptr);
    ~CPnlGoTo() override;

    // Stores the range and shows it; "Unknown" in both labels when both are null, or both valid
    // and less than half a second apart.
    void ShowRange(const COleDateTime& earliest, const COleDateTime& latest);

    const COleDateTime& GetEarliest() const { return m_earliest; }
    const COleDateTime& GetLatest() const { return m_latest; }
    // The texts the two value labels show.
    QString GetEarliestText() const { return m_earliestValue.GetText(); }
    QString GetLatestText() const { return m_latestValue.GetText(); }

    // IMediaFileEvents
    void OnBlockFormatOpened(::ISDKMediaDatabase* database) override;
    void OnMediaFileOpened(::ISDKMediaDatabase* database, int track) override;
    void OnMediaFileClosed(const QString& path) override;
    void OnMediaFileFailed(const QString&, int) override {}

    // mediadb::ISDKMediaDatabaseEvents
    void OnTrackRangeChanged(::ISDKMediaDatabase* database, int track) override;
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    void OnDestroy() override;

private:
    // Registers with the database and shows the range it holds.
    void FollowDatabase(::ISDKMediaDatabase* database);
    void ShowRangeOf(::ISDKMediaDatabase* database);

    // The manager as given, or null for the program's, which is looked up again at the end (it
    // may be gone by then).
    IMediaFileManager* m_pGivenManager;
    IMediaFileManager* m_pManager;
    // The databases the panel observes: each is left when its file closes or the panel goes.
    std::set<::ISDKMediaDatabase*> m_followed;
    CKivLabel m_earliestTitle;
    CKivLabel m_earliestValue;
    CKivLabel m_latestTitle;
    CKivLabel m_latestValue;
    COleDateTime m_earliest;
    COleDateTime m_latest;
};
