// The timeline's selected time range as the user sees and grabs it: a begin and an end handle (a
// knob in the ruler band and a line down through the rows) and, in the band below the rows, a bar
// between the two ends with the selection's duration on it. It is no window: the data window owns
// one and hands it to the ruler and the rows, which draw its pictures and ask its hit test. The
// range itself lives in the cache. It also owns the selection's context menu and runs the commands
// that act on the selected range. UI thread only.
#pragma once

#include <optional>
#include <set>

#include <QString>

#include "common/objecttracker.h"
#include "mediadb/mediadatabase.h"
#include "platform/time/oledatetime.h"
#include "platform/ui/dc.h"
#include "timeline/cache.h"
#include "timeline/ruler.h"
#include "ui/toolkit/menu.h"

namespace timeline {

// The timeline window hears of command 1011 through this.
struct ITNXTimelineSelectionEvents {
    virtual ~ITNXTimelineSelectionEvents() = default;
    virtual void OnSelectionEvent(int value) = 0;
};

// What the current user may do with recordings; all false without a current user.
struct SelectionRights {
    bool user = false;
    bool mayDelete = false;
    bool mayExport = false;
    bool mayProtect = false;
    bool mayUnprotect = false;
    bool mayRestrict = false;
    bool mayUnrestrict = false;
};

// The device a line's camera belongs to, as the system model knows it.
struct SelectionDevice {
    bool exists = false;
    int type = 0;
    bool tavikA = false;
    QString name;
    // The camera's video-input name (or the device's name for the camera number).
    QString cameraName;
    // The camera can be moved (a dome camera); unknown for a source whose camera is not found.
    std::optional<bool> controllable;
};

// What the selection and the compact timeline ask of the system model and the user setup.
// The program's form reads the system setup and the current user; tests give fakes.
struct ITimelineUserSystem {
    virtual SelectionRights GetCurrentRights() = 0;
    virtual SelectionDevice FindDevice(const CameraId& camera) = 0;
    // A recorder whose alarms carry text is known to the system.
    virtual bool HasTavikRecorder() = 0;
    // The current profile's instant-playback time in seconds; false without a current user.
    virtual bool GetInstantPlaybackTime(int& seconds) = 0;

protected:
    ~ITimelineUserSystem() = default;
};

ITimelineUserSystem* GetSystemTimelineUserSystem();

// The commands of the selection; 1011 has no menu item.
enum SelectionCommand : UINT {
    kCmdAuthenticate = 1001,
    kCmdDelete = 1002,
    kCmdExport = 1003,
    kCmdProtect = 1004,
    kCmdClearSelection = 1005,
    kCmdUnprotect = 1006,
    kCmdCenterPlayback = 1007,
    kCmdToggleEvents = 1008,
    kCmdToggleVca = 1009,
    kCmdToggleText = 1010,
    kCmdNotifyObservers = 1011,
    kCmdDeleteUntil = 1012,
    kCmdRestrict = 1013,
    kCmdRelease = 1014,
    kCmdProtectAndRestrict = 1015,
    kCmdReleaseAndUnprotect = 1016,
};

// The verdict of an authenticity check of the selected range.
// kCancelled: the check was started and its wait ended without its end (nothing is told).
enum class AuthenticityVerdict { kNotRun, kAuthentic, kNotAuthentic, kNotChecked, kCancelled };

inline constexpr COLORREF kSelectionColour = RGB(0, 140, 255);
inline constexpr COLORREF kSelectionShadow = RGB(56, 62, 82);
inline constexpr COLORREF kSelectionFoot = RGB(37, 41, 54);

class CTNXTimelineSelection : public CObjectTracker {
public:
    static constexpr int kHandleWidth = 23;
    static constexpr int kHandleMiddle = 11;
    static constexpr int kLabelHeight = 20;
    static constexpr int kBarBufferWidth = 3000;
    static constexpr int kTileWidth = 100;
    static constexpr int kLabelHandleWidth = 24;
    static constexpr int kLabelCapWidth = 6;
    static constexpr int kArrowWidth = 25;
    static constexpr int kArrowHeight = 20;
    enum Hit : int {
        kHitNone = 0,
        kHitBeginKnob = 1,
        kHitEndKnob = 2,
        kHitBeginLine = 3,
        kHitEndLine = 4,
        kHitLabel = 5
    };

    // The cache is not owned.
    explicit CTNXTimelineSelection(CTNXTimelineCache* cache);
    ~CTNXTimelineSelection() override;
    CTNXTimelineSelection(const CTNXTimelineSelection&) = delete;
    CTNXTimelineSelection& operator=(const CTNXTimelineSelection&) = delete;

    // The handle height: the data window's client height less its scale strip.
    void SetHeight(int cy);
    int GetHeight() const { return m_height; }
    void BuildBeginHandle(bool selecting);
    void BuildEndHandle(bool selecting);
    bool IsBeginHandleBuilt() const { return m_beginBuilt; }
    bool IsEndHandleBuilt() const { return m_endBuilt; }
    bool IsBeginHandleSelecting() const { return m_beginSelecting; }
    bool IsEndHandleSelecting() const { return m_endSelecting; }
    // kHandleWidth x GetHeight(), keyed on kTransparentKey; null before SetHeight.
    CBitmap* GetBeginHandle() { return m_height > 0 ? &m_beginHandle : nullptr; }
    CBitmap* GetEndHandle() { return m_height > 0 ? &m_endHandle : nullptr; }

    void SetDuration(const COleDateTime& begin, const COleDateTime& end);
    const QString& GetDurationText() const { return m_duration; }
    void SetLabelWidths(int visible, int full);
    int GetVisibleWidth() const { return m_visibleWidth; }
    int GetFullWidth() const { return m_fullWidth; }
    // The bar across the visible part of the selection, with the label in its middle when it
    // fits (visible width x kLabelHeight, keyed); null when the visible width is 0.
    CBitmap* GetLabelBitmap();
    bool IsLabelTextShown() const;
    // True when the state changed (the caller repaints).
    bool SetLabelHover(bool hover);
    bool GetLabelHover() const { return m_labelHover; }
    // x relative to the x of the selection's begin, y to the top of the handle pictures.
    int HitTest(int x, int y) const;

    // Whose rights and which devices the commands consult (not owned; null: the program's).
    void SetUserSystem(ITimelineUserSystem* users) { m_users = users ? users : GetSystemTimelineUserSystem(); }

    void AttachObserver(ITNXTimelineSelectionEvents* observer) { m_observers.insert(observer); }
    void DetachObserver(ITNXTimelineSelectionEvents* observer) { m_observers.erase(observer); }

    // The context menu, rebuilt each time it is shown.
    void BuildContextMenu();
    CKivMenu& GetMenu() { return m_menu; }
    // Runs a command of the menu's table; nothing without a manager or a selected range, or when
    // the user's right or the manager's capability behind the command is missing.
    void OnCommand(UINT command);
    // Whether the command would be offered by the menu now (right and capability).
    bool IsCommandAllowed(UINT command);

    // The operations on the selected range. Each checks the manager, the range, the user's right
    // and the manager's capability itself: callers other than the menu reach them too.
    AuthenticityVerdict CheckAuthenticity();
    // Runs the export dialog over the selected range (it needs neither the manager nor the
    // range itself); true when an export was started.
    bool Export();
    void DeleteInterval();
    void DeleteUntil();
    void Protect();
    void Unprotect();
    void Restrict();
    void Unrestrict();
    void ProtectAndRestrict();
    void UnrestrictAndUnprotect();
    bool HasTavikACamera();

private:
    struct Picture {
        CBitmap bitmap;
        int width = 0;
        int height = 0;
    };
    void BuildHandle(CBitmap& target, const Picture& arrow, bool selecting);
    void LoadBarPictures(bool hover);
    void BuildLabelPicture();
    void BuildBarBuffer();
    void BuildVisibleLabel();
    int TextWidth(const QString& text) const;
    void ToggleKind(int kind, int other1, int other2);
    void AppendToggle(int kind, UINT command, UINT hideText, UINT showText);
    mediadb::ISDKMediaDatabase* Manager() const;
    mediadb::CameraList Cameras() const;
    QString DisplayTime(DATE time) const;
    bool ConfirmDelete(const QString& message);
    void ReportDeleteFailure(const std::vector<QString>& errors);
    using RangeOperation = bool (mediadb::ISDKMediaDatabase::*)(DATE, DATE, const mediadb::CameraList&);
    void RunRangeOperation(UINT command, RangeOperation operation, UINT failureText);

    std::set<ITNXTimelineSelectionEvents*> m_observers;
    CTNXTimelineCache* m_cache;
    ITimelineUserSystem* m_users;
    int m_height = 0;
    CBitmap m_beginHandle;
    CBitmap m_endHandle;
    Picture m_backArrow;
    Picture m_forwardArrow;
    QString m_duration;
    int m_visibleWidth = kBarBufferWidth;
    Picture m_visibleLabel;
    int m_fullWidth = kBarBufferWidth;
    RECT m_labelRect{};
    Picture m_barBuffer;
    Picture m_labelPicture;
    Picture m_thinBar;
    Picture m_bar;
    Picture m_labelHandle;
    Picture m_labelCap;
    HFONT m_font = nullptr;
    CBrush m_transparentBrush{kTransparentKey};
    CBrush m_handleBrush{kSelectionColour};
    CPen m_handlePen{PS_SOLID, 1, kSelectionColour};
    CPen m_shadowPen{PS_SOLID, 1, kSelectionShadow};
    bool m_beginBuilt = false;
    bool m_endBuilt = false;
    bool m_labelBuilt = false;
    bool m_beginSelecting = true;
    bool m_endSelecting = true;
    CKivMenu m_menu;
    bool m_labelHover = false;
    // A check is running (its wait runs the message loop, which may ask for another).
    bool m_checking = false;
};

} // namespace timeline
