/*
 * Steps a player or a monitor wall's video output through a list of views, one step per dwell
 * period. Adding cameras, views or a stored sequence fills the list; Run then starts the timer and
 * shows the first step at once, and timer ticks show the later ones through AdvanceSequence. The
 * list and one running index are the shared state. With a single entry the player's sequencer
 * walks that view's cameras, and with more it walks the entries, so the index means a tile in one
 * case and a list position in the other. The monitor wall's sequencer shows whole entries in both
 * cases.
 */
#include "player/sequencer.h"

#include <climits>

#include "model/device.h"
#include "model/system.h"
#include "model/userprofile.h"
#include "model/usersequence.h"
#include "model/usersetup.h"
#include "model/userview.h"
#include "platform/text/format.h"
#include "player/playerwnd.h"
#include "view/tnxview.h"

namespace {

constexpr int kDefaultDwell = 5;
constexpr int kTitleMs = 1000;
constexpr int kOneTile = 1;

// The current profile's dwell time; the default without a user. A profile holds 5 to 60 s once
// loaded, but a value set since is taken as it is: only one that would make no period (or
// overflow one) falls back to the default.
int ReadDwellTime()
{
    IUserSetup* setup = GetUserSetup();
    IUserProfile* profile = setup ? setup->GetCurrentProfile() : nullptr;
    const int seconds = profile ? profile->GetSequenceDwellTime() : kDefaultDwell;
    // The upper bound keeps the later multiplication by 1000 within int: 32767 s gives 32,767,000
    // ms. A stored 0 gives 5 s.
    return seconds >= 1 && seconds <= SHRT_MAX ? seconds : kDefaultDwell;
}

// Stored sequences are found by the name the user gives them (what a dragged sequence
// carries); the profile's own lookup takes their section.
ISequence* FindSequenceByName(IUserProfile& profile, const QString& name)
{
    // With duplicate names the first in profile order wins.
    for (int i = 0, n = profile.GetSequenceCount(); i < n; ++i)
        if (ISequence* sequence = profile.GetSequence(i); sequence && sequence->GetName() == name)
            return sequence;
    return nullptr;
}

// Null for an empty key, without a system, or for a device the model does not know.
IDevice* FindDevice(const QString& key)
{
    ISystem* system = GetSystemSetup();
    return system && !key.isEmpty() ? system->FindDevice(key) : nullptr;
}

// The configured name of the camera's input, else "<device name>/<number>"; empty when the
// model does not know the device.
QString CameraName(const CameraId& camera)
{
    IDevice* device = FindDevice(camera.DeviceText());
    if (!device)
        return {};
    QString name;
    // Without a configured name the model answers with the device text.
    GetSystemSetup()->GetStoredCameraName(camera, name);
    // A device named Lobby with camera number 3 gives Lobby/3.
    if (name == camera.DeviceText())
        name = vt::FormatW(u"%s/%d", device->GetName(), static_cast<int>(camera.GetNumber()));
    return name;
}

void TitleCamera(CTNXPlayerWnd& player, const CameraId& camera)
{
    // A camera of an unknown device has no name here and leaves the title as it is.
    const QString name = CameraName(camera);
    if (!name.isEmpty())
        player.SetTitleText(name, kTitleMs);
}

// Counts tiles 1 to lastTile inclusive. Stopping at a given tile yields the rank of that tile's
// camera among the filled ones.
int CountValidCameras(const ISDKView& view, int lastTile)
{
    int count = 0;
    for (int tile = 1; tile <= lastTile; ++tile)
        if (view.GetCamera(tile).IsValid())
            ++count;
    return count;
}

int CountLiveCameras(const ISDKView& view)
{
    int count = 0;
    for (int tile = 1, n = view.GetCameoCount(); tile <= n; ++tile)
        if (view.GetCamera(tile).GetType() == CameraId::typeVideo)
            ++count;
    return count;
}

} // namespace

// ---- what both share

template <class I, class E, class T> void CSequencerBase<I, E, T>::COnTimer::Notify(void*)
{
    if (m_pOwner->m_bRunning)
        m_pOwner->AdvanceSequence();
}

template <class I, class E, class T> CSequencerBase<I, E, T>::~CSequencerBase()
{
    // Nothing may tick into a sequencer on its way out.
    m_timer.Stop();
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::StopSequence()
{
    // Cleared first, so a tick that still arrives does nothing. The list and index stay; the next
    // Run starts again from 0.
    m_bRunning = false;
    m_timer.Stop();
    OnStopped();
    Fire_SequenceModeChange(false);
}

template <class I, class E, class T>
void CSequencerBase<I, E, T>::AddViewToSequenceList(ISDKView* view, IUnknown* object)
{
    // A view of another class is ignored, and observers hear nothing.
    auto* source = dynamic_cast<CTNXView*>(view);
    if (!source)
        return;
    // The list holds its own view filled from the source, so the caller keeps ownership of the one
    // passed in.
    auto entry = std::make_shared<CTNXView>(source->GetLayout());
    entry->CopyFrom(source);
    entry->SetObject(object);
    m_list.push_back(std::move(entry));
    Fire_SequenceListChanged();
}

template <class I, class E, class T>
void CSequencerBase<I, E, T>::AddCameraToSequenceList(const CameraId& camera, IUnknown* object)
{
    auto entry = std::make_shared<CTNXView>(kOneTile);
    entry->SetCamera(1, camera);
    entry->SetObject(object);
    m_list.push_back(std::move(entry));
    Fire_SequenceListChanged();
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::ClearSequenceList()
{
    m_list.clear();
    // Clearing does not stop a running sequence: ticks go on without effect until entries are
    // added, and then begin at the first.
    m_nIndex = 0;
    Fire_SequenceListChanged();
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::Fire_SequenceModeChange(bool running)
{
    Fire([&](E* o) { o->SequenceModeChange(m_pTarget, running); });
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::Fire_SequenceAdvanced(ISDKView* view, int position)
{
    Fire([&](E* o) { o->SequenceAdvanced(m_pTarget, view, position); });
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::Fire_SequenceListChanged()
{
    const int count = GetListCount();
    Fire([&](E* o) { o->SequenceListChanged(count); });
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::Run()
{
    // Read at each start, so a changed dwell time takes effect only when the sequence is next
    // started.
    m_nDwell = ReadDwellTime();
    m_timer.Start(m_nDwell * 1000, &m_onTimer);
    m_nIndex = 0;
    // Must be set before the first step, because AdvanceSequence refuses to work while the flag is
    // false.
    m_bRunning = true;
    AdvanceSequence();
    // Passes the flag, not a constant: an observer may stop the sequence during the first step,
    // and this later event must then still say false.
    Fire_SequenceModeChange(m_bRunning);
}

template <class I, class E, class T> void CSequencerBase<I, E, T>::AppendSequence(const ISequence& sequence)
{
    // Appends to what the list already holds. Steps that cannot be resolved are skipped, and each
    // one added notifies the observers separately.
    for (int i = 0, n = sequence.GetItemCount(); i < n; ++i) {
        const SequenceItem* item = sequence.GetItem(i);
        if (!item)
            continue;
        if (item->kind == kSequenceVideoInput) {
            IDevice* device = FindDevice(item->target);
            // Input 5 of a device that now has 4 inputs is left out.
            if (device && device->GetVideoInputCount() >= item->number)
                AddCameraToSequenceList(CameraId(item->target, static_cast<ULONG>(item->number), CameraId::typeVideo,
                                                 device->GetPreferredStream(item->number)),
                                        nullptr);
        } else if (item->kind == kSequenceView) {
            // A view step names the stored view by its section, as the profile keeps it.
            IUserProfile* profile = GetUserProfile();
            IView* stored = profile ? profile->FindView(item->target) : nullptr;
            if (ISDKView* view = stored ? stored->GetLayout() : nullptr)
                AddViewToSequenceList(view, nullptr);
        }
    }
}

// The template's members are defined in this source file, so both instantiations are made here for
// other sources to link against.
template class CSequencerBase<ISDKSequencer, ISDKSequencerEvents, ISDKPlayer>;
template class CSequencerBase<ISDKMonitorWallSequencer, ISDKMonitorWallSequencerEvents, ISDKVideoOutput>;

// ---- the player's sequencer

CTNXSequencer::~CTNXSequencer()
{
    // Ticks end before the list is cleared, since clearing calls observers, who are told a count
    // of 0.
    GetTimer().Stop();
    ClearSequenceList();
}

CTNXPlayerWnd* CTNXSequencer::Player() const
{
    // Null without a target or with another class of player; steps then move the index but show
    // nothing.
    return dynamic_cast<CTNXPlayerWnd*>(m_pTarget);
}

void CTNXSequencer::StartSequence()
{
    // An empty list does not prevent the start; steps begin to show once entries arrive.
    if (!m_pTarget || m_bRunning)
        return;
    // The sequence titles its steps itself.
    if (CTNXPlayerWnd* player = Player())
        player->SetShowViewTitle(false);
    Run();
}

void CTNXSequencer::OnStopped()
{
    if (CTNXPlayerWnd* player = Player())
        player->SetShowViewTitle(true);
}

void CTNXSequencer::LoadSequence(const QString& name)
{
    IUserProfile* profile = GetUserProfile();
    if (!profile)
        return;
    if (ISequence* sequence = FindSequenceByName(*profile, name))
        AppendSequence(*sequence);
}

int CTNXSequencer::GetListCount() const
{
    // A single view with 3 cameras in 4 tiles counts as 3 steps, while two such views count as 2.
    if (m_list.size() == 1)
        return CountValidCameras(*m_list.front(), m_list.front()->GetCameoCount());
    return static_cast<int>(m_list.size());
}

bool CTNXSequencer::IsSequenceAvailable() const
{
    // One view with one camera has nothing to alternate with.
    return m_list.size() >= 2 || (m_list.size() == 1 && GetListCount() >= 2);
}

bool CTNXSequencer::AdvanceSequence()
{
    if (!m_bRunning || m_list.empty())
        return false;
    return m_list.size() == 1 ? StepCamera() : StepView();
}

bool CTNXSequencer::StepView()
{
    // A list that grew out of camera stepping may hold a tile's position.
    if (m_nIndex >= static_cast<int>(m_list.size()))
        m_nIndex = 0;
    // The shared pointer keeps the view alive if an observer clears the list during the step.
    const Entry view = m_list[static_cast<std::size_t>(m_nIndex)];
    // Moved before anything is shown: the player's observers and ours may change the list.
    m_nIndex = Next(m_nIndex, static_cast<int>(m_list.size()));
    CTNXPlayerWnd* player = Player();
    if (!player || !view)
        return true;
    player->SetView(view.get(), true);
    // A view's own name goes before its camera's, which is used only for a single undecorated
    // tile.
    if (!view->GetName().isEmpty())
        player->SetTitleText(view->GetName(), kTitleMs);
    else if (view->GetCameoCount() == 1 && player->GetCameoDecoration() == 0)
        TitleCamera(*player, view->GetCamera(1));
    // Position -1 marks a step that shows a whole view, not one of its cameras.
    Fire_SequenceAdvanced(view.get(), -1);
    return true;
}

bool CTNXSequencer::StepCamera()
{
    const Entry view = m_list.front();
    const int count = view->GetCameoCount();
    if (m_nIndex >= count) {
        m_nIndex = Next(m_nIndex, count);
        return false;
    }
    CameraId camera = view->GetCamera(m_nIndex + 1);
    // Passes over empty tiles. With cameras in tiles 1 and 4 and the index at 1, tiles 2 and 3 are
    // skipped and tile 4 is shown. Coming back to the starting tile ends the search, so a view
    // without cameras cannot loop forever.
    for (const int start = m_nIndex; !camera.IsValid();) {
        m_nIndex = Next(m_nIndex, count);
        if (m_nIndex == start)
            break;
        camera = view->GetCamera(m_nIndex + 1);
    }
    // Kept because the index moves on before the player and observers are called, while the rank
    // below needs the tile being shown.
    const int shown = m_nIndex;
    m_nIndex = Next(m_nIndex, count);
    if (!camera.IsValid())
        return false;
    // The shown camera's rank among the view's cameras; told only while the view holds as many
    // live cameras.
    const int position = CountValidCameras(*view, shown + 1);
    // With cameras in tiles 1 and 4, tile 4 has rank 2. If only one of the two is live, 1 is less
    // than 2 and observers are not told.
    const bool told = CountLiveCameras(*view) >= position;
    if (CTNXPlayerWnd* player = Player()) {
        // This one-tile view lives only in this block; observers receive the listed view with the
        // rank instead.
        CTNXView single(kOneTile);
        single.SetCamera(1, camera);
        single.SetObject(nullptr);
        player->SetView(&single, true);
        if (player->GetCameoDecoration() == 0)
            TitleCamera(*player, camera);
    }
    if (told)
        Fire_SequenceAdvanced(view.get(), position);
    return true;
}

// ---- the monitor wall's sequencer

void CTNXMonitorWallSequencer::StartSequence()
{
    // Unlike the player's sequencer, this one refuses to start on an empty list.
    if (m_bRunning || m_list.empty())
        return;
    Run();
}

void CTNXMonitorWallSequencer::LoadSequence(ISequence* sequence)
{
    if (sequence)
        AppendSequence(*sequence);
}

bool CTNXMonitorWallSequencer::AdvanceSequence()
{
    if (!m_bRunning || m_list.empty())
        return false;
    if (m_nIndex >= static_cast<int>(m_list.size()))
        m_nIndex = 0;
    // A single entry is sent to the output again at each tick.
    const Entry view = m_list[static_cast<std::size_t>(m_nIndex)];
    m_nIndex = Next(m_nIndex, static_cast<int>(m_list.size()));
    // Without a target the index still moves on, but no event is sent.
    if (m_pTarget && view) {
        m_pTarget->SetView(view.get(), true);
        Fire_SequenceAdvanced(view.get(), -1);
    }
    return true;
}
