// The export dialog: the operator turns a time range into an export job of up to four cameras of
// the shown view, in one of three formats, into a folder under a name. While it is open it keeps
// an estimate of the export's size and of the room on the target's volume. After OK the creator
// calls Archive, which hands the job to the recorder and starts it. User-interface thread only.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/objecttracker.h"
#include "mediadb/searchcallback.h"
#include "platform/time/oledatetime.h"
#include "sdkaccess/recording.h"
#include "ui/qthosted/browser.h"
#include "ui/qthosted/dlgedit.h"
#include "ui/qthosted/spindatetime.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/skinned.h"
#include "ui/toolkit/staticbitmap.h"

struct IArchiveEnvironment;

class CDlgArchive : public CKivDialog, public CObjectTracker, public mediadb::ISDKSearchSessionCallback {
public:
    static constexpr UINT kTemplate = 12395;
    static constexpr UINT kProgressId = 12397;
    static constexpr UINT kCalendarToId = 12398;
    static constexpr UINT kCalendarFromId = 12399;
    static constexpr UINT kFromLabelId = 12404;
    static constexpr UINT kToLabelId = 12405;
    static constexpr UINT kFromSpinId = 12406;
    static constexpr UINT kToSpinId = 12408;
    static constexpr UINT kCameraLabelId = 12410;
    static constexpr UINT kLocationId = 12411;
    static constexpr UINT kNameEditId = 12412;
    static constexpr UINT kSizeLabelId = 12414;
    static constexpr UINT kSizeValueId = 12415;
    static constexpr UINT kCameraNameId = 12416;
    static constexpr UINT kCameraBoxId = 12420;
    static constexpr UINT kFormatLabelId = 12424;
    static constexpr UINT kAsfId = 12425;
    static constexpr UINT kNativeId = 12426;
    static constexpr UINT kMp4Id = 12427;
    static constexpr UINT kWarningId = 12436;
    static constexpr UINT kEstimateTimer = 5002;
    static constexpr UINT kEstimateDelay = 500;
    static constexpr int kWarningMegabytes = 2049;
    static constexpr int kMaxCameras = 4;
    static constexpr COLORREF kBack = 0x523E38;
    static constexpr COLORREF kRed = 0x002400DF;
    static constexpr COLORREF kWhite = 0x00FFFFFF;
    static constexpr COLORREF kBlack = 0;

    // location: the folder to start in; begin and end in GMT.
    CDlgArchive(const QString& location, const COleDateTime& begin, const COleDateTime& end, CWnd* parent = nullptr);
    ~CDlgArchive() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // After IDOK: true when the recorder took the job and it was started.
    bool Archive();

    // The folder the export goes to, ending in the separator.
    const QString& GetFolder() const { return m_strFolder; }
    // The name the export's files begin with.
    const QString& GetName() const { return m_strName; }
    const std::vector<CameraPair>& GetCameras() const { return m_cameras; }
    // Display time.
    COleDateTime GetStart() const;
    COleDateTime GetEnd() const;
    bool IsOkEnabled() const;
    // Why OK cannot go ahead now; empty when it can.
    const QString& GetRefusal() const { return m_refusal; }
    int64_t GetEstimatedSize() const { return m_estimatedSize; }
    bool IsEstimateFinished() const { return m_estimateFinished; }
    COLORREF GetSizeColour() const { return m_sizeColour; }
    int GetSearchCount() const { return m_searches; }

    CKivSpinDateTime& FromSpin() { return m_spinFrom; }
    CKivSpinDateTime& ToSpin() { return m_spinTo; }
    CKivBrowser& Location() { return *m_location; }
    CKivBitmapButton& CameraBox(int row) { return m_btnCam[static_cast<size_t>(row)]; }
    CKivEdit& CameraName(int row) { return m_edtCam[static_cast<size_t>(row)]; }
    CKivBitmapButton& FormatButton(int format);
    CKivStatic& SizeValue() { return m_lblSizeValue; }
    CKivStaticBitmap& Warning() { return m_warning; }
    CKivBitmapButton& CalendarButton(bool from) { return from ? m_btnCalFrom : m_btnCalTo; }
    CKivButton& OkButton() { return m_btnOk; }
    CKivButton& CancelButton() { return m_btnCancel; }

    void OnSearchDataSizeResultAvailable(mediadb::ISDKMediaDatabase* source,
                                         mediadb::ISDKSearchResultDataSize* result) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void CreateControls();
    void LayoutRows();
    void UpdateDataFromControls();
    void UpdateControlsFromData();
    void UpdateCameras();
    void OnTimeChange(UINT item);
    void CommonChange();
    void OnStateButtonClick(UINT item);
    void OnPersistBtnClick(bool from);
    void OnChangeEditBox();
    bool ValidTimes() const;
    bool AdjustTimes();
    void EnableOk();
    bool TestFreeSpace();
    void ScheduleSizeEstimate();
    void EstimateSize();
    void CancelVideoSizeEstimation();
    void SetSizeText(const QString& text, bool calculatingName);
    void SetSizeColour(COLORREF colour);
    void ShowDefaultName();
    bool SetSpin(CKivSpinDateTime& spin, const COleDateTime& value);
    bool IsChecked(int row) const;
    int CameraRows() const;
    int SelectedFormat() const;
    bool HandleFilesExists(const QString& checkPath, int format);
    void Refuse(const QString& reason);
    QString TargetPath() const;

    IArchiveEnvironment* m_env;
    QString m_strLocation;
    QString m_strFolder;
    QString m_strName;
    std::vector<CameraPair> m_cameras;
    COleDateTime m_fromDate, m_fromTime, m_toDate, m_toTime;
    COleDateTime m_rangeBegin, m_rangeEnd;
    bool m_rangeKnown = false;
    bool m_controlsReady = false;
    bool m_estimateFinished = false;
    bool m_nameEdited = false;
    bool m_asfAvailable = false;
    bool m_estimateRequired = false;
    bool m_settingSpin = false;
    bool m_settingName = false;
    bool m_okPossible = false;
    int64_t m_estimatedSize = 0;
    int64_t m_playerSize = 0;
    UINT_PTR m_estimateTimer = 0;
    int m_searches = 0;
    COLORREF m_sizeColour = kWhite;
    QString m_refusal;

    CKivProgressCtrl m_progress;
    CKivStatic m_lblFrom, m_lblTo, m_lblCamera, m_lblFormat, m_lblSize, m_lblSizeValue;
    CKivStaticBitmap m_warning;
    CKivSpinDateTime m_spinFrom, m_spinTo;
    CKivBitmapButton m_btnCalFrom, m_btnCalTo;
    std::unique_ptr<CKivBrowser> m_location;
    CKivEdit m_edtName;
    std::array<CKivBitmapButton, kMaxCameras> m_btnCam;
    std::array<CKivEdit, kMaxCameras> m_edtCam;
    std::array<bool, kMaxCameras> m_hasBox{};
    CKivBitmapButton m_btnAsf, m_btnNative, m_btnMp4;
    CKivButton m_btnOk, m_btnCancel;
};
