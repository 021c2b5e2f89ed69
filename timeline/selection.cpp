/*
 * Draws and operates the selected time range of a timeline: two handles, a label with the duration
 * between them, hit testing, and a context menu whose commands act on the media database. Pictures
 * are built in stages, from tiles to the full label to the part cut for the visible width, and
 * m_labelBuilt tells whether the label matches the current tiles. Commands return through
 * OnCommand, which needs a manager and a selected range; deleting, exporting and protecting also
 * ask IsCommandAllowed again. User rights and device facts come through m_users.
 */
#include "timeline/selection.h"

#include <algorithm>
#include <cmath>

#include "common/timeutils.h"
#include "export/dialogs/archivedlg.h"
#include "export/dialogs/archiveenv.h"
#include "export/dialogs/archivestrings.h"
#include "model/device.h"
#include "model/system.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"
#include "timeline/authprogress.h"
#include "timeline/marksmenu.h"
#include "timeline/selectionstrings.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"

namespace timeline {
namespace {

// The kinds by which the cache is asked. The first two decide whether the unprotect and release
// entries are greyed; the last three are the search results that the menu shows and hides.
constexpr int kProtectedKind = 9;
constexpr int kRestrictedKind = 24;
constexpr int kEventResults = 30;
constexpr int kVcaResults = 31;
constexpr int kTextResults = 32;

constexpr COLORREF kBarColour = RGB(0, 140, 255);
constexpr COLORREF kBarHoverColour = RGB(102, 186, 255);
constexpr COLORREF kArrowFace = RGB(255, 255, 255);

// A memory context with a picture selected into it for as long as it lives.
class CPictureDC {
public:
    // GDI lets a bitmap be selected into one context at a time, so two of these objects must not
    // hold the same bitmap together. The screen context only supplies the colour format; Detach
    // hands its handle back for ReleaseDC, as CDC's destructor would otherwise delete it.
    explicit CPictureDC(CBitmap& bitmap)
    {
        CDC screen;
        screen.Attach(::GetDC(nullptr));
        m_dc.CreateCompatibleDC(&screen);
        ::ReleaseDC(nullptr, screen.Detach());
        m_old = m_dc.SelectObject(&bitmap);
    }
    // Puts the former bitmap back before the context goes. Until then the picture counts as
    // selected and could not be deleted or selected elsewhere, which is why many users of this
    // class sit in a block of their own.
    ~CPictureDC()
    {
        if (m_old)
            m_dc.SelectObject(m_old);
    }
    // Not copyable, since a second copy would restore the old bitmap and delete the context again.
    CPictureDC(const CPictureDC&) = delete;
    CPictureDC& operator=(const CPictureDC&) = delete;
    CDC* operator->() { return &m_dc; }
    CDC* get() { return &m_dc; }

private:
    CDC m_dc;
    CBitmap* m_old = nullptr;
};

// Replaces the bitmap's former handle, so the bitmap must not be selected into a context at the
// time. Sizes below 1 are raised to 1: a height of 0 still yields a bitmap that CPictureDC can
// select.
void CreateScreenBitmap(CBitmap& bitmap, int width, int height)
{
    bitmap.DeleteObject();
    CDC screen;
    screen.Attach(::GetDC(nullptr));
    bitmap.CreateCompatibleBitmap(&screen, std::max(1, width), std::max(1, height));
    ::ReleaseDC(nullptr, screen.Detach());
}

// Starts a picture as wholly transparent: what later drawing leaves in the key colour is meant not
// to show.
void FillKey(CDC* dc, int width, int height)
{
    dc->FillSolidRect(0, 0, width, height, kTransparentKey);
}

// Fills a polygon in one colour (outline included).
void FillShape(CDC* dc, const POINT* points, int count, COLORREF colour)
{
    // Polygon draws its outline with the pen and its inside with the brush, so both get the
    // colour. The old pair is selected back before these two locals are destroyed, because GDI
    // does not delete an object that is still selected.
    CBrush brush(colour);
    CPen pen(PS_SOLID, 1, colour);
    CBrush* oldBrush = dc->SelectObject(&brush);
    CPen* oldPen = dc->SelectObject(&pen);
    dc->Polygon(points, count);
    dc->SelectObject(oldPen);
    dc->SelectObject(oldBrush);
}

// Rounding to the nearest second, half a second away from zero, in days.
double RoundToSecond(double days)
{
    // This only adds the half second; the cut to whole seconds comes later, in Whole. 59.6 seconds
    // become 60.1 here, and Whole of the seconds then gives 60.
    return days >= 0 ? days + 0.5 / 86400.0 : days - 0.5 / 86400.0;
}

long long Whole(double v)
{
    // Cuts toward zero, so -1.5 gives -1. That fits RoundToSecond, which moves negative values
    // away from zero first.
    return static_cast<long long>(std::trunc(v));
}

long long MinutesOf(double rounded, long long hours)
{
    // For 90 minutes and 1 hour this is 90 - 60, so 30. A caller that passes 0 hours relies on the
    // remainder to drop whole hours.
    return (Whole(rounded * 1440.0) - 60 * hours) % 60;
}

long long SecondsOf(double rounded)
{
    // Total seconds less those in the whole minutes: 3725 seconds hold 62 minutes, and 3725 - 3720
    // leaves 5.
    return (Whole(rounded * 86400.0) - 60 * Whole(rounded * 1440.0)) % 60;
}

// The name of the video input as the connected device reports it; else the device's name for
// the input: the configured one, the one kept for its number, or "<device>/<number>".
QString CameraName(ISystem* system, IDevice* device, const CameraId& camera)
{
    // The names are tried from the most current source to the plainest, and an empty one passes on
    // to the next. The device must not be null, as the last fallback reads its name; FindDevice
    // checks that before it calls.
    if (ISDKFacade* facade = FindFacade())
        if (ISDKVideoInput* input = facade->FindCamera(camera); input && !input->GetName().isEmpty())
            return input->GetName();
    const int number = static_cast<int>(camera.GetNumber());
    QString stored;
    system->GetStoredCameraName(camera, stored);
    // A stored name equal to the device text says nothing about the input, so it is passed over
    // like an empty one.
    if (!stored.isEmpty() && stored != camera.DeviceText())
        return stored;
    if (const auto* record = dynamic_cast<const CSystemDevice*>(device)) {
        const auto& names = record->GetItemNames(kKindVideoInput);
        if (const auto it = names.find(number); it != names.end() && !it->second.isEmpty())
            return it->second;
    }
    // Input 3 of a device named Recorder becomes "Recorder/3".
    return QStringLiteral("%1/%2").arg(device->GetName()).arg(number);
}

// Keeps no state: each call asks the user setup or the system setup again, so the answers follow a
// change of user or devices.
class CSystemUsers final : public ITimelineUserSystem {
public:
    SelectionRights GetCurrentRights() override
    {
        SelectionRights rights;
        IUserSetup* setup = GetExistingUserSetup();
        IUser* user = setup ? setup->GetCurrentUser() : nullptr;
        if (!user)
            return rights;
        // Tells that the flags below were read from a real user. BuildContextMenu leaves out the
        // entries that depend on rights when it is not set.
        rights.user = true;
        rights.mayDelete = user->HasDeleteRight();
        rights.mayExport = user->HasExportRight();
        rights.mayProtect = user->HasProtectRight();
        rights.mayUnprotect = user->HasUnprotectRight();
        rights.mayRestrict = user->HasRestrictRight();
        rights.mayUnrestrict = user->HasReleaseRight();
        return rights;
    }
    SelectionDevice FindDevice(const CameraId& camera) override
    {
        // Goes back with exists not set when there is no system or no such device, so callers test
        // exists before they use the other fields.
        SelectionDevice found;
        ISystem* system = GetSystemSetup();
        IDevice* device = system ? system->FindDevice(camera.DeviceText()) : nullptr;
        if (!device)
            return found;
        found.exists = true;
        found.type = device->GetTypeCode();
        found.tavikA = devicefamily::IsTavikA(found.type);
        found.name = device->GetName();
        found.cameraName = CameraName(system, device, camera);
        const auto* record = dynamic_cast<const CSystemDevice*>(device);
        // Whether the input can be controlled is asked by its number. A video id carries that
        // number itself; a source id has to be translated first.
        if (camera.GetType() == CameraId::typeVideo) {
            found.controllable = record && record->IsVideoInputControllable(static_cast<int>(camera.GetNumber()));
        } else if (camera.GetType() == CameraId::typeSource) {
            // A source tells its camera through the database that records it.
            ITimelineSystem* env = GetSystemTimelineEnvironment();
            mediadb::ISDKMediaDatabase* database = env ? env->GetCameraDatabase(camera) : nullptr;
            // The source's number is passed as a track number, and the camera id returned for that
            // track holds the input number. Without a database, or with an answer of typeNone,
            // controllable keeps its initial value.
            CameraId source;
            if (database)
                database->GetTrackCameraId(source, camera.GetNumber());
            if (database && source.GetType() != CameraId::typeNone)
                found.controllable = record && record->IsVideoInputControllable(static_cast<int>(source.GetNumber()));
        }
        return found;
    }
    bool HasTavikRecorder() override
    {
        ISystem* system = GetSystemSetup();
        if (!system)
            return false;
        // GetNextDevice takes no position, so the system itself keeps the place in the walk; do
        // not start another walk over the devices inside this loop.
        for (IDevice* d = system->GetFirstDevice(); d; d = system->GetNextDevice()) {
            const int t = d->GetTypeCode();
            if (devicefamily::IsTavikA(t) || devicefamily::IsTavikB(t) || devicefamily::IsTavikE(t))
                return true;
        }
        return false;
    }
    bool GetInstantPlaybackTime(int& seconds) override
    {
        IUserSetup* setup = GetExistingUserSetup();
        // The profile is read only when there is a current user. Without one the method returns
        // false and leaves seconds untouched.
        IUserProfile* profile = setup && setup->GetCurrentUser() ? setup->GetCurrentProfile() : nullptr;
        if (!profile)
            return false;
        seconds = profile->GetInstantPlaybackTime();
        return true;
    }
};

} // namespace

ITimelineUserSystem* GetSystemTimelineUserSystem()
{
    // One object shared by all callers, created on the first call and kept until the program ends;
    // callers do not own it.
    static CSystemUsers users;
    return &users;
}

// Construction and the pictures

CTNXTimelineSelection::CTNXTimelineSelection(CTNXTimelineCache* cache)
    : m_cache(cache), m_users(GetSystemTimelineUserSystem())
{
    // The arrows: a small round button with a double chevron, pointing back and forward.
    for (Picture* arrow : {&m_backArrow, &m_forwardArrow}) {
        const bool back = arrow == &m_backArrow;
        arrow->width = kArrowWidth;
        arrow->height = kArrowHeight;
        CreateScreenBitmap(arrow->bitmap, kArrowWidth, kArrowHeight);
        CPictureDC dc(arrow->bitmap);
        FillKey(dc.get(), kArrowWidth, kArrowHeight);
        CBrush face(kSelectionColour);
        CPen edge(PS_SOLID, 1, kSelectionColour);
        CBrush* oldBrush = dc->SelectObject(&face);
        CPen* oldPen = dc->SelectObject(&edge);
        dc->Ellipse(3, 1, 22, 20);
        dc->SelectObject(oldPen);
        dc->SelectObject(oldBrush);
        const int mid = 10;
        for (int i = 0; i < 2; ++i) {
            // The back arrow gets tips at x 7 and 12 with bases at 12 and 17; the forward arrow
            // mirrors this with tips at 17 and 12 and bases at 12 and 7. Each base touches the
            // next tip, which gives the double chevron.
            const int tip = back ? 7 + i * 5 : 17 - i * 5;
            const int base = back ? tip + 5 : tip - 5;
            const POINT tri[3] = {{tip, mid}, {base, mid - 4}, {base, mid + 4}};
            FillShape(dc.get(), tri, 3, kArrowFace);
        }
    }
    LOGFONTW lf;
    FillArialFont(lf, -11, FW_NORMAL);
    m_font = GetCachedFont(lf);
    // The order counts from here: the label is composed from these tiles and measured with the
    // font above, and SetLabelWidths may already build it.
    LoadBarPictures(false);
    m_barBuffer.width = kBarBufferWidth;
    m_barBuffer.height = kLabelHeight;
    CreateScreenBitmap(m_barBuffer.bitmap, m_barBuffer.width, m_barBuffer.height);
    // There is no height yet, so this makes placeholder bitmaps and leaves both handles marked as
    // not built until a real height arrives.
    SetHeight(0);
    SetLabelWidths(kBarBufferWidth, kBarBufferWidth);
}

CTNXTimelineSelection::~CTNXTimelineSelection() = default;

// The bar pictures in their plain or lighter (hover) form: the thin bar, the label's body, its
// rounded left end with a two-headed arrow and its rounded right end.
void CTNXTimelineSelection::LoadBarPictures(bool hover)
{
    // Replaces the tiles only. A label composed earlier keeps the old colour until it is built
    // again, so a caller that changes the form must also clear m_labelBuilt, as SetLabelHover
    // does.
    const COLORREF colour = hover ? kBarHoverColour : kBarColour;
    const auto make = [](Picture& p, int width) {
        p.width = width;
        p.height = kLabelHeight;
        CreateScreenBitmap(p.bitmap, width, kLabelHeight);
    };
    make(m_thinBar, kTileWidth);
    {
        CPictureDC dc(m_thinBar.bitmap);
        FillKey(dc.get(), kTileWidth, kLabelHeight);
        dc->FillSolidRect(0, 9, kTileWidth, 3, colour);
    }
    make(m_bar, kTileWidth);
    {
        CPictureDC dc(m_bar.bitmap);
        FillKey(dc.get(), kTileWidth, kLabelHeight);
        dc->FillSolidRect(0, 2, kTileWidth, kLabelHeight - 4, colour);
    }
    make(m_labelHandle, kLabelHandleWidth);
    {
        CPictureDC dc(m_labelHandle.bitmap);
        FillKey(dc.get(), kLabelHandleWidth, kLabelHeight);
        // The left corners are cut off while the right side runs straight to the picture's edge,
        // where the bar tiles join on.
        const POINT body[] = {{6, 2}, {kLabelHandleWidth, 2}, {kLabelHandleWidth, 17}, {6, 17}, {2, 13}, {2, 6}};
        FillShape(dc.get(), body, 6, colour);
        const POINT left[3] = {{5, 9}, {9, 5}, {9, 13}};
        const POINT right[3] = {{20, 9}, {16, 5}, {16, 13}};
        FillShape(dc.get(), left, 3, kArrowFace);
        FillShape(dc.get(), right, 3, kArrowFace);
        // The shaft covers x 9 to 15 and closes the gap between the two arrow heads, whose bases
        // stand at 9 and 16.
        dc->FillSolidRect(9, 9, 7, 1, kArrowFace);
    }
    make(m_labelCap, kLabelCapWidth);
    {
        CPictureDC dc(m_labelCap.bitmap);
        FillKey(dc.get(), kLabelCapWidth, kLabelHeight);
        // The counterpart of the left end: a straight left side to meet the bar tiles and cut
        // corners on the right.
        const POINT cap[] = {{0, 2}, {1, 2}, {5, 6}, {5, 13}, {1, 17}, {0, 17}};
        FillShape(dc.get(), cap, 6, colour);
    }
}

void CTNXTimelineSelection::SetHeight(int cy)
{
    // Both handles are as tall as the selection, so a new height makes new bitmaps and redraws
    // each handle in the state it last had. Without a height they stay unbuilt.
    m_height = std::max(0, cy);
    CreateScreenBitmap(m_beginHandle, kHandleWidth, m_height);
    CreateScreenBitmap(m_endHandle, kHandleWidth, m_height);
    m_beginBuilt = m_endBuilt = false;
    if (m_height > 0) {
        BuildBeginHandle(m_beginSelecting);
        BuildEndHandle(m_endSelecting);
    }
}

void CTNXTimelineSelection::BuildBeginHandle(bool selecting)
{
    BuildHandle(m_beginHandle, m_backArrow, selecting);
    m_beginSelecting = selecting;
    // BuildHandle draws nothing without a height, so the flag must not claim a finished picture
    // then.
    m_beginBuilt = m_height > 0;
}

void CTNXTimelineSelection::BuildEndHandle(bool selecting)
{
    BuildHandle(m_endHandle, m_forwardArrow, selecting);
    m_endSelecting = selecting;
    m_endBuilt = m_height > 0;
}

void CTNXTimelineSelection::BuildHandle(CBitmap& target, const Picture& arrow, bool selecting)
{
    if (m_height <= 0)
        return;
    const int c = kHandleMiddle, H = m_height;
    CPictureDC dc(target);
    const RECT all{0, 0, kHandleWidth, H};
    dc->FillRect(&all, &m_transparentBrush);
    CPen* oldPen = dc->SelectObject(&m_handlePen);
    CBrush* oldBrush = dc->SelectObject(&m_handleBrush);
    // The triangle points down, from row 17 to its tip at row 25, where the line begins. HitTest
    // uses the same rows for the knobs, so change both together.
    const POINT knob[3] = {{c - 5, 17}, {c + 5, 17}, {c, 25}};
    dc->Polygon(knob, 3);
    if (selecting) {
        // The cast is needed because CPictureDC takes a bitmap it may draw on; here the arrow is
        // only read. It goes to the foot of the handle, centred on the line.
        CPictureDC source(const_cast<CBitmap&>(arrow.bitmap));
        dc->BitBlt(c - arrow.width / 2, H - arrow.height, arrow.width, arrow.height, source.get(), 0, 0, SRCCOPY);
    }
    dc->MoveTo(c, 25);
    // LineTo leaves out its end point. At a height of 100 the line covers rows 25 to 85, and the
    // foot drawn further down covers 86 to 93.
    dc->LineTo(c, H - 14);
    dc->SelectObject(&m_shadowPen);
    dc->MoveTo(c + 1, 25);
    dc->LineTo(c + 1, H - 14);
    if (!selecting) {
        CPen foot(PS_SOLID, 1, kSelectionFoot);
        dc->SelectObject(&foot);
        dc->MoveTo(c, H - 14);
        dc->LineTo(c, H - 6);
        // The foot pen dies at the end of this block, so another pen is selected in its place
        // first.
        dc->SelectObject(&m_shadowPen);
    }
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);
}

// The duration label

void CTNXTimelineSelection::SetDuration(const COleDateTime& begin, const COleDateTime& end)
{
    const bool computable = begin.GetStatus() == COleDateTime::valid && end.GetStatus() == COleDateTime::valid;
    const double d = computable ? end.m_dt - begin.m_dt : 0.0;
    // The half second is added before the hours are taken, so 59 minutes and 59.6 seconds count as
    // one hour and show as 1:00:00, not as 60 minutes.
    const double rd = RoundToSecond(d);
    const long long hours = Whole(rd * 24.0);
    QString text;
    if (hours > 0) {
        text = QString::asprintf("%lld:%02lld:%02lld", hours, MinutesOf(rd, hours), SecondsOf(rd));
    } else {
        // Both ends rounded to whole seconds first, so that the minutes and seconds shown are the
        // difference of the two times as they are displayed.
        const double whole =
            static_cast<double>(Whole(RoundToSecond(end.m_dt) * 86400.0) - Whole(RoundToSecond(begin.m_dt) * 86400.0)) /
            86400.0;
        // With 10:00:00.6 and 10:00:02.4 the ends round to seconds 1 and 2, and the label reads
        // 00:01, although the plain difference of 1.8 seconds would round to 2.
        const double rw = RoundToSecond(whole);
        text = QString::asprintf("%02lld:%02lld", MinutesOf(rw, 0), SecondsOf(rw));
    }
    // During a drag many changes stay within the same second; the bitmaps are then left alone.
    if (text == m_duration)
        return;
    m_duration = text;
    BuildLabelPicture();
    // When the label is marked as out of date, the cut is left to GetLabelBitmap or
    // SetLabelWidths, which build it when needed.
    if (m_labelBuilt)
        BuildVisibleLabel();
}

int CTNXTimelineSelection::TextWidth(const QString& text) const
{
    // Measuring needs a context with the font selected but draws nothing, so a bitmap of one pixel
    // will do.
    CBitmap scratch;
    CreateScreenBitmap(scratch, 1, 1);
    CPictureDC dc(scratch);
    HGDIOBJ oldFont = dc->SelectObject(m_font);
    const int width = static_cast<int>(dc->GetTextExtent(text).cx);
    dc->SelectObject(oldFont);
    return width;
}

void CTNXTimelineSelection::BuildLabelPicture()
{
    // The picture is exactly as wide as the left end, the text and the right end together, so an
    // empty duration leaves the two ends side by side.
    const int tw = TextWidth(m_duration);
    const int hw = m_labelHandle.width, cw = m_labelCap.width, h = kLabelHeight;
    m_labelPicture.width = hw + tw + cw;
    m_labelPicture.height = h;
    CreateScreenBitmap(m_labelPicture.bitmap, m_labelPicture.width, h);
    CPictureDC dc(m_labelPicture.bitmap);
    FillKey(dc.get(), m_labelPicture.width, h);
    {
        CPictureDC handle(m_labelHandle.bitmap);
        dc->BitBlt(0, 0, hw, h, handle.get(), 0, 0, SRCCOPY);
        CPictureDC cap(m_labelCap.bitmap);
        dc->BitBlt(hw + tw, 0, cw, h, cap.get(), 0, 0, SRCCOPY);
        CPictureDC bar(m_bar.bitmap);
        // The bar tiles fill the space under the text. The last one is trimmed to what is left, or
        // it would paint over the right end.
        for (int x = hw; x < hw + tw; x += m_bar.width)
            dc->BitBlt(x, 0, std::min(m_bar.width, hw + tw - x), h, bar.get(), 0, 0, SRCCOPY);
    }
    HGDIOBJ oldFont = dc->SelectObject(m_font);
    const int th = static_cast<int>(dc->GetTextExtent(m_duration).cy);
    dc->SetTextColor(RGB(255, 255, 255));
    dc->SetBkMode(TRANSPARENT);
    // Centres the line of text vertically: the spare height is halved above and below it.
    RECT rc{hw, (h - th) / 2, hw + tw, (h - th) / 2 + th};
    dc->DrawText(m_duration, &rc, DT_CENTER);
    dc->SelectObject(oldFont);
    // The thin bar's colour may have changed along with the label's, so the buffer behind it is
    // repainted too.
    BuildBarBuffer();
}

// The buffer is at least as wide as the visible label, so a window wider than 3000 pixels cuts
// its label from pixels that exist.
void CTNXTimelineSelection::BuildBarBuffer()
{
    const int width = std::max(kBarBufferWidth, m_visibleWidth);
    // A new bitmap is made only for a new width, but the tiles are painted afresh on each call,
    // because their colour may differ.
    if (width != m_barBuffer.width || !m_barBuffer.bitmap.GetSafeHandle()) {
        m_barBuffer.width = width;
        CreateScreenBitmap(m_barBuffer.bitmap, width, kLabelHeight);
    }
    CPictureDC dc(m_barBuffer.bitmap);
    FillKey(dc.get(), width, kLabelHeight);
    CPictureDC thin(m_thinBar.bitmap);
    for (int x = 0; x < width; x += m_thinBar.width)
        dc->BitBlt(x, 0, std::min(m_thinBar.width, width - x), kLabelHeight, thin.get(), 0, 0, SRCCOPY);
}

void CTNXTimelineSelection::BuildVisibleLabel()
{
    if (m_visibleWidth > m_barBuffer.width)
        BuildBarBuffer();
    // The label is put at the middle of the buffer and the visible part is cut around that middle.
    // With a buffer of 3000, a label of 80 and a visible width of 200, the label starts at 1460
    // and the cut at 1400, which leaves 60 pixels on both sides.
    const int centre = m_barBuffer.width / 2;
    // Composed in a copy, so that the buffer keeps a plain thin bar for the next label.
    Picture copy;
    copy.width = m_barBuffer.width;
    copy.height = kLabelHeight;
    CreateScreenBitmap(copy.bitmap, copy.width, copy.height);
    CPictureDC dc(copy.bitmap);
    {
        CPictureDC buffer(m_barBuffer.bitmap);
        dc->BitBlt(0, 0, copy.width, copy.height, buffer.get(), 0, 0, SRCCOPY);
    }
    // A label that does not fit with room to spare is left out, and the range then shows the thin
    // bar alone.
    if (m_labelPicture.width < m_visibleWidth) {
        CPictureDC label(m_labelPicture.bitmap);
        dc->BitBlt(centre - m_labelPicture.width / 2, 0, m_labelPicture.width, kLabelHeight, label.get(), 0, 0,
                   SRCCOPY);
    }
    m_visibleLabel.width = std::max(0, m_visibleWidth);
    m_visibleLabel.height = kLabelHeight;
    CreateScreenBitmap(m_visibleLabel.bitmap, m_visibleLabel.width, kLabelHeight);
    if (m_visibleLabel.width > 0) {
        CPictureDC visible(m_visibleLabel.bitmap);
        visible->BitBlt(0, 0, m_visibleLabel.width, kLabelHeight, dc.get(), centre - m_visibleLabel.width / 2, 0,
                        SRCCOPY);
    }
}

CBitmap* CTNXTimelineSelection::GetLabelBitmap()
{
    // Builds late: a hover change only clears the flag, and the drawing happens when the picture
    // is next asked for. The bitmap returned belongs to this object and is replaced by later
    // builds; it is null when no part of the range is visible.
    if (!m_labelBuilt) {
        BuildLabelPicture();
        BuildVisibleLabel();
        m_labelBuilt = true;
    }
    return m_visibleWidth > 0 ? &m_visibleLabel.bitmap : nullptr;
}

void CTNXTimelineSelection::SetLabelWidths(int visible, int full)
{
    if (visible != m_visibleWidth) {
        m_visibleWidth = std::max(0, visible);
        // BuildVisibleLabel copies the finished label picture, so that must first be brought up to
        // date. Setting the flag here spares GetLabelBitmap a second build.
        if (!m_labelBuilt) {
            BuildLabelPicture();
            m_labelBuilt = true;
        }
        BuildVisibleLabel();
    }
    // The visible width sizes the picture, while the full width, including what lies outside the
    // window, places the end handle in HitTest.
    m_fullWidth = std::max(0, full);
    m_labelRect = RECT{0, 0, m_fullWidth, m_visibleWidth > 0 ? m_visibleLabel.height : 0};
}

bool CTNXTimelineSelection::SetLabelHover(bool hover)
{
    if (hover == m_labelHover)
        return false;
    m_labelHover = hover;
    LoadBarPictures(hover);
    // The label is only marked here. The result of true tells the caller that the picture has
    // changed and needs painting.
    m_labelBuilt = false;
    return true;
}

bool CTNXTimelineSelection::IsLabelTextShown() const
{
    // Measures the text anew and asks for room for two left ends beside it, whereas
    // BuildVisibleLabel compares the real label, with one left end and one right end.
    return TextWidth(m_duration) + 2 * kLabelHandleWidth < m_visibleWidth;
}

int CTNXTimelineSelection::HitTest(int x, int y) const
{
    // x counts from the begin of the range, so the begin line is at 0 and the end line at W; y
    // counts from the top of the handles. The first match wins: knobs before lines, lines before
    // the label, begin before end. With W at 6, the point (1, 20) lies in both knobs and counts as
    // the begin one.
    const int W = m_fullWidth, H = m_height;
    const auto in = [x, y](int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
    if (in(-5, 17, 5, 25))
        return kHitBeginKnob;
    if (in(W - 10, 17, W + 10, 25))
        return kHitEndKnob;
    if (in(-2, 25, 2, H))
        return kHitBeginLine;
    if (in(W - 4, 25, W + 4, H))
        return kHitEndLine;
    if (m_visibleWidth > 0) {
        // The label sits at the bottom, so y is shifted into its own rows: at a height of 100 a
        // label 20 high starts at y 80, which gives ly 0.
        const int ly = y - (H - m_labelRect.bottom);
        if (x >= m_labelRect.left && x < m_labelRect.right && ly >= m_labelRect.top && ly < m_labelRect.bottom)
            return kHitLabel;
    }
    return kHitNone;
}

// The menu

mediadb::ISDKMediaDatabase* CTNXTimelineSelection::Manager() const
{
    // A result that is not null also proves that there is a cache; the commands rely on this when
    // they use m_cache without a further check.
    return m_cache ? m_cache->GetManager() : nullptr;
}

mediadb::CameraList CTNXTimelineSelection::Cameras() const
{
    // The set drops duplicates, so a camera shown on several lines is handed to the database once.
    // The list comes out in the order of the ids, not of the lines.
    std::set<CameraId> unique;
    for (const auto& [line, camera] : *m_cache)
        unique.insert(m_cache->GetCamID(line));
    return mediadb::CameraList(unique.begin(), unique.end());
}

bool CTNXTimelineSelection::IsCommandAllowed(UINT command)
{
    mediadb::ISDKMediaDatabase* manager = Manager();
    if (!manager)
        return false;
    // Asked for only in the cases that need it, and anew on each call, so a change of user takes
    // effect at once.
    const auto rights = [&] { return m_users->GetCurrentRights(); };
    switch (command) {
    // Depends on the database alone; no user right is asked for.
    case kCmdAuthenticate:
        return manager->CanAuthenticate();
    case kCmdDelete:
        return rights().mayDelete && manager->CanErase();
    case kCmdDeleteUntil:
        // The menu offers it only where the interval delete is not possible.
        return rights().mayDelete && !manager->CanErase() && manager->CanRemoteDelete();
    case kCmdExport:
        // Every manager's recordings can be exported by the program's own writers.
        return rights().mayExport;
    case kCmdProtect:
        return rights().mayProtect && manager->CanProtect();
    case kCmdUnprotect:
        return rights().mayUnprotect && manager->CanUnprotect();
    case kCmdRestrict:
        return rights().mayRestrict && manager->CanRestrict();
    case kCmdRelease:
        return rights().mayUnrestrict && manager->CanUnrestrict();
    case kCmdProtectAndRestrict:
        // A combined command needs both of its parts, in the user's rights as well as in the
        // database's abilities.
        return IsCommandAllowed(kCmdProtect) && IsCommandAllowed(kCmdRestrict);
    case kCmdReleaseAndUnprotect:
        return IsCommandAllowed(kCmdRelease) && IsCommandAllowed(kCmdUnprotect);
    case kCmdClearSelection:
    case kCmdCenterPlayback:
    case kCmdToggleEvents:
    case kCmdToggleVca:
    case kCmdToggleText:
    case kCmdNotifyObservers:
        return true;
    default:
        return false;
    }
}

void CTNXTimelineSelection::AppendToggle(int kind, UINT command, UINT hideText, UINT showText)
{
    const CTNXTimelineCacheCamera* first = m_cache->GetLine(0);
    // The first line speaks for the whole timeline. The hide text appears only if that line shows
    // the kind and there are own marks; otherwise the show text does, greyed when the cache holds
    // nothing of the kind.
    const bool shown = first && first->IsShown(kind) && !m_cache->GetOwnMarks().empty();
    if (shown)
        m_menu.AppendMenu(LoadKivString(hideText), MF_STRING, command);
    else
        m_menu.AppendMenu(LoadKivString(showText), MF_STRING | (m_cache->IsKindEmpty(kind) ? MF_GRAYED : 0), command);
}

void CTNXTimelineSelection::BuildContextMenu()
{
    // The menu is made new on each call, since rights, selection and shown kinds may have changed.
    // The old handle is detached and destroyed before the new one is attached, or it would leak.
    m_menu.DeleteItems();
    if (m_menu.m_hMenu)
        ::DestroyMenu(m_menu.Detach());
    m_menu.Attach(::CreatePopupMenu());
    const auto separator = [this] { m_menu.AppendMenu(QString(), MF_SEPARATOR, 0); };
    const auto append = [this](UINT command, UINT text, bool greyed = false) {
        m_menu.AppendMenu(LoadKivString(text), MF_STRING | (greyed ? MF_GRAYED : 0), command);
    };
    mediadb::ISDKMediaDatabase* manager = Manager();
    append(kCmdCenterPlayback, IDS_CENTER_PLAYBACK);
    separator();
    if (manager) {
        // Remembers whether this group got an entry, so that no separator stands without entries
        // above it.
        bool any = false;
        if (manager->CanAuthenticate()) {
            append(kCmdAuthenticate, IDS_AUTHENTICATE);
            any = true;
        }
        const SelectionRights rights = m_users->GetCurrentRights();
        if (rights.user) {
            if (IsCommandAllowed(kCmdDelete)) {
                append(kCmdDelete, IDS_DELETE);
                any = true;
            } else if (IsCommandAllowed(kCmdDeleteUntil)) {
                // Takes the place of the interval delete; the two are not offered together.
                append(kCmdDeleteUntil, IDS_DELETE_UNTIL);
                any = true;
            }
            if (IsCommandAllowed(kCmdExport)) {
                append(kCmdExport, IDS_EXPORT);
                any = true;
            }
            const bool protect = IsCommandAllowed(kCmdProtect);
            if (protect) {
                append(kCmdProtect, IDS_PROTECT);
                any = true;
            }
            const bool isProtected = m_cache->IsKindInSelection(kProtectedKind);
            const bool unprotect = IsCommandAllowed(kCmdUnprotect);
            if (unprotect) {
                // The entry stays in the menu but is greyed when nothing in the selection is
                // protected. The release entry further down does the same for restricted
                // recordings.
                append(kCmdUnprotect, IDS_UNPROTECT, !isProtected);
                any = true;
            }
            const bool restrict = IsCommandAllowed(kCmdRestrict);
            if (restrict) {
                append(kCmdRestrict, IDS_RESTRICT);
                any = true;
            }
            const bool isRestricted = m_cache->IsKindInSelection(kRestrictedKind);
            const bool release = IsCommandAllowed(kCmdRelease);
            if (release) {
                append(kCmdRelease, IDS_RELEASE, !isRestricted);
                any = true;
            }
            if (protect&& restrict) {
                append(kCmdProtectAndRestrict, IDS_PROTECT_AND_RESTRICT);
                any = true;
            }
            if (release && unprotect) {
                // Greyed unless the selection holds both kinds: with protected recordings but no
                // restricted ones, the plain unprotect entry is usable and this one is not.
                append(kCmdReleaseAndUnprotect, IDS_RELEASE_AND_UNPROTECT, !(isRestricted && isProtected));
                any = true;
            }
        }
        if (any)
            separator();
    }
    AppendToggle(kEventResults, kCmdToggleEvents, IDS_HIDE_EVENTS, IDS_SHOW_EVENTS);
    // Offered only when the system has a recorder of one of the three families that
    // HasTavikRecorder looks for.
    if (m_users->HasTavikRecorder())
        AppendToggle(kTextResults, kCmdToggleText, IDS_HIDE_TEXT, IDS_SHOW_TEXT);
    AppendToggle(kVcaResults, kCmdToggleVca, IDS_HIDE_VCA, IDS_SHOW_VCA);
    separator();
    append(kCmdClearSelection, IDS_CLEAR_SELECTION);
}

// The commands

void CTNXTimelineSelection::ToggleKind(int kind, int other1, int other2)
{
    ToggleSearchResultKind(*m_cache, kind, other1, other2);
}

void CTNXTimelineSelection::OnCommand(UINT command)
{
    // Holds for the toggles and the centring too: without a database or a selected range no
    // command runs.
    if (!Manager() || !m_cache->IsRangeSelected())
        return;
    switch (command) {
    case kCmdAuthenticate:
        CheckAuthenticity();
        break;
    case kCmdDelete:
        DeleteInterval();
        break;
    case kCmdExport:
        // Export itself does not check the right, so a direct caller has to do so; the deleting
        // and protecting methods check on their own.
        if (IsCommandAllowed(kCmdExport))
            Export();
        break;
    case kCmdProtect:
        Protect();
        break;
    case kCmdClearSelection:
        // Zero for both ends is how the selection is cleared.
        m_cache->SetSelectionRange(0, 0);
        break;
    case kCmdUnprotect:
        Unprotect();
        break;
    case kCmdCenterPlayback:
        m_cache->SetCenterViewRange(m_cache->GetPlaybackTime(), true);
        break;
    case kCmdToggleEvents:
        ToggleKind(kEventResults, kVcaResults, kTextResults);
        break;
    case kCmdToggleVca:
        ToggleKind(kVcaResults, kEventResults, kTextResults);
        break;
    case kCmdToggleText:
        ToggleKind(kTextResults, kVcaResults, kEventResults);
        break;
    case kCmdNotifyObservers: {
        // Works on a copy, so an observer that adds or removes itself during the call does not
        // disturb the loop.
        const auto observers = m_observers;
        for (ITNXTimelineSelectionEvents* observer : observers)
            observer->OnSelectionEvent(0);
        break;
    }
    case kCmdDeleteUntil:
        DeleteUntil();
        break;
    case kCmdRestrict:
        Restrict();
        break;
    case kCmdRelease:
        Unrestrict();
        break;
    case kCmdProtectAndRestrict:
        ProtectAndRestrict();
        break;
    case kCmdReleaseAndUnprotect:
        UnrestrictAndUnprotect();
        break;
    default:
        break;
    }
}

bool CTNXTimelineSelection::HasTavikACamera()
{
    if (!m_cache->IsRangeSelected())
        return false;
    // One camera on such a device is enough. The answer decides which question the two delete
    // commands ask.
    for (const auto& [line, camera] : *m_cache)
        if (const SelectionDevice d = m_users->FindDevice(m_cache->GetCamID(line)); d.exists && d.tavikA)
            return true;
    return false;
}

// A check needs a database that can make it; "could not be checked" is never told as
// "authentic", and only a check that ran to its end with status 0 is. A cancelled check tells
// nothing.
AuthenticityVerdict CTNXTimelineSelection::CheckAuthenticity()
{
    mediadb::ISDKMediaDatabase* manager = Manager();
    // m_checking turns away a second check while the progress of the first is still running.
    if (!manager || !m_cache->IsRangeSelected() || m_checking)
        return AuthenticityVerdict::kNotRun;
    AuthenticityVerdict verdict = AuthenticityVerdict::kNotChecked;
    if (manager->CanAuthenticate()) {
        m_checking = true;
        // The range is read before the progress starts, so the check keeps to it even if the
        // selection changes meanwhile.
        const DATE begin = m_cache->GetBeginSelectionRange();
        const DATE end = m_cache->GetEndSelectionRange();
        const INT_PTR result = RunAuthenticityProgress(*manager, [&] { manager->StartAuthentication(begin, end, 0); });
        m_checking = false;
        // Returns before the message boxes, so an interrupted check shows no verdict.
        if (result != IDOK)
            return AuthenticityVerdict::kCancelled;
        switch (manager->GetAuthenticationStatus()) {
        case mediadb::kAuthOk:
            verdict = AuthenticityVerdict::kAuthentic;
            break;
        case mediadb::kAuthNotSupported:
        case mediadb::kAuthNotStarted:
            verdict = AuthenticityVerdict::kNotChecked;
            break;
        // A status not named above counts as not authentic, so a status added later will not pass
        // as a success by accident.
        default:
            verdict = AuthenticityVerdict::kNotAuthentic;
            break;
        }
    }
    switch (verdict) {
    case AuthenticityVerdict::kAuthentic:
        KivMessageBoxFormat(IDS_AUTHENTIC, IDS_AUTHENTICITY, MB_OK, {});
        break;
    case AuthenticityVerdict::kNotAuthentic:
        KivMessageBoxFormat(IDS_NOT_AUTHENTIC, IDS_KIV_ERROR, MB_OK | MB_ICONHAND, {});
        break;
    // Reached with kNotChecked, either from the status or because the database cannot authenticate
    // at all.
    default:
        KivMessageBoxFormat(IDS_NOT_CHECKED, IDS_KIV_WARNING, MB_OK | MB_ICONEXCLAMATION, {});
        break;
    }
    return verdict;
}

bool CTNXTimelineSelection::Export()
{
    QString location = QStringLiteral(".");
    const std::vector<QString> recent = GetArchiveEnvironment()->GetRecentFolders();
    // The most recent folder is the starting place; without one, or with an empty entry, it is the
    // current directory.
    if (!recent.empty() && !recent.front().isEmpty())
        location = recent.front();
    // Without a cache both times are 0 and the dialog still opens.
    const DATE begin = m_cache ? m_cache->GetBeginSelectionRange() : 0;
    const DATE end = m_cache ? m_cache->GetEndSelectionRange() : 0;
    // The dialog remembers the chosen folder itself when the export is handed over.
    CDlgArchive dialog(location, COleDateTime(begin), COleDateTime(end), AfxGetMainWnd());
    if (dialog.DoModal() != IDOK)
        return false;
    return dialog.Archive();
}

QString CTNXTimelineSelection::DisplayTime(DATE time) const
{
    // The cache's times are GMT and are moved to display time before they are formatted, so the
    // questions show the range in the same time as the rest of the display.
    return CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2DisplayTime(COleDateTime(time)));
}

bool CTNXTimelineSelection::ConfirmDelete(const QString& message)
{
    // Only a Yes confirms; any other result leaves the recordings alone.
    return KivMessageBox(message, IDS_KIV_WARNING, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

void CTNXTimelineSelection::ReportDeleteFailure(const std::vector<QString>& errors)
{
    QString text = LoadKivString(IDS_DELETE_FAILED) + QStringLiteral("\n\n");
    for (const QString& error : errors)
        text += error + u'\n';
    KivMessageBox(text, IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
}

void CTNXTimelineSelection::DeleteInterval()
{
    mediadb::ISDKMediaDatabase* manager = Manager();
    if (!manager || !m_cache->IsRangeSelected() || !IsCommandAllowed(kCmdDelete))
        return;
    // Read once before the question, so that what the user confirms is what gets deleted, even if
    // the selection moves while the box is open.
    const DATE b = m_cache->GetBeginSelectionRange(), e = m_cache->GetEndSelectionRange();
    QString message;
    if (!HasTavikACamera()) {
        message = KivFormat(LoadKivString(IDS_DELETE_QUESTION), {DisplayTime(b), DisplayTime(e)});
    } else {
        // Cameras are listed in two groups, because the question words them differently for the
        // two sorts of device. The lists serve the text alone; what is deleted is set by
        // Cameras().
        QString untilEnd, byInterval;
        for (const auto& [line, camera] : *m_cache) {
            const CameraId id = m_cache->GetCamID(line);
            if (id.GetType() != CameraId::typeVideo && id.GetType() != CameraId::typeSource)
                continue;
            const SelectionDevice d = m_users->FindDevice(id);
            if (!d.exists)
                continue;
            (d.tavikA ? untilEnd : byInterval) += d.cameraName + u'\n';
        }
        message = KivFormat(LoadKivString(IDS_DELETE_TRACKS_QUESTION),
                            {DisplayTime(b), DisplayTime(e), untilEnd, byInterval});
    }
    if (!ConfirmDelete(message))
        return;
    std::vector<QString> errors;
    const mediadb::CameraList cameras = Cameras();
    // On a failure the marks and the cached data stay, as the recordings may still be there.
    if (!manager->Delete(b, e, cameras, errors)) {
        ReportDeleteFailure(errors);
        return;
    }
    // After a successful delete the timeline must forget the range as well: first the own marks of
    // each line's camera, then the cached recordings.
    for (const auto& [line, camera] : *m_cache)
        m_cache->RemoveOwnMarks(m_cache->GetCamID(line), b, e);
    m_cache->ClearCache(b, e);
}

void CTNXTimelineSelection::DeleteUntil()
{
    mediadb::ISDKMediaDatabase* manager = Manager();
    if (!manager || !m_cache->IsRangeSelected() || !IsCommandAllowed(kCmdDeleteUntil))
        return;
    // Only the end of the selection counts for this command, and so only the end appears in the
    // question.
    const DATE e = m_cache->GetEndSelectionRange();
    QString message;
    if (!HasTavikACamera()) {
        message = KivFormat(LoadKivString(IDS_DELETE_UNTIL_QUESTION), {DisplayTime(e)});
    } else {
        QString devices;
        for (const auto& [line, camera] : *m_cache) {
            const CameraId id = m_cache->GetCamID(line);
            if (id.GetType() != CameraId::typeVideo && id.GetType() != CameraId::typeSource)
                continue;
            if (const SelectionDevice d = m_users->FindDevice(id); d.exists)
                devices += d.name + u'\n';
        }
        message = KivFormat(LoadKivString(IDS_DELETE_UNTIL_DEVICES_QUESTION), {DisplayTime(e), devices});
    }
    if (!ConfirmDelete(message))
        return;
    DATE first = 0, last = 0;
    // The delete starts at the first recording the database knows. With recordings from day 1 and
    // a selection from day 5 to day 6, days 1 to 6 are deleted.
    manager->GetRecordingRange(first, last);
    std::vector<QString> errors;
    if (!manager->Delete(first, e, Cameras(), errors))
        ReportDeleteFailure(errors);
}

void CTNXTimelineSelection::RunRangeOperation(UINT command, RangeOperation operation, UINT failureText)
{
    mediadb::ISDKMediaDatabase* manager = Manager();
    // The right is checked again here, since it may have changed after the menu was built. The
    // five methods below differ only in the command, the database call and the failure text.
    if (!manager || !m_cache->IsRangeSelected() || !IsCommandAllowed(command))
        return;
    // Calls the database method passed in, which must take begin, end and cameras and report
    // success. Success is silent; a failure shows the text.
    if (!(manager->*operation)(m_cache->GetBeginSelectionRange(), m_cache->GetEndSelectionRange(), Cameras()))
        KivMessageBox(LoadKivString(failureText), IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
}

void CTNXTimelineSelection::Protect()
{
    RunRangeOperation(kCmdProtect, &mediadb::ISDKMediaDatabase::Protect, IDS_PROTECT_FAILED);
}

void CTNXTimelineSelection::Unprotect()
{
    RunRangeOperation(kCmdUnprotect, &mediadb::ISDKMediaDatabase::Unprotect, IDS_UNPROTECT_FAILED);
}

void CTNXTimelineSelection::Restrict()
{
    RunRangeOperation(kCmdRestrict, &mediadb::ISDKMediaDatabase::Restrict, IDS_RESTRICT_FAILED);
}

void CTNXTimelineSelection::Unrestrict()
{
    RunRangeOperation(kCmdRelease, &mediadb::ISDKMediaDatabase::Unrestrict, IDS_UNRESTRICT_FAILED);
}

void CTNXTimelineSelection::ProtectAndRestrict()
{
    // One database call does both parts, so the pair has a single result and a single failure
    // message. The command checked is the combined one, which requires both rights.
    RunRangeOperation(kCmdProtectAndRestrict, &mediadb::ISDKMediaDatabase::RestrictAndProtect,
                      IDS_PROTECT_AND_RESTRICT_FAILED);
}

void CTNXTimelineSelection::UnrestrictAndUnprotect()
{
    RunRangeOperation(kCmdReleaseAndUnprotect, &mediadb::ISDKMediaDatabase::UnrestrictAndUnprotect,
                      IDS_RELEASE_AND_UNPROTECT_FAILED);
}

} // namespace timeline
