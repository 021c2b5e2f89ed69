// The video control. Three threads touch it: the engine thread presents pictures (the consumer
// keeps a reference to the newest and wakes the scaling thread), the control's own scaling thread
// scales the newest picture to the window with libswscale, and the thread that created the
// control (the UI thread) takes the newest scaled picture, paints it and fires the events.
#include "cameo/cameo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <QCursor>
#include <QDateTime>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QRegion>
#include <QTimeZone>
#include <QWidget>

#include "cameo/streamengine.h"
#include "cameo/view.h"
#include "core/ownerthread.h"
#include "items/items.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/dc.h"
#include "platform/ui/picture.h"
#include "platform/ui/winuser.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/plugin.h"
#include "tarnix/vca.h"
#include "vca/metadata.h"
#include "vca/vcaobjects.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace TNX::Video {
namespace {

using Items::MediaItemInfoValues;

// A picture and its information carry the same time, to about a microsecond in DATE.
constexpr DATE kSameTimeDays = 1e-4 / 86400.0;
// Metadata older than this before the picture on display describes objects that have moved on:
// the picture has none drawn.
constexpr DATE kMetadataAgeDays = 1.0 / 86400.0;
// The outline of an object the recorded metadata reports.
const QColor kObjectColour(0, 255, 0);
constexpr int kObjectPen = 2;

// Steering by the mouse: the normalised speed at the picture's edge (and beyond), the zoom speed
// of a wheel notch and how long a notch zooms.
constexpr LONG kEdgeSpeed = 100;
constexpr LONG kWheelZoomSpeed = 50;
constexpr UINT kWheelZoomMs = 200;
// SiteProc answers this timer id only; any other timer on the host window goes on to the procedure
// the window had before.
constexpr UINT_PTR kWheelZoomTimer = 0x7C01;

// The casts to short keep the sign: while the mouse is captured the pointer can be left of or
// above the window, and a low word of 0xFFFB then means -5, not 65531.
POINT PointOf(LPARAM lParam)
{
    return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

// The cursor over a picture the mouse steers: an arrow towards the pointer seen from the
// picture's centre, one of sixteen directions (0 to the right, counting counter-clockwise).
int DirectionSector(double dx, double dy)
{
    // The centre itself has no direction, and atan2 would answer 0 for it, an arrow to the right.
    if (dx == 0 && dy == 0)
        return 4; // straight up
    // Screen y grows downwards, so dy is negated to count angles counter-clockwise. A pointer 10
    // pixels above the centre has dy -10, which gives 90 degrees and so sector 4.
    const double degrees = std::atan2(-dy, dx) * 180.0 / 3.14159265358979323846;
    // The rounded quotient runs from -8 to 8. Adding 16 before the remainder keeps it from going
    // negative: straight down is -90 degrees, -4, and becomes 12, while both 180 and -180 degrees
    // become 8.
    return static_cast<int>(std::lround(degrees / 22.5) + 16) % 16;
}

// Each sector's cursor is drawn the first time it is asked for and kept in the map. The reference
// handed back stays good when other sectors are added, because a std::map does not move its
// elements.
const QCursor& DirectionCursor(int sector)
{
    static std::map<int, QCursor> cursors; // UI thread only
    auto it = cursors.find(sector);
    if (it == cursors.end()) {
        QPixmap picture(32, 32);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(16, 16);
        // QPainter turns clockwise for positive angles while the sectors count counter-clockwise,
        // hence the minus sign. Sector 4 turns the arrow by -90 degrees, so its tip at (14, 0)
        // points up.
        p.rotate(-22.5 * sector);
        const QPolygonF arrow({{14, 0}, {3, -9}, {3, -4}, {-12, -4}, {-12, 4}, {3, 4}, {3, 9}});
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
        // The painter has to let go of the pixmap before the cursor is made from it.
        p.end();
        it = cursors.emplace(sector, QCursor(picture, 16, 16)).first;
    }
    return it->second;
}

// Of items kept by time, the latest at or before `at` and not before `oldest`; null for none.
template <class T>
const T* InForce(const std::deque<std::pair<DATE, T>>& items, DATE at,
                 DATE oldest = -std::numeric_limits<DATE>::infinity())
{
    // Every item is looked at, since the queue is in order of arrival, which is not the order of
    // time in reverse play. Of two items with the same time the one that arrived first wins. The
    // result points into the queue, so the caller must hold the lock that guards it and copy the
    // item before letting go.
    const T* found = nullptr;
    DATE best = 0;
    for (const auto& [time, item] : items)
        if (time <= at + kSameTimeDays && time >= oldest && (!found || time > best)) {
            found = &item;
            best = time;
        }
    return found;
}

// An OLE_COLOR holds red in its lowest byte, then green, then blue: 0x000000FF is red and
// 0x00FF0000 is blue. The top byte is not looked at.
QColor ColourOf(OLE_COLOR c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// av_frame_free also sets the pointer to null and accepts a null one, so the same variable can be
// passed here again without harm.
void FreeFrame(AVFrame*& f)
{
    av_frame_free(&f);
}

template <class T, class I, class Init> HRESULT MakeObject(I** pp, Init&& init)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    CComObject<T>* object = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    // A new object starts without a reference. This one holds it through init and QueryInterface;
    // the Release below leaves just the caller's reference, or destroys the object when the
    // interface was refused.
    object->AddRef();
    init(*object);
    hr = object->QueryInterface(pp);
    object->Release();
    return hr;
}

// The caller owns the string it gets and has to free it. Detach gives up the wrapper's ownership,
// otherwise the text would be freed on return.
HRESULT CopyText(const QString& text, BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = CComBSTR(text).Detach();
    return S_OK;
}

// ---- Value objects handed out ------------------------------------------------------------------

class CTimeZoneInfo : public CComObjectRootEx<CComMultiThreadModel>,
                      public vt::DispatchImpl<CTimeZoneInfo, ITimeZoneInfo> {
public:
    using ComInterfaces = vt::InterfaceMap<ITimeZoneInfo, vt::Via<IDispatch, ITimeZoneInfo>>;
    static const vt::DispatchTable<CTimeZoneInfo> kDispatchTable;
    // The comma expression stores the value and then yields S_OK; a null pointer gives E_POINTER
    // and nothing is written. The simple getters below are written the same way.
    HRESULT get_Bias(LONG* p) override { return p ? (*p = bias, S_OK) : E_POINTER; }
    // Filled from localTimeOffset, which Watermark adds to UTC as seconds: 3600 stands for a clock
    // one hour ahead of UTC.
    LONG bias = 0;
};
const vt::DispMember<CTimeZoneInfo> kTimeZoneMembers[] = {
    {ITimeZoneInfo::Dispid::Bias, u"Bias", DISPATCH_PROPERTYGET, vt::DispFn<&ITimeZoneInfo::get_Bias>},
};
const vt::DispatchTable<CTimeZoneInfo> CTimeZoneInfo::kDispatchTable{kTimeZoneMembers, {}, u"Tnx.TimeZoneInfo"};

HRESULT MakeTimeZone(LONG bias, ITimeZoneInfo** pp)
{
    return MakeObject<CTimeZoneInfo>(pp, [&](CTimeZoneInfo& o) { o.bias = bias; });
}

// A copy of the information as it stood when the event was fired. A handler may keep the object,
// and later pictures do not change what it answers.
class CInformation : public CComObjectRootEx<CComMultiThreadModel>,
                     public vt::DispatchImpl<CInformation, ICameoInformation> {
public:
    using ComInterfaces = vt::InterfaceMap<ICameoInformation, vt::Via<IDispatch, ICameoInformation>>;
    static const vt::DispatchTable<CInformation> kDispatchTable;
    HRESULT get_CameraName(BSTR* p) override { return CopyText(values.name, p); }
    HRESULT get_Flags(ULONG* p) override { return p ? (*p = values.eventFlags, S_OK) : E_POINTER; }
    HRESULT get_TimeZone(ITimeZoneInfo** pp) override { return MakeTimeZone(values.localTimeOffset, pp); }
    MediaItemInfoValues values;
};
const vt::DispatchTable<CInformation> CInformation::kDispatchTable{{}, {}, u"Tnx.CameoInformation"};

class CDisplayTime : public CComObjectRootEx<CComMultiThreadModel>,
                     public vt::DispatchImpl<CDisplayTime, ICameoDisplayTime> {
public:
    using ComInterfaces = vt::InterfaceMap<ICameoDisplayTime, vt::Via<IDispatch, ICameoDisplayTime>>;
    static const vt::DispatchTable<CDisplayTime> kDispatchTable;
    HRESULT get_GmtTime(DATE* p) override { return p ? (*p = gmt, S_OK) : E_POINTER; }
    HRESULT get_UtcOffset(LONG* p) override { return p ? (*p = offset, S_OK) : E_POINTER; }
    // Days since 30 December 1899 in UTC, the fraction being the time of day. It stays 0 when no
    // picture is on display.
    DATE gmt = 0;
    LONG offset = 0;
};
const vt::DispatchTable<CDisplayTime> CDisplayTime::kDispatchTable{{}, {}, u"Tnx.CameoDisplayTime"};

// What is known of the frame on display.
struct FrameFacts {
    DATE time = 0;
    int width = 0;
    int height = 0;
    // -1 when the stream did not tell its coding.
    LONG coding = -1;
    MediaItemInfoValues info;
};

class CFrameInformation : public CComObjectRootEx<CComMultiThreadModel>,
                          public vt::DispatchImpl<CFrameInformation, IFrameInformation> {
public:
    using ComInterfaces = vt::InterfaceMap<IFrameInformation, vt::Via<IDispatch, IFrameInformation>>;
    static const vt::DispatchTable<CFrameInformation> kDispatchTable;
    HRESULT get_TimeZoneOffset(LONG* p) override { return p ? (*p = facts.info.localTimeOffset, S_OK) : E_POINTER; }
    HRESULT get_AuthenticationStatus(LONG* p) override { return p ? (*p = facts.info.authenticity, S_OK) : E_POINTER; }
    HRESULT get_DeviceName(BSTR* p) override { return CopyText(facts.info.ownerName, p); }
    HRESULT get_MacAddress(BSTR* p) override { return CopyText(facts.info.macAddress, p); }
    HRESULT get_CameraName(BSTR* p) override { return CopyText(facts.info.name, p); }
    HRESULT get_Time(DATE* p) override { return p ? (*p = facts.time, S_OK) : E_POINTER; }
    HRESULT get_UniqueID(BSTR* p) override { return CopyText(facts.info.uniqueId, p); }
    HRESULT get_CompressionRatio(double* p) override
    {
        return p ? (*p = facts.info.compressionRatio, S_OK) : E_POINTER;
    }
    HRESULT get_Coding(LONG* p) override { return p ? (*p = facts.coding, S_OK) : E_POINTER; }
    HRESULT get_Flags(ULONG* p) override { return p ? (*p = facts.info.eventFlags, S_OK) : E_POINTER; }
    FrameFacts facts;
};
const vt::DispatchTable<CFrameInformation> CFrameInformation::kDispatchTable{{}, {}, u"Tnx.FrameInformation"};

// A still picture together with the facts of the same frame. PrepareImage fills both at once, so
// they stay matched while the video plays on.
class CImage : public CComObjectRootEx<CComMultiThreadModel>, public vt::DispatchImpl<CImage, ICameoImage> {
public:
    using ComInterfaces = vt::InterfaceMap<ICameoImage, vt::Via<IDispatch, ICameoImage>>;
    static const vt::DispatchTable<CImage> kDispatchTable;
    HRESULT get_Picture(IPictureDisp** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = picture;
        if (*pp)
            (*pp)->AddRef();
        return picture ? S_OK : E_FAIL;
    }
    HRESULT get_FrameInformation(IFrameInformation** pp) override
    {
        // Every call makes a new object with its own copy of the facts.
        return MakeObject<CFrameInformation>(pp, [&](CFrameInformation& o) { o.facts = facts; });
    }
    HRESULT get_VideoResolutionHeight(LONG* p) override { return p ? (*p = facts.height, S_OK) : E_POINTER; }
    HRESULT get_VideoResolutionWidth(LONG* p) override { return p ? (*p = facts.width, S_OK) : E_POINTER; }
    CComPtr<IPictureDisp> picture;
    FrameFacts facts;
};
const vt::DispatchTable<CImage> CImage::kDispatchTable{{}, {}, u"Tnx.CameoImage"};

class CObjectTracker : public CComObjectRootEx<CComMultiThreadModel>,
                       public vt::DispatchImpl<CObjectTracker, IObjectTracker>,
                       public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<IObjectTracker, vt::Via<IDispatch, IObjectTracker>, IConnectionPointContainer>;
    static const vt::DispatchTable<CObjectTracker> kDispatchTable;
    CObjectTracker() : m_events(static_cast<IObjectTracker*>(this), vt::uuidof<_IObjectTrackerEvents>())
    {
        AddConnectionPoint(m_events);
    }
    void FinalRelease() { m_events.UnadviseAll(); }

private:
    vt::ConnectionPoint<IDispatch> m_events;
};
const vt::DispatchTable<CObjectTracker> CObjectTracker::kDispatchTable{{}, {}, u"Tnx.ObjectTracker"};

// ---- What the threads share ----------------------------------------------------------------------

class CCameo;

// The state shared by the engine thread, the scaling thread and the UI thread, kept apart from the
// control because the scaling thread and posted work may still reach it while the control goes.
// The mutex guards the data; relayMutex guards the way back to the control. The control and the
// scaling thread each hold a shared_ptr, posted work only a weak one.
struct Shared final : IFrameConsumer {
    std::mutex mutex;
    // Signalled when a picture comes in, when the view or the window size changes, and when the
    // thread has to stop.
    std::condition_variable wake;
    bool stop = false;
    // Counts the streams let go. The scaling thread notes it before it works unlocked and throws
    // its result away when the number has changed since.
    std::uint64_t generation = 0;
    // From the engine thread.
    AVFrame* pending = nullptr;
    DATE pendingTime = 0;
    std::deque<std::pair<DATE, MediaItemInfoValues>> infos;
    // True from the posting of the wake until the UI thread starts on it, so a burst of items
    // costs one posted call, not one each. metadataPosted and readyPosted work the same way.
    bool infoPosted = false;
    std::deque<std::pair<DATE, std::vector<QRect>>> metadata; // object boxes, picture pixels
    bool metadataPosted = false;
    // For the scaling thread.
    ViewSettings view;
    QSize client;
    // Asks for the last picture to be scaled again without a new one, so a zoom or a resize shows
    // while the video is paused.
    bool relayout = false;
    // The newest picture the scaling thread took, kept after scaling so that it can be scaled
    // again for another view or window size.
    AVFrame* last = nullptr;
    DATE lastTime = 0;
    // For the UI thread.
    struct Ready {
        QImage image;
        Placement placement;
        AVFrame* frame = nullptr;
        DATE time = 0;
    } ready;
    bool readyPosted = false;

    // Posted work reaches the control through here; cleared before the control goes.
    std::recursive_mutex relayMutex;
    // Not counted as a reference, and read only under relayMutex. That mutex is recursive because
    // posted work runs with it held and may fire an event whose handler drops the last reference
    // to the control; FinalRelease then takes the mutex again on the same thread.
    CCameo* control = nullptr;
    DWORD owner = 0;
    // Weak, because a shared_ptr to itself would keep this object alive for good.
    std::weak_ptr<Shared> self;

    void Post(void (CCameo::*member)());
    // Keeps the latest items for the control's thread and wakes it once until it has taken them.
    template <class T>
    void Keep(std::deque<std::pair<DATE, T>>& queue, DATE time, T value, bool& posted, void (CCameo::*arrived)())
    {
        // The item and the flag change under one lock. Either the UI thread's next look finds the
        // item, or the flag is already down and a new wake is posted; no item is left waiting
        // unseen.
        std::lock_guard lock(mutex);
        queue.emplace_back(time, std::move(value));
        // The seventeenth item pushes out the one that arrived first, so a UI thread that is held
        // up does not let the queue grow.
        while (queue.size() > 16)
            queue.pop_front();
        if (!posted) {
            posted = true;
            Post(arrived);
        }
    }

    void OnVideoFrame(const AVFrame* frame, DATE time) override
    {
        // The clone is a new reference to the same pixels, not a copy of them, and the caller's
        // frame stays its own. Should the clone fail, pending becomes null and the scaling thread
        // simply sleeps on.
        AVFrame* copy = av_frame_clone(frame);
        std::lock_guard lock(mutex);
        // A picture the scaling thread has not taken yet is dropped for the newer one: when
        // scaling is slower than the video, pictures are skipped rather than queued.
        FreeFrame(pending);
        pending = copy;
        pendingTime = time;
        wake.notify_one();
    }
    void OnMediaInformation(IBuffer* payload, DATE time) override;
    void OnMetadata(IBuffer* payload, DATE time) override;

    ~Shared()
    {
        FreeFrame(pending);
        FreeFrame(last);
        FreeFrame(ready.frame);
    }
};

// ---- The control ----------------------------------------------------------------------------------

class CCameo : public CComObjectRootEx<CComMultiThreadModel>,
               public vt::DispatchImpl<CCameo, ICameo>,
               public vt::ConnectionPointContainerImpl,
               public vt::IHostedControl {
public:
    using ComInterfaces =
        vt::InterfaceMap<ICameo, vt::Via<IDispatch, ICameo>, IConnectionPointContainer, vt::IHostedControl>;
    static const vt::DispatchTable<CCameo> kDispatchTable;

    CCameo() : m_events(static_cast<ICameo*>(this), vt::uuidof<_ICameoEvents>()) { AddConnectionPoint(m_events); }

    // Everything in the shared state is set before the scaling thread starts. The thread that runs
    // this becomes the owner, to which all posted work returns.
    HRESULT FinalConstruct()
    {
        EnsureOwnerThread();
        m_shared = std::make_shared<Shared>();
        m_shared->self = m_shared;
        m_shared->control = this;
        m_shared->owner = GetCurrentThreadId();
        // Made before the thread is started, so that a failure here returns with no thread running
        // that would have to be joined.
        HRESULT hr = MakeObject<CObjectTracker>(&m_tracker.p, [](CObjectTracker&) {});
        if (FAILED(hr))
            return hr;
        // The thread holds its own shared_ptr, so the state it works on lasts as long as its loop
        // does.
        m_thread = std::thread([s = m_shared] { ScaleLoop(*s); });
        return S_OK;
    }

    // The order matters. The event sinks go first, so that letting the stream go fires nothing to
    // them; the engine is detached and the window given back next; then posted work is cut off;
    // and the scaling thread is stopped and joined last, before the members go.
    void FinalRelease()
    {
        m_events.UnadviseAll();
        if (CComPtr<Vca::IVcaRendering> rendering = Rendering())
            rendering->OnRenderingChanged({});
        DetachStream();
        SetSite(nullptr);
        {
            // Waits for posted work under way on another thread. Whatever is still queued finds a
            // null control afterwards and does nothing.
            std::lock_guard relay(m_shared->relayMutex);
            m_shared->control = nullptr;
        }
        {
            std::lock_guard lock(m_shared->mutex);
            // Set under the mutex, since the thread could otherwise test the flag, miss the signal
            // and fall asleep for good, and the join below would hang.
            m_shared->stop = true;
            m_shared->wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        FreeFrame(m_shown.frame);
    }

    // ---- Properties ----
    HRESULT get_Active(VARIANT_BOOL* p) override
    {
        return p ? (*p = m_active ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
    }
    HRESULT put_Active(VARIANT_BOOL v) override
    {
        // The flag changes first. An inactive control can no longer steer, so a camera still
        // moving from the mouse is stopped next.
        SetAndRepaint(m_active, v != VARIANT_FALSE);
        if (!m_active)
            StopCamera();
        return S_OK;
    }
    HRESULT put_EnableContextMenu(VARIANT_BOOL v) override
    {
        // The control has no menu of its own; the right button always goes out as MouseAction.
        m_contextMenu = v != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_OverlayMode(OverlayModeEnum mode) override
    {
        if (mode != omeOverlayIsOff && mode != omeWatermark)
            return E_INVALIDARG;
        return SetAndRepaint(m_overlay, mode);
    }
    HRESULT put_MouseEventsEnabled(VARIANT_BOOL v) override
    {
        m_mouseEvents = v != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_SnapVideoToWindow(VARIANT_BOOL v) override
    {
        // View settings go to the scaling thread, and the change shows when its new picture
        // arrives. The colours below need only a repaint.
        return ChangeView([&](ViewSettings& s) { s.snapToWindow = v != VARIANT_FALSE; });
    }
    HRESULT put_KeepAspectRatio(VARIANT_BOOL v) override
    {
        return ChangeView([&](ViewSettings& s) { s.keepAspect = v != VARIANT_FALSE; });
    }
    HRESULT put_BorderWidth(LONG pixels) override
    {
        if (pixels < 0)
            return E_INVALIDARG;
        return ChangeView([&](ViewSettings& s) { s.border = static_cast<int>(pixels); });
    }
    HRESULT put_ActiveBorderColor(OLE_COLOR c) override { return SetAndRepaint(m_activeBorder, c); }
    HRESULT put_InactiveBorderColor(OLE_COLOR c) override { return SetAndRepaint(m_inactiveBorder, c); }
    HRESULT put_InfoBackColor(OLE_COLOR c) override { return SetAndRepaint(m_infoBack, c); }
    HRESULT put_InfoForeColor(OLE_COLOR c) override { return SetAndRepaint(m_infoFore, c); }
    HRESULT put_TextBackColor(OLE_COLOR c) override { return SetAndRepaint(m_textBack, c); }
    HRESULT put_FillColor(OLE_COLOR c) override { return SetAndRepaint(m_fill, c); }
    HRESULT put_ForeColor(OLE_COLOR c) override { return SetAndRepaint(m_fore, c); }
    HRESULT put_BorderColor(OLE_COLOR c) override { return SetAndRepaint(m_borderColour, c); }
    HRESULT put_BackColor(OLE_COLOR c) override { return SetAndRepaint(m_back, c); }
    // m_tracker needs no null test: FinalConstruct fails when the tracker cannot be made.
    HRESULT get_ObjectTracker(IObjectTracker** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = m_tracker;
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT get_TrackMode(LONG* p) override { return p ? (*p = m_trackMode, S_OK) : E_POINTER; }
    HRESULT put_TrackMode(LONG v) override
    {
        if (v < 0 || v > 2)
            return E_INVALIDARG;
        m_trackMode = v;
        // Mode 1 is the one in which the mouse steers. Leaving it in the middle of a press or a
        // wheel zoom must stop the camera, because nothing would stop it later.
        if (v != 1)
            StopCamera();
        return S_OK;
    }

    HRESULT SetVideoStream(IUnknown* pStream) override
    {
        // COM promises the same IUnknown pointer for the same object, whichever interface the
        // caller passes in, so this is the pointer to compare. Setting the stream that is already
        // shown changes nothing and keeps the picture.
        CComPtr<IUnknown> identity;
        if (pStream)
            pStream->QueryInterface(&identity);
        if (identity && identity == m_identity)
            return S_OK;
        CComPtr<IDataStream> stream;
        CComPtr<IPlaybackEngine> engine;
        if (pStream) {
            HRESULT hr = pStream->QueryInterface(&stream);
            if (FAILED(hr))
                return hr;
            hr = EngineOfStream(stream, &engine.p);
            if (FAILED(hr))
                return hr;
        }
        // The old stream goes only after the new one has shown its interface and its engine, so a
        // stream refused above leaves the present one playing. A failure of AttachConsumer below
        // leaves the control with no stream.
        DetachStream();
        if (!stream) {
            Repaint();
            return S_OK;
        }
        LONG coding = -1;
        if (FAILED(stream->get_Coding(&coding)))
            coding = -1;
        // Pictures may come in on the engine thread from here on, before the members below are
        // set. They touch only the shared state, and the UI thread takes them later.
        const HRESULT hr = engine->AttachConsumer(stream, m_shared.get());
        if (FAILED(hr))
            return hr;
        m_stream = stream;
        m_identity = identity;
        m_engine = engine;
        m_coding = coding;
        // A live camera's stream tells its controller; recorded video has none.
        CComPtr<ICameraStream> camera;
        if (SUCCEEDED(stream->QueryInterface(&camera)))
            camera->get_CameraController(&m_controller.p);
        m_started = false;
        // Posted rather than fired here, so the event comes through the owner thread's queue when
        // the members are all set. CapabilitiesKnown tests the stream again, as it may have been
        // let go by then.
        m_shared->Post(&CCameo::CapabilitiesKnown);
        return S_OK;
    }

    HRESULT get_View(IUnknown** pp) override;
    HRESULT get_CurrentPicture(IPictureDisp** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (!m_shown.frame)
            return E_FAIL;
        // The whole frame, not the cropped and scaled image in the window. A Scaler of its own is
        // made for it, because the loop's one belongs to the scaling thread.
        return vt::ui::CreatePictureFromImage(Scaler().Whole(m_shown.frame), vt::uuidof<IPictureDisp>(),
                                              reinterpret_cast<void**>(pp));
    }
    HRESULT get_CurrentDisplayTime(ICameoDisplayTime** pp) override
    {
        return MakeObject<CDisplayTime>(pp, [&](CDisplayTime& o) {
            o.gmt = m_shown.frame ? m_shown.time : 0;
            o.offset = m_info.localTimeOffset;
        });
    }
    HRESULT get_ImageSettings(IImageSettings** pp) override;
    // Image settings out of their ranges (or not numbers) are refused and change nothing.
    HRESULT SetImageTriple(double (ImageAdjustments::*field)[3], double v1, double v2, double v3, double low,
                           double high)
    {
        const double values[3] = {v1, v2, v3};
        // The test is written as a negated range so that a NaN, which fails both comparisons, is
        // refused. Asking for v < low or v > high would let it through.
        for (double v : values)
            if (!(v >= low && v <= high))
                return E_INVALIDARG;
        // The member pointer picks the triple to replace: brightness, contrast or gamma.
        return ChangeView([&](ViewSettings& s) { std::copy(values, values + 3, s.image.*field); });
    }
    HRESULT SetImageSharpness(double value)
    {
        if (!(value >= 0 && value <= 1))
            return E_INVALIDARG;
        return ChangeView([&](ViewSettings& s) { s.image.sharpness = value; });
    }
    HRESULT get_TimeZone(ITimeZoneInfo** pp) override { return MakeTimeZone(m_info.localTimeOffset, pp); }
    // One VCA object per control, made when first asked for.
    HRESULT get_VcaConfig(IUnknown** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (!m_vca) {
            const HRESULT hr = Vca::CreateVcaConfig(IID_IUnknown, reinterpret_cast<void**>(&m_vca.p));
            if (FAILED(hr))
                return hr;
            // The object may outlive the control (its user holds it): the call is taken back in
            // FinalRelease.
            if (CComPtr<Vca::IVcaRendering> rendering = Rendering())
                rendering->OnRenderingChanged([this] { Repaint(); });
        }
        *pp = m_vca;
        (*pp)->AddRef();
        return S_OK;
    }
    // Freezes the picture on display for get_Image. The former image is let go first; with no
    // picture on display the call still succeeds, and get_Image then answers S_OK with null.
    HRESULT PrepareImage(LONG) override
    {
        m_image.Release();
        if (!m_shown.frame)
            return S_OK;
        CComPtr<IPictureDisp> picture;
        HRESULT hr = vt::ui::CreatePictureFromImage(Scaler().Whole(m_shown.frame), vt::uuidof<IPictureDisp>(),
                                                    reinterpret_cast<void**>(&picture.p));
        if (FAILED(hr))
            return hr;
        const FrameFacts facts = Facts();
        return MakeObject<CImage>(&m_image.p, [&](CImage& o) {
            o.picture = picture;
            o.facts = facts;
        });
    }
    HRESULT get_Image(ICameoImage** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = m_image;
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }

    // ---- Hosting ----
    HRESULT SetSite(HWND site) override
    {
        // Comes first because stopping needs the old window: for its mouse capture, its zoom timer
        // and its cursor.
        StopCamera();
        if (m_site) {
            // Gives the window back the procedure it had before this control took its messages.
            SetWindowLongPtr(m_site, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_siteProc));
            Sites().erase(m_site);
        }
        m_site = site;
        m_siteProc = nullptr;
        if (site) {
            // The entry is made before the procedure is replaced, so SiteProc finds the control
            // from the first message on.
            Sites()[site] = this;
            m_siteProc =
                reinterpret_cast<WNDPROC>(SetWindowLongPtr(site, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SiteProc)));
            // Read here, since a window that already has its size need not send a WM_SIZE.
            ClientSizeChanged();
        }
        return S_OK;
    }

    // ---- Zoom (the view's zoom control) ----
    HRESULT SetZoom(double cx, double cy, double factor)
    {
        // The comparisons are negated so that NaN is refused. Infinity would pass the test for at
        // least 1, hence isfinite. The centre is given as 0 to 1 in each direction, and a factor
        // of 1 is the least allowed.
        if (!(factor >= 1) || !std::isfinite(factor) || !(cx >= 0 && cx <= 1) || !(cy >= 0 && cy <= 1))
            return E_INVALIDARG;
        return ChangeView([&](ViewSettings& s) {
            s.centreX = cx;
            s.centreY = cy;
            s.factor = factor;
        });
    }
    bool HasStream() const { return m_stream != nullptr; }
    // The stream's camera controller with a reference for the caller; null for none.
    ICameraController* Controller() const
    {
        if (m_controller)
            m_controller.p->AddRef();
        return m_controller;
    }

    // ---- Work posted to the UI thread ----
    void CapabilitiesKnown()
    {
        if (m_stream)
            FireVideoStatus(cvsCapabilitiesKnown, 1, 0);
    }
    void TakePicture()
    {
        Shared::Ready ready;
        {
            std::lock_guard lock(m_shared->mutex);
            // The flag goes down in the same locked step that takes the picture, so the next
            // picture scaled posts a new wake.
            m_shared->readyPosted = false;
            ready = std::exchange(m_shared->ready, {});
        }
        // Empty when the stream was let go between the posting and this call.
        if (!ready.frame)
            return;
        // Measured before the old frame is freed, to tell below whether the size has changed.
        const QSize before = m_shown.frame ? Scaler::FrameSize(m_shown.frame) : QSize();
        FreeFrame(m_shown.frame);
        // The frame now belongs to m_shown. Ready frees nothing by itself, so the local copy going
        // out of scope does no harm.
        m_shown = ready;
        Repaint();
        const QSize size = Scaler::FrameSize(m_shown.frame);
        if (!m_started || size != before) {
            // The size travels in one number, width in the low word and height in the high word:
            // 1920 by 1080 is 0x04380780.
            FireVideoStatus(cvsFormatKnown, static_cast<LONG>(MAKELONG(size.width(), size.height())), AspectCode(size));
        }
        if (!m_started) {
            // Set before the event goes out: if the handler lets the stream go, DetachStream sees
            // that a start was told and tells the stop as well.
            m_started = true;
            FireVideoStatus(cvsVideoStarted, 0, 0);
        }
        // Information may have arrived ahead of its picture and been passed over as too new, so it
        // is looked up again for each picture shown.
        UpdateInformation();
    }
    void InformationArrived()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->infoPosted = false;
        }
        UpdateInformation();
    }
    void MetadataArrived()
    {
        bool any = false;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->metadataPosted = false;
            any = !m_shared->metadata.empty(); // none: it belonged to a stream let go since
        }
        // Told once for each stream; DetachStream resets the flag.
        if (any && m_stream && !m_recordedVca) {
            m_recordedVca = true;
            FireVcaState(2);
        }
    }

private:
    // A window procedure is a plain function without an object, so this map leads from the window
    // to its control. It has no lock and belongs to the UI thread.
    static std::map<HWND, CCameo*>& Sites()
    {
        static std::map<HWND, CCameo*> sites;
        return sites;
    }

    static LRESULT SiteProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto it = Sites().find(hwnd);
        if (it == Sites().end())
            return DefWindowProc(hwnd, message, wParam, lParam);
        CCameo* self = it->second;
        switch (message) {
        case WM_PAINT:
            self->Paint();
            return 0;
        case WM_ERASEBKGND:
            // Says the background is done. Compose covers the whole client area, and an erase
            // before it would flicker.
            return 1;
        case WM_SIZE:
            self->ClientSizeChanged();
            break;
        case WM_LBUTTONDOWN: {
            // The tile may let the control go while it hears of the press.
            const CComPtr<ICameo> keep(static_cast<ICameo*>(self));
            const bool wasActive = self->m_active;
            self->Mouse(cmaLeftDown, wParam, lParam);
            // Its owner has had its say on the press (the track mode); a press that made the
            // control active only selects it.
            if (wasActive && Sites().count(hwnd))
                self->StartSteering(PointOf(lParam));
            return 0;
        }
        case WM_LBUTTONUP: {
            const CComPtr<ICameo> keep(static_cast<ICameo*>(self));
            self->Mouse(cmaLeftUp, wParam, lParam);
            // The handler of the event may have taken the control off this window. SetSite has
            // then stopped the steering already, and the reference held above keeps the object
            // itself alive.
            if (Sites().count(hwnd))
                self->StopSteering();
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window has taken the mouse, so the button's release may never arrive here;
            // the camera is stopped now instead.
            if (reinterpret_cast<HWND>(lParam) != hwnd)
                self->StopSteering();
            break;
        case WM_TIMER:
            if (wParam == kWheelZoomTimer) {
                self->StopZoom();
                return 0;
            }
            break;
        case WM_LBUTTONDBLCLK:
            return self->Mouse(cmaLeftDoubleClick, wParam, lParam);
        case WM_RBUTTONDOWN:
            return self->Mouse(cmaRightDown, wParam, lParam);
        case WM_RBUTTONUP:
            return self->Mouse(cmaRightUp, wParam, lParam);
        case WM_RBUTTONDBLCLK:
            return self->Mouse(cmaRightDoubleClick, wParam, lParam);
        case WM_MOUSEMOVE: {
            const CComPtr<ICameo> keep(static_cast<ICameo*>(self));
            self->Mouse(cmaMove, wParam, lParam);
            if (Sites().count(hwnd))
                self->PointerMoved(PointOf(lParam));
            return 0;
        }
        case WM_MBUTTONDOWN:
            return self->Mouse(cmaMiddleDown, wParam, lParam);
        case WM_MBUTTONUP:
            return self->Mouse(cmaMiddleUp, wParam, lParam);
        case WM_MBUTTONDBLCLK:
            return self->Mouse(cmaMiddleDoubleClick, wParam, lParam);
        case WM_MOUSEWHEEL: {
            // The wheel's position is on the screen; the event gives it in client coordinates.
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(hwnd, &pt);
            const CComPtr<ICameo> keep(static_cast<ICameo*>(self));
            // Packed back into two 16-bit halves, the form the other mouse events use. The casts
            // keep negative positions readable: -5 travels as 0xFFFB.
            self->Mouse(cmaWheel, wParam, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
            if (Sites().count(hwnd))
                self->WheelZoom(static_cast<short>(HIWORD(wParam)));
            return 0;
        }
        default:
            break;
        }
        // Messages not answered above, and those that only break out such as WM_SIZE, go on to the
        // window's former procedure.
        return CallWindowProc(self->m_siteProc, hwnd, message, wParam, lParam);
    }

    // Fires MouseAction when the owner asked for mouse events. Steering does not depend on that
    // setting: SiteProc goes on to it after this call either way.
    LRESULT Mouse(CameoMouseActionEnum action, WPARAM wParam, LPARAM lParam)
    {
        if (m_mouseEvents)
            vt::FireDispatchEvent(m_events, _ICameoEvents::Dispid::MouseAction,
                                  {CComVariant(static_cast<LONG>(action)), CComVariant(static_cast<LONG>(wParam)),
                                   CComVariant(static_cast<LONG>(lParam))});
        return 0;
    }

    // ---- Steering the camera by the mouse ----
    bool Steerable() const { return m_active && m_trackMode == 1 && m_controller && m_stream; }

    // Speeds towards the point from the picture's centre, in its client coordinates: right and
    // down positive, the picture's edge at full speed.
    void Speeds(POINT pt, LONG* pan, LONG* tilt) const
    {
        QRect picture = m_shown.frame ? m_shown.placement.dest : QRect();
        // Before the first picture the whole client area stands in for it.
        if (picture.isEmpty() && m_site) {
            RECT rc{};
            GetClientRect(m_site, &rc);
            picture = QRect(0, 0, rc.right, rc.bottom);
        }
        const auto speed = [](double offset, double half) {
            if (half <= 0)
                return LONG{0};
            // With a picture 400 pixels wide the half is 200: a pointer 100 pixels right of the
            // centre gives 50, and one 300 pixels right gives 150, held to 100. A pointer left of
            // the centre gives a negative speed.
            return std::clamp(static_cast<LONG>(std::lround(offset * kEdgeSpeed / half)), -kEdgeSpeed, kEdgeSpeed);
        };
        // The floating-point rectangle gives the true middle, 200 for a width of 400, where the
        // integer one would answer 199.
        const QPointF centre = QRectF(picture).center();
        *pan = speed(pt.x - centre.x(), picture.width() / 2.0);
        *tilt = speed(pt.y - centre.y(), picture.height() / 2.0);
    }

    void StartSteering(POINT pt)
    {
        if (!Steerable() || m_steering)
            return;
        // A wheel zoom still running ends with a command of all zeros when its timer fires, and
        // that would also halt the movement begun here.
        StopZoom();
        m_steering = true;
        // The capture brings the moves and the button's release to this window even when the
        // pointer has left it.
        SetCapture(m_site);
        Steer(pt);
    }

    void Steer(POINT pt)
    {
        LONG pan = 0, tilt = 0;
        Speeds(pt, &pan, &tilt);
        // A command goes out only when a speed has changed, not for every mouse message. Both
        // speeds start at 0, so a press right in the centre sends nothing.
        if (pan == m_pan && tilt == m_tilt)
            return;
        m_pan = pan;
        m_tilt = tilt;
        m_controller->PTZ(pan, tilt, 0, ptzNormalized);
    }

    void StopSteering()
    {
        if (!m_steering)
            return;
        // Cleared before the capture is released, because releasing it sends WM_CAPTURECHANGED,
        // which calls this method again; that call then returns at once.
        m_steering = false;
        if (GetCapture() == m_site)
            ReleaseCapture();
        if (m_controller && (m_pan != 0 || m_tilt != 0))
            m_controller->PTZ(0, 0, 0, ptzNormalized);
        m_pan = m_tilt = 0;
    }

    void PointerMoved(POINT pt)
    {
        if (m_steering)
            Steer(pt);
        UpdateCursor(&pt);
    }

    // A notch zooms for a while; more notches the same way make it longer, the other way turns
    // it round.
    void WheelZoom(short delta)
    {
        if (!Steerable() || m_steering || delta == 0)
            return;
        const int direction = delta > 0 ? 1 : -1;
        // The camera goes on zooming after one command, so further notches the same way send none
        // and only move the timer.
        if (m_zoomDirection != direction) {
            m_zoomDirection = direction;
            m_controller->PTZ(0, 0, direction * kWheelZoomSpeed, ptzNormalized);
        }
        // A notch is 120. A delta of 240 gives two notches and 400 ms; one of 30, from a finer
        // wheel, divides to 0 and is raised to one notch, 200 ms.
        const UINT notches = static_cast<UINT>(std::max(1, std::abs(delta / 120)));
        // Setting a timer with the same id starts it afresh, so the time runs from the latest
        // notch.
        SetTimer(m_site, kWheelZoomTimer, notches * kWheelZoomMs, nullptr);
    }

    void StopZoom()
    {
        if (m_zoomDirection == 0)
            return;
        m_zoomDirection = 0;
        // A window timer repeats until it is killed; without this it would go on sending messages.
        if (m_site)
            KillTimer(m_site, kWheelZoomTimer);
        if (m_controller)
            m_controller->PTZ(0, 0, 0, ptzNormalized);
    }

    // A camera the control moves stops when the control can no longer steer it.
    void StopCamera()
    {
        StopSteering();
        StopZoom();
        // With no pointer position this can only take the control's own cursor back; it does not
        // set one.
        UpdateCursor(nullptr);
    }

    // Over a picture the mouse steers the cursor points the way the camera goes; elsewhere the
    // control sets none, and its owner's shows.
    void UpdateCursor(const POINT* pt)
    {
        QWidget* widget = m_site ? vt::ui::WidgetOf(m_site) : nullptr;
        if (!widget)
            return;
        if (!Steerable()) {
            // Undone only when the control set it, so a cursor its owner gave the widget stays.
            if (m_ownCursor)
                widget->unsetCursor();
            m_ownCursor = false;
            return;
        }
        if (!pt)
            return;
        QRect picture = m_shown.frame ? m_shown.placement.dest : widget->rect();
        const QPointF centre = QRectF(picture).center();
        widget->setCursor(DirectionCursor(DirectionSector(pt->x - centre.x(), pt->y - centre.y())));
        m_ownCursor = true;
    }

    // State 2 goes out when the first metadata arrives for a stream, 0 when that stream is let go.
    void FireVcaState(LONG state)
    {
        vt::FireDispatchEvent(m_events, _ICameoEvents::Dispid::VcaStateChanged, {CComVariant(state)});
    }

    void FireVideoStatus(LONG code, LONG p1, LONG p2)
    {
        vt::FireDispatchEvent(m_events, _ICameoEvents::Dispid::VideoStatus,
                              {CComVariant(code), CComVariant(p1), CComVariant(p2)});
    }

    // The information that goes with the picture on display: the latest at or before its time
    // (the engine hands it over before the picture; in reverse play later ones come first).
    void UpdateInformation()
    {
        MediaItemInfoValues values;
        {
            std::lock_guard lock(m_shared->mutex);
            const MediaItemInfoValues* inForce = InForce(m_shared->infos, m_shown.time);
            if (!inForce)
                return;
            // Copied while the lock is held, because the pointer leads into a queue the engine
            // thread adds to and trims.
            values = *inForce;
        }
        // The same information does not fire again for every picture. m_hasInfo is needed as well:
        // the first information of a stream could equal the empty values and would then go untold.
        if (m_hasInfo && values == m_info)
            return;
        m_info = values;
        m_hasInfo = true;
        CComPtr<ICameoInformation> info;
        if (FAILED(MakeObject<CInformation>(&info.p, [&](CInformation& o) { o.values = values; })))
            return;
        CComPtr<IUnknown> unk;
        info->QueryInterface(&unk);
        vt::FireDispatchEvent(m_events, _ICameoEvents::Dispid::InformationChanged, {CComVariant(unk.p)});
    }

    // Needs a picture on display; PrepareImage returns before this call when there is none.
    FrameFacts Facts() const
    {
        FrameFacts f;
        f.time = m_shown.time;
        f.width = Scaler::FrameWidth(m_shown.frame);
        f.height = Scaler::FrameHeight(m_shown.frame);
        f.coding = m_coding;
        f.info = m_info;
        return f;
    }

    void DetachStream()
    {
        // Has to come before the controller is released, as the command that stops the camera goes
        // through it.
        StopCamera();
        m_controller.Release();
        if (m_engine && m_stream)
            m_engine->DetachConsumer(m_stream);
        const bool had = m_stream != nullptr;
        m_engine.Release();
        m_stream.Release();
        m_identity.Release();
        m_image.Release();
        {
            std::lock_guard lock(m_shared->mutex);
            // Marks whatever the scaling thread is working on now as belonging to the old stream.
            // The shared pictures and queues are emptied after DetachConsumer, not before, so that
            // what the engine delivered up to then goes too.
            ++m_shared->generation;
            FreeFrame(m_shared->pending);
            FreeFrame(m_shared->last);
            FreeFrame(m_shared->ready.frame);
            m_shared->ready = {};
            m_shared->infos.clear();
            m_shared->metadata.clear();
        }
        FreeFrame(m_shown.frame);
        m_shown = {};
        m_info = {};
        m_hasInfo = false;
        // The stop is told only for a stream whose start was told.
        if (had && m_started)
            FireVideoStatus(cvsStopped, 0, 0);
        m_started = false;
        if (std::exchange(m_recordedVca, false))
            FireVcaState(0);
    }

    template <class T> HRESULT SetAndRepaint(T& field, T value)
    {
        if (field != value) {
            field = value;
            Repaint();
        }
        return S_OK;
    }

    // The change is made on a copy and compared, so setting the same value again costs no scaling.
    // It runs with the mutex held, and that mutex is not recursive: the function passed in must do
    // nothing that locks it again.
    template <class F> HRESULT ChangeView(F&& change)
    {
        std::lock_guard lock(m_shared->mutex);
        ViewSettings v = m_shared->view;
        change(v);
        if (!(v == m_shared->view)) {
            m_shared->view = v;
            m_shared->relayout = true;
            m_shared->wake.notify_one();
        }
        return S_OK;
    }

    void ClientSizeChanged()
    {
        RECT rc{};
        if (m_site)
            GetClientRect(m_site, &rc);
        std::lock_guard lock(m_shared->mutex);
        // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
        const QSize size(rc.right, rc.bottom);
        if (size != m_shared->client) {
            m_shared->client = size;
            m_shared->relayout = true;
            m_shared->wake.notify_one();
        }
    }

    // Only marks the window; several calls before the next WM_PAINT end in one painting. FALSE
    // asks for no erase, as Compose covers everything.
    void Repaint()
    {
        if (m_site)
            InvalidateRect(m_site, nullptr, FALSE);
    }

    void Paint()
    {
        PAINTSTRUCT ps{};
        // BeginPaint also marks the window as painted. It is needed even when there is nothing to
        // draw, or WM_PAINT would keep coming.
        HDC dc = BeginPaint(m_site, &ps);
        RECT rc{};
        GetClientRect(m_site, &rc);
        const QSize client(rc.right, rc.bottom);
        // Composed straight onto the window: a picture of its own first would be one more
        // copy of the whole tile for every picture.
        if (!client.isEmpty())
            vt::ui::PaintOnDc(dc, [&](QPainter& p) { Compose(p, QRect(QPoint(0, 0), client)); });
        EndPaint(m_site, &ps);
    }

    void Compose(QPainter& p, const QRect& all) const
    {
        const bool picture = m_shown.frame && !m_shown.image.isNull();
        int border = 0;
        {
            std::lock_guard lock(m_shared->mutex);
            border = m_shared->view.border;
        }
        // A border of 2 leaves 96 by 76 of a window of 100 by 80 for the video.
        const QRect video = all.adjusted(border, border, -border, -border);
        // Only what the picture leaves uncovered is filled: the tile is repainted with every
        // picture.
        const QRect shown = picture ? QRect(m_shown.placement.dest.topLeft(), m_shown.image.size()) & video : QRect();
        const auto fill = [&p](const QRegion& area, const QColor& colour) {
            for (const QRect& r : area)
                p.fillRect(r, colour);
        };
        // Cuts the video area out of the whole, which leaves the ring of the border; its colour
        // tells whether the control is active.
        fill(QRegion(all).subtracted(QRegion(video)), ColourOf(m_active ? m_activeBorder : m_inactiveBorder));
        fill(QRegion(video).subtracted(QRegion(shown)), ColourOf(picture ? m_fill : m_back));
        if (!picture)
            return;
        // Keeps the picture and the object outlines off the border.
        p.setClipRect(video, Qt::IntersectClip);
        // Drawn pixel for pixel. After a resize the former image stands at its old size until the
        // scaling thread delivers the new one.
        p.drawImage(m_shown.placement.dest.topLeft(), m_shown.image);
        if (RendersMetadata())
            DrawObjects(p, m_shown.placement);
        if (m_overlay == omeWatermark)
            Watermark(p, m_shown.placement.dest & video);
    }

    // Null while nobody has asked for the VCA object or when it lacks this interface, so callers
    // must test the result.
    CComPtr<Vca::IVcaRendering> Rendering() const
    {
        CComPtr<Vca::IVcaRendering> rendering;
        if (m_vca)
            m_vca->QueryInterface(&rendering);
        return rendering;
    }
    bool RendersMetadata() const
    {
        const CComPtr<Vca::IVcaRendering> rendering = Rendering();
        return rendering && rendering->RendersMetadata();
    }

    // The objects of the metadata in force for the picture on display, outlined where the
    // picture shows them (through the zoom's crop).
    void DrawObjects(QPainter& p, const Placement& placement) const
    {
        std::vector<QRect> boxes;
        {
            std::lock_guard lock(m_shared->mutex);
            // For a picture at 12:00:05, boxes from 12:00:04.5 are drawn and boxes from 12:00:03.9
            // are not. They are copied so that the lock is not held while painting.
            if (const auto* inForce = InForce(m_shared->metadata, m_shown.time, m_shown.time - kMetadataAgeDays))
                boxes = *inForce;
        }
        // An empty crop would make the scales below divide by zero.
        if (boxes.empty() || placement.crop.isEmpty())
            return;
        // A crop 960 wide starting at 480, shown 480 wide, gives a scale of 0.5: a box at 600 that
        // is 100 wide lands 60 pixels from the picture's left edge and is 50 wide.
        const double sx = double(placement.dest.width()) / placement.crop.width();
        const double sy = double(placement.dest.height()) / placement.crop.height();
        p.setPen(QPen(kObjectColour, kObjectPen));
        p.setBrush(Qt::NoBrush);
        for (const QRect& box : boxes)
            p.drawRect(QRectF(placement.dest.left() + (box.left() - placement.crop.left()) * sx,
                              placement.dest.top() + (box.top() - placement.crop.top()) * sy, box.width() * sx,
                              box.height() * sy));
    }

    // The device time of the picture, in the recorder's own time, across the picture's foot.
    void Watermark(QPainter& p, const QRect& area) const
    {
        // A DATE counts days from 30 December 1899: 1.5 becomes 129600000 ms, noon on the 31st.
        // Rounding matters, since a fraction just short of a full second would otherwise show the
        // second before.
        const QDateTime utc = QDateTime(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc())
                                  .addMSecs(static_cast<qint64>(std::llround(m_shown.time * 86400000.0)));
        const QString text = utc.addSecs(m_info.localTimeOffset).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QFont font = p.font();
        // A twelfth of the picture's height, but at least 8 pixels: 480 gives 40, while 60 would
        // give 5 and is raised to 8.
        font.setPixelSize(std::max(8, area.height() / 12));
        p.setFont(font);
        const int h = QFontMetrics(font).height() + 4;
        // The bottom of a QRect is its last row, one less than top plus height; the added 1 makes
        // the band end exactly at the picture's foot.
        const QRect band(area.left(), area.bottom() + 1 - h, area.width(), h);
        QColor back = ColourOf(m_infoBack);
        back.setAlpha(128);
        p.fillRect(band, back);
        p.setPen(ColourOf(m_infoFore));
        p.drawText(band.adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text);
    }

    static void ScaleLoop(Shared& s);

    vt::ConnectionPoint<IDispatch> m_events;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    CComPtr<IObjectTracker> m_tracker;
    CComPtr<IDataStream> m_stream;
    // The stream's IUnknown, kept only to recognise the same stream when it is set again.
    CComPtr<IUnknown> m_identity;
    CComPtr<IPlaybackEngine> m_engine;
    CComPtr<ICameoImage> m_image;
    CComPtr<IUnknown> m_vca;
    CComPtr<ICameraController> m_controller; // the stream's camera's
    bool m_steering = false; // a press held on the picture moves the camera
    LONG m_pan = 0, m_tilt = 0; // the speeds it moves with
    int m_zoomDirection = 0; // a wheel zoom running: 1 in, -1 out
    // Whether the cursor on the widget is the control's own and so has to be taken back.
    bool m_ownCursor = false;
    LONG m_coding = -1;
    HWND m_site = nullptr;
    WNDPROC m_siteProc = nullptr;
    // The picture on display, used by the UI thread. It owns its frame, which has to be freed by
    // hand before it is replaced.
    Shared::Ready m_shown;
    MediaItemInfoValues m_info;
    bool m_hasInfo = false;
    bool m_recordedVca = false; // metadata arrived for the stream
    // True between the events cvsVideoStarted and cvsStopped of a stream.
    bool m_started = false;
    bool m_active = false;
    bool m_contextMenu = false;
    bool m_mouseEvents = false;
    OverlayModeEnum m_overlay = omeOverlayIsOff;
    LONG m_trackMode = 0;
    OLE_COLOR m_activeBorder = 0x00FFFFFF;
    OLE_COLOR m_inactiveBorder = 0;
    OLE_COLOR m_infoBack = 0;
    OLE_COLOR m_infoFore = 0x00FFFFFF;
    OLE_COLOR m_textBack = 0;
    OLE_COLOR m_fill = 0;
    OLE_COLOR m_fore = 0x00FFFFFF;
    OLE_COLOR m_borderColour = 0;
    OLE_COLOR m_back = 0;
};
const vt::DispatchTable<CCameo> CCameo::kDispatchTable{{}, {}, u"Tnx.Cameo"};

// Runs a member of the control on the owner thread. The weak pointer lets the shared state go
// while work is queued, and relayMutex is held for the whole call, so the control cannot finish
// its release on another thread in the middle of it.
void Shared::Post(void (CCameo::*member)())
{
    PostToOwnerThread(owner, [weak = self, member] {
        if (auto s = weak.lock()) {
            std::lock_guard relay(s->relayMutex);
            if (s->control)
                (s->control->*member)();
        }
    });
}

void Shared::OnMediaInformation(IBuffer* payload, DATE time)
{
    const BYTE* data = nullptr;
    ULONG size = 0;
    MediaItemInfoValues values;
    // A payload that is missing or cannot be read is passed over, and the information kept before
    // stays in force.
    if (!payload || FAILED(payload->get_Size(&size)) || FAILED(payload->GetData(&data)) ||
        FAILED(Items::LoadMediaItemInfo(data, size, &values)))
        return;
    Keep(infos, time, std::move(values), infoPosted, &CCameo::InformationArrived);
}

void Shared::OnMetadata(IBuffer* payload, DATE time)
{
    const BYTE* data = nullptr;
    ULONG size = 0;
    if (!payload || FAILED(payload->get_Size(&size)) || FAILED(payload->GetData(&data)))
        return;
    std::vector<QRect> objects = Vca::ObjectsOfMetadata(data, size);
    // A list without objects is kept too: as the latest entry it replaces the boxes before it, so
    // outlines vanish when the objects have gone.
    Keep(metadata, time, std::move(objects), metadataPosted, &CCameo::MetadataArrived);
}

// Waits for a new picture or a changed layout, scales the newest picture without holding the lock
// and leaves the result for TakePicture. It is the only user of its Scaler, which lasts from
// picture to picture.
void CCameo::ScaleLoop(Shared& s)
{
    Scaler scaler;
    std::unique_lock lock(s.mutex);
    for (;;) {
        // The condition is tested before sleeping and after every waking, so a signal sent while
        // the loop was busy scaling is not lost.
        s.wake.wait(lock, [&] { return s.stop || s.pending || s.relayout; });
        if (s.stop)
            return;
        if (s.pending) {
            FreeFrame(s.last);
            s.last = std::exchange(s.pending, nullptr);
            s.lastTime = s.pendingTime;
        }
        s.relayout = false;
        // The window or the view changed before any picture came; the loop goes back to waiting.
        if (!s.last)
            continue;
        // A reference of its own, because DetachStream may free the last picture while this thread
        // works unlocked.
        AVFrame* work = av_frame_clone(s.last);
        const DATE time = s.lastTime;
        const ViewSettings view = s.view;
        const QSize client = s.client;
        const std::uint64_t generation = s.generation;
        // Scaling is the slow part; with the lock held, the engine thread would have to wait for
        // it to hand over a picture.
        lock.unlock();
        int ax = 1, ay = 1;
        Scaler::Alignment(work, &ax, &ay);
        const Placement placement = Place(Scaler::FrameSize(work), client, view, ax, ay);
        QImage image = scaler.Scale(work, placement.crop, placement.dest.size());
        Adjust(image, view.image);
        lock.lock();
        // The stream was let go during the scaling. Its picture must not turn up after the control
        // has been cleared.
        if (generation != s.generation) {
            FreeFrame(work);
            continue;
        }
        // A result the UI thread has not taken is replaced by the newer one, and the wake already
        // posted will find that one. The working reference passes to ready and is freed from
        // there.
        FreeFrame(s.ready.frame);
        s.ready = Shared::Ready{std::move(image), placement, work, time};
        if (!s.readyPosted) {
            s.readyPosted = true;
            s.Post(&CCameo::TakePicture);
        }
    }
}

// ---- The view and its zoom control --------------------------------------------------------------

class CZoomControl : public CComObjectRootEx<CComMultiThreadModel>,
                     public vt::DispatchImpl<CZoomControl, IZoomControl> {
public:
    using ComInterfaces = vt::InterfaceMap<IZoomControl, vt::Via<IDispatch, IZoomControl>>;
    static const vt::DispatchTable<CZoomControl> kDispatchTable;
    HRESULT SetZoom(double cx, double cy, double factor) override { return cameo->SetZoom(cx, cy, factor); }
    // Keeps the control alive for as long as a caller holds this object; the plain pointer below
    // leads to the same control and relies on it.
    CComPtr<ICameo> hold;
    CCameo* cameo = nullptr;
};
const vt::DispMember<CZoomControl> kZoomMembers[] = {
    {IZoomControl::Dispid::SetZoom, u"SetZoom", DISPATCH_METHOD, vt::DispFn<&IZoomControl::SetZoom>},
};
const vt::DispatchTable<CZoomControl> CZoomControl::kDispatchTable{kZoomMembers, {}, u"Tnx.ZoomControl"};

class CImageSettings : public CComObjectRootEx<CComMultiThreadModel>,
                       public vt::DispatchImpl<CImageSettings, IImageSettings> {
public:
    using ComInterfaces = vt::InterfaceMap<IImageSettings, vt::Via<IDispatch, IImageSettings>>;
    static const vt::DispatchTable<CImageSettings> kDispatchTable;
    HRESULT SetBrightness(double v1, double v2, double v3) override
    {
        return cameo->SetImageTriple(&ImageAdjustments::brightness, v1, v2, v3, -1, 1);
    }
    HRESULT SetContrast(double v1, double v2, double v3) override
    {
        return cameo->SetImageTriple(&ImageAdjustments::contrast, v1, v2, v3, -1, 1);
    }
    HRESULT SetGamma(double v1, double v2, double v3) override
    {
        // Gamma has limits of its own, 0.1 to 10, which keep it above zero; brightness and
        // contrast run from -1 to 1.
        return cameo->SetImageTriple(&ImageAdjustments::gamma, v1, v2, v3, 0.1, 10);
    }
    HRESULT SetSharpness(double value) override { return cameo->SetImageSharpness(value); }
    CComPtr<ICameo> hold;
    CCameo* cameo = nullptr;
};
const vt::DispMember<CImageSettings> kImageSettingsMembers[] = {
    {IImageSettings::Dispid::SetBrightness, u"SetBrightness", DISPATCH_METHOD,
     vt::DispFn<&IImageSettings::SetBrightness>},
    {IImageSettings::Dispid::SetContrast, u"SetContrast", DISPATCH_METHOD, vt::DispFn<&IImageSettings::SetContrast>},
    {IImageSettings::Dispid::SetGamma, u"SetGamma", DISPATCH_METHOD, vt::DispFn<&IImageSettings::SetGamma>},
    {IImageSettings::Dispid::SetSharpness, u"SetSharpness", DISPATCH_METHOD, vt::DispFn<&IImageSettings::SetSharpness>},
};
const vt::DispatchTable<CImageSettings> CImageSettings::kDispatchTable{kImageSettingsMembers, {}, u"Tnx.ImageSettings"};

HRESULT CCameo::get_ImageSettings(IImageSettings** pp)
{
    if (!pp)
        return E_POINTER;
    return MakeObject<CImageSettings>(pp, [&](CImageSettings& o) {
        // The settings object takes a reference to the control, so it may be used after the caller
        // has let the control go.
        o.hold = static_cast<ICameo*>(this);
        o.cameo = this;
    });
}

class CView : public CComObjectRootEx<CComMultiThreadModel>, public vt::DispatchImpl<CView, ICameoView> {
public:
    using ComInterfaces = vt::InterfaceMap<ICameoView, vt::Via<IDispatch, ICameoView>>;
    static const vt::DispatchTable<CView> kDispatchTable;
    // The live camera's controller, when its stream tells one; no stream has a fisheye to dewarp.
    HRESULT get_CameraController(ICameraController** pp) override
    {
        // The controller comes with a reference already added for the caller. Without one the
        // answer is S_OK and null, so the caller has to test the pointer.
        return pp ? (*pp = cameo->Controller(), S_OK) : E_POINTER;
    }
    HRESULT get_DewarpControl(IDewarpControl** pp) override { return pp ? (*pp = nullptr, S_OK) : E_POINTER; }
    HRESULT get_ZoomControl(IZoomControl** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // No stream means no zoom control, which is not an error: the answer is S_OK with null.
        if (!cameo->HasStream())
            return S_OK;
        return MakeObject<CZoomControl>(pp, [&](CZoomControl& z) {
            // The zoom control gets its own reference to the control and does not depend on the
            // view living on.
            z.hold = hold;
            z.cameo = cameo;
        });
    }
    CComPtr<ICameo> hold;
    CCameo* cameo = nullptr;
};
const vt::DispatchTable<CView> CView::kDispatchTable{{}, {}, u"Tnx.CameoView"};

HRESULT CCameo::get_View(IUnknown** pp)
{
    CComPtr<ICameoView> view;
    HRESULT hr = MakeObject<CView>(&view.p, [&](CView& v) {
        v.hold = static_cast<ICameo*>(this);
        v.cameo = this;
    });
    if (FAILED(hr))
        return pp ? (*pp = nullptr, hr) : E_POINTER;
    if (!pp)
        return E_POINTER;
    // Adds the caller's reference; the one held by the local pointer goes on return.
    return view->QueryInterface(pp);
}

// Being a global object, it registers the class during program start, under its class id and both
// names.
const vt::ClassRegistration g_cameoClass(CLSID_Cameo, [](REFIID riid, void** ppv) { return CreateCameo(riid, ppv); },
                                         {QStringLiteral("Tnx.Cameo.1"), QStringLiteral("Tnx.Cameo")});

} // namespace

// Call it on the UI thread: the thread that creates the control becomes its owner, and all
// pictures and events are delivered there.
HRESULT CreateCameo(REFIID riid, void** ppv)
{
    return vt::CreateComInstance<CCameo>(nullptr, riid, ppv);
}

} // namespace TNX::Video
