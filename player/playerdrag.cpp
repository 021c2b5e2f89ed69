// Camera drag and drop on the player window: the drag a press on a tile's drag area starts, and
// the drops of tiles, tree items and other players. The block travels as Qt drag and drop under
// our own MIME type; a block is used only when it is well formed and written by this process.
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "model/userview.h"
#include "platform/ui/winuser.h"
#include "player/cameodrag.h"
#include "player/playerstrings.h"
#include "player/playerwnd.h"
#include "ui/toolkit/msgbox.h"

namespace {

// The function's own static is made on the first call and shared by every player in the process.
// While it is empty, StartCameraDrag runs the real Qt drag.
CTNXPlayerWnd::CameraDragRunner& Runner()
{
    static CTNXPlayerWnd::CameraDragRunner runner;
    return runner;
}

// Takes Qt's drag events on the player's widget and hands them to the player's drop target.
class PlayerDropFilter final : public QObject {
public:
    explicit PlayerDropFilter(CTNXPlayerWnd& player) : m_player(player) {}

    // Returning true keeps the event from the widget, while false lets everything that is not drag
    // and drop through untouched. An entering drag gives the player its block, each move asks
    // again for the point under the cursor, and a drop or a leave ends with the block let go.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        case QEvent::DragLeave:
            m_player.DragLeave();
            return true;
        default:
            return false;
        }
        // Qt's enter and move events both derive from QDropEvent, so one cast fits the three types
        // that get here. The leave event does not derive from it and has been answered above.
        auto* e = static_cast<QDropEvent*>(event);
        const QPoint p = e->position().toPoint();
        const CPoint point(p.x(), p.y());
        DWORD effect = kDropEffectNone;
        if (event->type() == QEvent::DragEnter) {
            const QString format = QString::fromLatin1(kCameoDragMimeType);
            if (!e->mimeData()->hasFormat(format)) {
                e->ignore();
                return true;
            }
            // Whether entering is taken depends on the block being held, not on this effect, which
            // may well be none at the edge where the cursor comes in.
            effect = m_player.DragEnter(e->mimeData()->data(format), point);
            if (!m_player.HasDropData()) {
                e->ignore();
                return true;
            }
            // Entering is taken while the block is held, so that the moves over the tiles follow.
            e->accept();
        } else if (event->type() == QEvent::DragMove) {
            effect = m_player.DragOver(point);
        } else {
            // Worked out before Drop, because Drop takes the block out of the player and DragOver
            // would then answer none.
            const bool held = m_player.HasDropData() && m_player.DragOver(point) != kDropEffectNone;
            m_player.Drop(point);
            if (held) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        // A move without the copy effect is refused for that point only; the block stays held, so
        // a later move over another tile can still be accepted.
        if (effect & kDropEffectCopy) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else if (event->type() == QEvent::DragMove) {
            e->ignore();
        }
        return true;
    }

private:
    CTNXPlayerWnd& m_player;
};

// The three kinds are handled alike by DragOver and DropItems; StartCameraDrag itself writes just
// the first of them.
bool IsCameraKind(std::int32_t kind)
{
    return kind == kDragCamera || kind == kDragCamera5 || kind == kDragCamera8;
}

} // namespace

// The runner stands in for drag.exec in the drags of all players; setting an empty one brings the
// real drag back.
void CTNXPlayerWnd::SetCameraDragRunner(CameraDragRunner runner)
{
    Runner() = std::move(runner);
}

// The filter may stay installed for the sake of the drag source flag alone, so DragOver and Drop
// test m_bDropTarget themselves.
void CTNXPlayerWnd::SetDropTargetEnabled(bool on)
{
    m_bDropTarget = on;
    RegisterDropTarget();
}

void CTNXPlayerWnd::SetDragSourceEnabled(bool on)
{
    m_bDragSource = on;
    RegisterDropTarget();
}

// Brings the event filter in line with the two flags and can be called again at will, since the
// filter is installed once and removed once. Without a window it does nothing, and the flags wait
// for the next call. With the source flag on and the target flag off the filter is there, but
// DragOver answers none for every point.
void CTNXPlayerWnd::RegisterDropTarget()
{
    QWidget* widget = GetSafeHwnd() ? vt::ui::WidgetOf(m_hWnd) : nullptr;
    if (!widget)
        return;
    const bool on = m_bDropTarget || m_bDragSource;
    if (on && !m_pDropFilter) {
        m_pDropFilter = std::make_unique<PlayerDropFilter>(*this);
        widget->installEventFilter(m_pDropFilter.get());
    } else if (!on && m_pDropFilter) {
        // The filter leaves the widget before it is destroyed. No leave event can reach the player
        // after that, so a block still held is let go here.
        widget->removeEventFilter(m_pDropFilter.get());
        m_pDropFilter.reset();
        DragLeave();
    }
    widget->setAcceptDrops(on);
}

// Needs m_nPressedTile set by the press. It packs that tile's camera into one item, runs the drag
// to its end and then forgets the pressed tile.
void CTNXPlayerWnd::StartCameraDrag()
{
    QWidget* widget = vt::ui::WidgetOf(m_hWnd);
    if (!widget)
        return;
    CCameoDragData data;
    const CameraId camera = GetCamID(m_nPressedTile);
    if (camera.IsValid()) {
        const QString device = camera.DeviceText();
        const auto number = static_cast<std::int32_t>(camera.GetNumber());
        switch (camera.GetType()) {
        case CameraId::typeVideo:
            data.AddItem(device, number, camera.GetStream(), kDragCamera);
            break;
        case CameraId::typeDevice:
            data.AddItem(device, 0, 0, kDragDevice);
            break;
        case CameraId::typeTrack:
            data.AddItem(device, number, 0, kDragTrack);
            break;
        case CameraId::typeSource:
            data.AddItem(device, number, 0, kDragSource);
            break;
        default:
            break;
        }
    }
    // Not deleted here: setMimeData hands the object over to the drag.
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kCameoDragMimeType), data.GetData());
    QDrag drag(widget);
    drag.setMimeData(mime);
    // A drop on this same player arrives while the drag is still running. Drop then reads this
    // flag and m_nPressedTile to tell a swap from a foreign drop, so both are reset only after the
    // drag has returned.
    m_bDragging = true;
    if (Runner())
        Runner()(drag);
    else
        drag.exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    m_bDragging = false;
    m_nPressedTile = 0;
}

// Lets go of any earlier block first, so a block that cannot be read leaves nothing held. A
// readable one is kept even if this point takes no drop.
DWORD CTNXPlayerWnd::DragEnter(const QByteArray& block, CPoint point)
{
    DragLeave();
    auto data = CCameoDragData::SetData(block, CurrentDragProcessId());
    if (!data)
        return kDropEffectNone;
    m_pDropData = std::make_unique<CCameoDragData>(std::move(*data));
    return DragOver(point);
}

// Changes nothing, so it can be asked for every move. Items are read in order: a device, source,
// sequence, playback or track item settles the answer at once, while camera items only set a
// provisional one. On a player of kind 0, a visible camera followed by a hidden one gives none; if
// the second camera's device is unknown instead, the first answer stands and the result is copy.
DWORD CTNXPlayerWnd::DragOver(CPoint point)
{
    if (!m_pDropData || !m_bDropTarget || !HitTest(point))
        return kDropEffectNone;
    bool accepted = false;
    for (const CameoDragItem& item : m_pDropData->Items()) {
        switch (item.kind) {
        case kDragStoredView:
            if (m_playback.GetAVSourceMode() != 1)
                return kDropEffectCopy;
            continue;
        case kDragDevice:
        case kDragSource:
        case kDragSequence:
            return kDropEffectCopy;
        case kDragPlayback:
        case kDragTrack:
            return m_nKind == 1 ? kDropEffectCopy : kDropEffectNone;
        default:
            break;
        }
        if (!IsCameraKind(item.kind))
            continue;
        const CameraId camera(item.text3, static_cast<ULONG>(item.a), CameraId::typeVideo, 0);
        if (m_nKind == 0 || m_nKind == 3) {
            // The device's answer for the camera may also take back an earlier acceptance.
            if (m_env->IsDeviceKnown(item.text3))
                accepted = !m_env->IsCameraHidden(camera);
        } else {
            // No media database and a database without recordings for the camera both count as not
            // accepted.
            const auto tracks = m_env->GetRecordedTracks(camera);
            accepted = tracks && !tracks->empty();
        }
    }
    return accepted ? kDropEffectCopy : kDropEffectNone;
}

void CTNXPlayerWnd::DragLeave()
{
    m_pDropData.reset();
}

void CTNXPlayerWnd::Drop(CPoint point)
{
    if (!m_pDropData)
        return;
    // Moved to a local, so the player holds no block from here on and each return below frees it.
    const std::unique_ptr<CCameoDragData> data = std::move(m_pDropData);
    // Whatever is dropped takes over from the sequence running on the player.
    if (m_pSequencer)
        m_pSequencer->StopSequence();
    const int target = HitTest(point);
    if (!target || !m_bDropTarget)
        return;
    // The changes are gathered first and applied together. If tile 2 shows A and tile 5 shows B,
    // dragging 2 onto 5 gives cameras {2: B, 5: A}; both zooms are read before either tile
    // changes, or one would be lost.
    std::map<int, CameraId> cameras;
    std::map<int, CameoZoom> zooms;
    if (m_bDragging) {
        // A drag of this player's own: the pressed tile and the target swap cameras and zooms
        // (onto an empty tile it is a move).
        const int source = m_nPressedTile;
        ISDKCameo* from = GetCameo(source);
        ISDKCameo* to = GetCameo(target);
        // A tile dropped on itself leaves both maps empty, so it is merely activated.
        if (source != target && from && to && GetCamID(source).IsValid()) {
            cameras[source] = GetCamID(target);
            cameras[target] = GetCamID(source);
            zooms[source] = to->GetDigitalZoom();
            zooms[target] = from->GetDigitalZoom();
        }
    } else {
        DropItems(*data, target, cameras);
    }
    AssignCameras(cameras);
    for (const auto& [tile, zoom] : zooms)
        if (ISDKCameo* cameo = GetCameo(tile))
            cameo->SetDigitalZoom(zoom);
    ActivateCameo(target);
}

// Fills cameras for Drop to assign; stored views and sequences take effect right here, before that
// assignment. False means an item was refused and the rest were not looked at.
bool CTNXPlayerWnd::DropItems(const CCameoDragData& data, int target, std::map<int, CameraId>& cameras)
{
    // An unknown device or a camera of another site ends the items; those before it are kept.
    auto refuse = [&] {
        m_env->ShowMessage(IDS_ONE_SITE_ONLY, IDS_PLAYER_CAPTION, MB_ICONASTERISK);
        return false;
    };
    int tile = target;
    for (const CameoDragItem& item : data.Items()) {
        // Each item uses up a tile, even one that assigns no camera. Dropping a camera, a stored
        // view and another camera on tile 3 puts the cameras on tiles 3 and 5.
        const int at = tile++;
        const auto number = static_cast<ULONG>(item.a);
        switch (item.kind) {
        case kDragStoredView:
            // Recorded playback shows no stored views (nor offers to take one).
            if (m_playback.GetAVSourceMode() != 1)
                DropStoredView(item.text1);
            continue;
        case kDragSequence:
            // Live video only: the player's sequencer runs the stored sequence from its start.
            if (m_playback.GetAVSourceMode() == 0 && m_pSequencer) {
                m_pSequencer->ClearSequenceList();
                m_pSequencer->LoadSequence(item.text1);
                m_pSequencer->StopSequence();
                m_pSequencer->StartSequence();
            }
            continue;
        case kDragDevice:
            cameras[at] = CameraId(item.text3, 0, CameraId::typeDevice, 0);
            continue;
        case kDragTrack:
            cameras[at] = CameraId(item.text3, number, CameraId::typeTrack, 0);
            continue;
        case kDragSource: {
            const CameraId camera(item.text3, number, CameraId::typeSource, m_env->GetCameraStream(item.text3, number));
            // The site is compared for the tile dropped on, not for the tile this item would go
            // to.
            if (!m_env->IsDeviceKnown(item.text3) || ShowsOtherSite(camera, target))
                return refuse();
            cameras[at] = camera;
            continue;
        }
        default:
            break;
        }
        if (!IsCameraKind(item.kind))
            continue;
        if (m_nKind == 0 || m_nKind == 3) {
            const CameraId camera(item.text3, number, CameraId::typeVideo, m_env->GetCameraStream(item.text3, number));
            if (!m_env->IsDeviceKnown(item.text3) || ShowsOtherSite(camera, target))
                return refuse();
            cameras[at] = camera;
            continue;
        }
        // Other players show the camera's first recorded track.
        const auto tracks = m_env->GetRecordedTracks(CameraId(item.text3, number, CameraId::typeVideo, 0));
        // A camera without a media database is passed over silently, and the items after it still
        // get their turn.
        if (!tracks)
            continue;
        if (ShowsOtherSite(CameraId(item.text3, number, CameraId::typeVideo, 0), target))
            return refuse();
        // With recorded tracks 7 and 9 the tile gets source 7, along with the stream the
        // environment gives for that number. An empty list assigns nothing.
        if (!tracks->empty())
            cameras[at] = CameraId(item.text3, tracks->front(), CameraId::typeSource,
                                   m_env->GetCameraStream(item.text3, tracks->front()));
    }
    return true;
}

// An unknown name, or a stored view without a layout, changes nothing and tells no observer.
void CTNXPlayerWnd::DropStoredView(const QString& name)
{
    IView* stored = m_env->FindStoredView(name);
    ISDKView* view = stored ? stored->GetLayout() : nullptr;
    if (!view)
        return;
    SetView(view, true);
    // Sent after SetView, so observers hear of the stored view once the player has been given it.
    Fire([&](ISDKPlayerEvents* o) { o->SystemViewAssigned(this, stored); });
}
