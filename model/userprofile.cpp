/*
 * Holds one user's settings in memory: preferences, window states, views, sequences, folders,
 * camera image settings and preferred streams. The constructor reads them all from the attribute
 * store through Load, and Save writes them back under the same key names, so a key changed in one
 * must change in the other. Lists are stored as a count and numbered entries that name the section
 * of each object. The profile owns these objects and hands out plain pointers, which hold until
 * the object is deleted or replaced. Changes to views, sequences and monitor folders are told to
 * the observers.
 */
#include "model/userprofile.h"

#include <algorithm>
#include <limits>

#include <QDir>
#include <QRegularExpression>

#include "common/appfolders.h"
#include "common/timeutils.h"
#include "model/devicetexts.h"
#include "model/numberedkeys.h"
#include "model/observers.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "platform/text/format.h"

namespace {

constexpr const char16_t* kPreferences = u"Preferences";
constexpr const char16_t* kLive = u"State.Live";
constexpr const char16_t* kPlay = u"State.Play";
constexpr const char16_t* kScreenshotsFolderName = u"Screenshots";
constexpr const char16_t* kArchivesFolderName = u"Archives";

// Joins without a separator, so a caller that wants a dot between the parts brings it in the
// second one.
QString Key(QStringView a, QStringView b)
{
    return a.toString() + b.toString();
}

// A signed decimal number as "%d" reads it: blanks, a sign, at least one digit.
bool ScanInt(QStringView text, qsizetype& pos, int& value)
{
    // The scan runs on a copy of the position; on failure both pos and value stay as they were.
    qsizetype i = pos;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype digits = i;
    // isDigit also accepts the digits of other scripts, so the code limit keeps the scan to ASCII.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128)
        ++i;
    if (i == digits)
        return false;
    value = ParseSettingsInt(text.sliced(start, i - start));
    pos = i;
    return true;
}

// Blanks are not skipped here, only before a number in ScanInt: "1, 2" passes, "1 ,2" fails at the
// comma.
bool ScanLiteral(QStringView text, qsizetype& pos, char16_t c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// "%d, %d, %d, %d:%d".
bool ScanAppWindow(QStringView text, AppWindowPlacement& out)
{
    qsizetype pos = 0;
    // Scanned into a local record, so out is either filled whole or left alone. For "0, 0, 800,
    // 600:1" the right edge is 800, the bottom 600 and the show command 1; text after the fifth
    // number is ignored.
    AppWindowPlacement p;
    if (!ScanInt(text, pos, p.left) || !ScanLiteral(text, pos, u',') || !ScanInt(text, pos, p.top) ||
        !ScanLiteral(text, pos, u',') || !ScanInt(text, pos, p.right) || !ScanLiteral(text, pos, u',') ||
        !ScanInt(text, pos, p.bottom) || !ScanLiteral(text, pos, u':') || !ScanInt(text, pos, p.showCommand))
        return false;
    out = p;
    return true;
}

// A value kept in [low, high] when compared as unsigned: negative numbers land at the top.
int ClampUnsigned(int value, unsigned low, unsigned high)
{
    // With limits 5 and 60, a value of 3 gives 5, while -1 turns into the largest unsigned number
    // and gives 60.
    const auto v = static_cast<unsigned>(value);
    if (v < low)
        return static_cast<int>(low);
    if (v > high)
        return static_cast<int>(high);
    return value;
}

// Compares paths exactly, case included, and returns the first match or end(). The container must
// hold no null pointers.
template <class Container> auto FindByPath(Container& items, const QString& path)
{
    return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item->GetPath() == path; });
}

// Moves the entry with the given path behind the one with afterPath, or to the front when
// afterPath is empty. Every check comes before the first change, so a false result leaves the list
// untouched and tells no one. A move to the place the entry already has still notifies and returns
// true.
template <class Container, class Item, class Event>
bool MoveEntry(Container& items, const QString& path, const QString& afterPath, Event notify)
{
    if (path == afterPath)
        return false;
    auto it = FindByPath(items, path);
    if (it == items.end())
        return false;
    if (!afterPath.isEmpty()) {
        // The moving entry is left out of this search because it is about to leave the list and
        // could not serve as the anchor.
        const auto after = std::find_if(items.begin(), items.end(), [&](const auto& item) {
            return item.get() != it->get() && item->GetPath() == afterPath;
        });
        if (after == items.end())
            return false;
    }
    auto moving = std::move(*it);
    items.erase(it);
    auto place = items.begin();
    Item* follows = nullptr;
    if (!afterPath.isEmpty()) {
        // The erase has invalidated earlier iterators and shifted the entries, so the anchor is
        // looked up again. Moving A behind C in A, B, C leaves B, C after the erase, and the
        // insert then gives B, C, A.
        place = FindByPath(items, afterPath);
        follows = place->get();
        ++place;
    }
    Item* moved = moving.get();
    items.insert(place, std::move(moving));
    // The second argument is null when the entry went to the front.
    notify(moved, follows);
    return true;
}

// A folder text the program may write into: an absolute path. Anything else (such as the
// literal the start-up stores as the application's text) is no folder.
bool IsUsableFolder(const QString& text)
{
    return !text.isEmpty() && QDir::isAbsolutePath(text);
}

} // namespace

// The path serves as the object's name too. Load runs in the body, after the location lists and
// the upgrade flag it relies on have been built.
CSystemUserProfile::CSystemUserProfile(IAttributeStore* store, const QString& path, bool upgrade)
    : CSystemObject(store, path, path), m_captureLocations(store, path, QStringLiteral("Capture.Location")),
      m_exportLocations(store, path, QStringLiteral("Export.Location")),
      m_captureMonitorLocations(store, path, QStringLiteral("Capture.MonitorLocation"),
                                QStringLiteral("CaptureMonitorLocations")),
      m_exportMonitorLocations(store, path, QStringLiteral("Export.MonitorLocation"),
                               QStringLiteral("ExportMonitorLocations")),
      m_bUpgrade(upgrade)
{
    Load();
}

CSystemUserProfile::~CSystemUserProfile() = default;

QString CSystemUserProfile::LiveViewPath(const QString& suffix) const
{
    // With an empty suffix this is the bare "/Live" path, which Load uses as the prefix to
    // recognise every live view. A changed pattern would send stored live views to the ordinary
    // list.
    return vt::FormatW(u"%s/Live%s", m_strPath, suffix);
}

QString CSystemUserProfile::MonitorAppViewPath(int number) const
{
    // Load reads the number back from the end of this path, so the digits must stay last and
    // directly behind "MonitorApp".
    return vt::FormatW(u"%s/%s%d", m_strPath, u"MonitorApp", number);
}

void CSystemUserProfile::LoadState(const QString& prefix, WindowState& state)
{
    int level = state.volumeLevel;
    GetValue(Key(prefix, u".Volume.Level"), level);
    // Compared as unsigned, a level of -1 becomes 100 just like one of 150. The decoration below
    // is clamped as signed, so there -1 becomes 0.
    state.volumeLevel = static_cast<unsigned>(level) > 100u ? 100 : level;
    GetValue(Key(prefix, u".Volume.Mute"), state.mute);
    int decoration = state.decoration;
    GetValue(Key(prefix, u".CameoDecoration"), decoration);
    state.decoration = std::clamp(decoration, 0, 2);
    GetValue(Key(prefix, u".MonitorMode"), state.monitorMode);
}

void CSystemUserProfile::SaveState(const QString& prefix, const WindowState& state)
{
    SetValue(Key(prefix, u".Volume.Level"), static_cast<unsigned>(state.volumeLevel));
    SetValue(Key(prefix, u".Volume.Mute"), state.mute ? 1 : 0);
    SetValue(Key(prefix, u".CameoDecoration"), state.decoration);
    SetValue(Key(prefix, u".MonitorMode"), state.monitorMode ? 1 : 0);
}

// The application's first text is preferred when it is an absolute path; without a system, an
// application or such a text, the Screenshots data folder is used.
QString CSystemUserProfile::DefaultCaptureFolder() const
{
    ISystem* system = GetSystemSetup();
    IApplication* application = system ? system->GetApplication() : nullptr;
    if (application && IsUsableFolder(application->GetText1()))
        return application->GetText1();
    return GetDataSubFolder(QString::fromUtf16(kScreenshotsFolderName));
}

// Fills the profile from the store in a fixed order: the counts first, since the numbered lists
// are read by them, and the KPD numbers last, since they follow the finished lists.
void CSystemUserProfile::Load()
{
    int viewCount = 0;
    int sequenceCount = 0;
    int imageCount = 0;
    GetValue(u"ViewCount", viewCount);
    GetValue(u"SequenceCount", sequenceCount);
    GetValue(u"UserVideoInputCount", imageCount);

    struct Flag {
        const char16_t* key;
        bool* value;
    };
    const Flag flags[] = {
        {u".MaximizeOnAlarm", &m_bMaximizeOnAlarm},      {u".Beep.OnContactAlarm", &m_bBeepOnContactAlarm},
        {u".Beep.OnMotionAlarm", &m_bBeepOnMotionAlarm}, {u".Beep.OnVideoLoss", &m_bBeepOnVideoLoss},
        {u".Beep.OnSystemError", &m_bBeepOnSystemError}, {u".ShowDeviceTime", &m_bShowDeviceTime},
    };
    for (const Flag& f : flags)
        GetValue(Key(kPreferences, f.key), *f.value);
    GetValue(Key(kPreferences, u".SequenceDwellTime"), m_nSequenceDwellTime);
    m_nSequenceDwellTime = ClampUnsigned(m_nSequenceDwellTime, 5, 60);
    GetValue(Key(kPreferences, u".InstantPlaybackTime"), m_nInstantPlaybackTime);
    m_nInstantPlaybackTime = ClampUnsigned(m_nInstantPlaybackTime, 15, 120);
    LoadState(QString::fromUtf16(kLive), m_live);
    LoadState(QString::fromUtf16(kPlay), m_play);
    QString window;
    AppWindowPlacement placement;
    // A placement is taken only if it reads completely and has a positive width and height.
    // Otherwise the one m_appWindow already holds stays.
    if (GetValue(u"State.AppWindow", window) && ScanAppWindow(window, placement) && placement.left < placement.right &&
        placement.top < placement.bottom)
        m_appWindow = placement;
    m_bLiveDeviceTimeDecoration = false;
    GetValue(Key(kLive, u".DeviceTimeDecoration"), m_bLiveDeviceTimeDecoration);
    m_bPlayDeviceTimeDecoration = false;
    GetValue(Key(kPlay, u".DeviceTimeDecoration"), m_bPlayDeviceTimeDecoration);

    const QString livePrefix = LiveViewPath(QString());
    const QString monitorPrefix = vt::FormatW(u"%s/%s", m_strPath, u"MonitorApp");
    // One numbered list holds three kinds of view, and the section path alone tells them apart. An
    // ordinary view must therefore never have a section starting with the live or monitor prefix.
    for (const auto& [n, section] : ReadNumberedValues(*this, u"View", viewCount)) {
        if (section.isEmpty())
            continue;
        auto view = std::make_unique<CKpdSystemUserView>(m_pStore, section);
        if (section.startsWith(livePrefix)) {
            m_liveViews.push_back(std::move(view));
        } else if (section.startsWith(monitorPrefix)) {
            // For a section ending in "MonitorApp3" the rest after the prefix is "3". If a number
            // occurs twice, try_emplace keeps the view read first.
            const int number = ParseSettingsInt(QStringView(section).sliced(monitorPrefix.size()));
            m_monitorAppViews.try_emplace(number, std::move(view));
        } else {
            m_views.push_back(std::move(view));
        }
    }
    DeleteNumberedAbove(*this, u"View", viewCount);

    for (const auto& [n, section] : ReadNumberedValues(*this, u"Sequence", sequenceCount)) {
        if (section.isEmpty())
            continue;
        auto sequence = std::make_unique<CKpdSystemUserSequence>(m_pStore, section);
        // A sequence without steps is not taken into the list, in line with DeleteView, which
        // drops sequences that have run empty.
        if (sequence->GetItemCount() > 0)
            m_sequences.push_back(std::move(sequence));
    }
    DeleteNumberedAbove(*this, u"Sequence", sequenceCount);

    LoadImageSettings(imageCount);

    // Capture and export need a first folder that is not empty, so a blank first entry also brings
    // in the default. The monitor lists below get theirs only when they have no entry at all.
    if (m_captureLocations.empty() || m_captureLocations.front().isEmpty())
        m_captureLocations.Add(DefaultCaptureFolder());
    if (m_exportLocations.empty() || m_exportLocations.front().isEmpty())
        m_exportLocations.Add(GetDataSubFolder(QString::fromUtf16(kArchivesFolderName)));
    // This key is joined without a dot and reads "State.LiveCapture.ImageType". Save spells it the
    // same way, and adding a dot on one side would lose the stored value.
    GetValue(Key(kLive, u"Capture.ImageType"), m_nLiveCaptureImageType);
    GetValue(Key(kPlay, u"Capture.ImageType"), m_nPlayCaptureImageType);
    if (m_captureMonitorLocations.empty())
        m_captureMonitorLocations.Add(DefaultCaptureFolder());
    if (m_exportMonitorLocations.empty())
        m_exportMonitorLocations.Add(GetDataSubFolder(QString::fromUtf16(kArchivesFolderName)));

    m_livePreferredStreams = CPreferredStreams::Load(*this, CPreferredStreams::Kind::Live);
    m_playPreferredStreams = CPreferredStreams::Load(*this, CPreferredStreams::Kind::Playback);

    // Views and sequences draw on one counter, views first, so no number is given twice: two views
    // and one sequence get three successive numbers. Live and monitor views get none here.
    for (const auto& view : m_views)
        view->SetKpdNumber(++m_nKpdCounter);
    for (const auto& sequence : m_sequences)
        sequence->SetKpdNumber(++m_nKpdCounter);
}

// Rebuilds the image settings from entries of the form "number/device/number". On an upgrade the
// stored device text is first translated to the key of a present device, because m_imageSettings
// is looked up by device text.
void CSystemUserProfile::LoadImageSettings(int count)
{
    // In "7/cam:80/2" the device is "cam:80" and the camera number 2; the leading number is not
    // used. The device part needs at least two characters, and none after its first may be a
    // parenthesis. Entries of another form are skipped.
    static const QRegularExpression entryPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([[:digit:]]+)/(.[^()]+)/([[:digit:]]+)")));
    static const QRegularExpression hostPort(
        QRegularExpression::anchoredPattern(QStringLiteral("([^:]+)(?::([[:digit:]]+))")));
    ISystem* system = GetSystemSetup();
    // This asks the system whether it is upgrading, while m_bUpgrade, passed on below, is the
    // profile's own flag from the constructor.
    const bool resolve = system && system->IsUpgrade();
    for (const auto& [n, value] : ReadNumberedValues(*this, u"UserVideoInput", count)) {
        const QRegularExpressionMatch m = entryPattern.match(value);
        if (!m.hasMatch())
            continue;
        const QString stored = m.captured(2);
        QString device = stored;
        const int number = ParseSettingsInt(m.captured(3));
        if (resolve) {
            std::vector<IDevice*> found;
            system->FindDevicesByAddress(found, stored);
            // A single device at the address is taken whatever its port. Only several devices make
            // the port decide, and with no device found the stored text stays in use.
            if (found.size() == 1) {
                device = found.front()->GetKey();
            } else if (found.size() > 1) {
                QString port;
                QString mac;
                // The port comes from the MAC form of the text if it is one, otherwise from
                // "host:port". A text without a port leaves it empty, which selects the first
                // device found.
                if (!IsMacDeviceText(stored, true, &mac, &port)) {
                    const QRegularExpressionMatch hp = hostPort.match(stored);
                    if (hp.hasMatch())
                        port = hp.captured(2);
                }
                if (port.isEmpty()) {
                    device = found.front()->GetKey();
                } else {
                    // If none of the devices has this port, the stored text is kept rather than a
                    // device guessed.
                    for (IDevice* candidate : found) {
                        if (candidate->GetAddressRecord().m_strPort == port) {
                            device = candidate->GetKey();
                            break;
                        }
                    }
                }
            }
        }
        // Called for its effect of creating the entry. The stored text goes along beside the
        // translated one, as the two can differ. When two entries lead to the same camera, the
        // first one creates the settings and the second changes nothing.
        GetVideoInputSettings(CDeviceItem(device, static_cast<ULONG>(number), 0), stored, m_bUpgrade);
    }
    DeleteNumberedAbove(*this, u"UserVideoInput", count);
}

void CSystemUserProfile::Save()
{
    if (!m_pStore)
        return;
    // The object lives until the function returns, so all writes below, those of the views,
    // sequences and folders included, happen during its lifetime.
    CAttributeStoreUpdate update(m_pStore);
    SetValue(Key(kPreferences, u".MaximizeOnAlarm"), m_bMaximizeOnAlarm ? 1 : 0);
    SetValue(Key(kPreferences, u".Beep.OnContactAlarm"), m_bBeepOnContactAlarm ? 1 : 0);
    SetValue(Key(kPreferences, u".Beep.OnMotionAlarm"), m_bBeepOnMotionAlarm ? 1 : 0);
    SetValue(Key(kPreferences, u".Beep.OnVideoLoss"), m_bBeepOnVideoLoss ? 1 : 0);
    SetValue(Key(kPreferences, u".Beep.OnSystemError"), m_bBeepOnSystemError ? 1 : 0);
    SetValue(Key(kPreferences, u".ShowDeviceTime"), m_bShowDeviceTime ? 1 : 0);
    SetValue(Key(kPreferences, u".SequenceDwellTime"), static_cast<unsigned>(m_nSequenceDwellTime));
    SetValue(Key(kPreferences, u".InstantPlaybackTime"), static_cast<unsigned>(m_nInstantPlaybackTime));
    SaveState(QString::fromUtf16(kLive), m_live);
    SaveState(QString::fromUtf16(kPlay), m_play);
    SetValue(Key(kLive, u".DeviceTimeDecoration"), m_bLiveDeviceTimeDecoration ? 1 : 0);
    SetValue(Key(kPlay, u".DeviceTimeDecoration"), m_bPlayDeviceTimeDecoration ? 1 : 0);
    SetValue(u"State.AppWindow", vt::FormatW(u"%d, %d, %d, %d:%d", m_appWindow.left, m_appWindow.top, m_appWindow.right,
                                             m_appWindow.bottom, m_appWindow.showCommand));

    // The count covers all three containers because saveView numbers them in one run: with two
    // ordinary, one live and one monitor view it is 4, and the entries are View 1 to 4. A
    // container added to one place must be added to the other.
    SetValue(u"ViewCount", static_cast<int>(m_views.size() + m_liveViews.size() + m_monitorAppViews.size()));
    int n = 1;
    auto saveView = [&](IView& view) {
        SetValue(NumberedKey(u"View", n++), view.GetPath());
        view.Save();
    };
    for (const auto& view : m_views)
        saveView(*view);
    for (const auto& view : m_liveViews)
        saveView(*view);
    for (const auto& [number, view] : m_monitorAppViews)
        saveView(*view);

    SetValue(u"SequenceCount", static_cast<int>(m_sequences.size()));
    // Numbering starts again, since sequences have their own count and key name. The list order is
    // the stored order, which is how a move by the user lasts.
    n = 1;
    for (const auto& sequence : m_sequences) {
        SetValue(NumberedKey(u"Sequence", n++), sequence->GetPath());
        sequence->Save();
    }

    m_captureLocations.Save();
    m_exportLocations.Save();
    m_captureMonitorLocations.Save();
    m_exportMonitorLocations.Save();
    SetValue(Key(kLive, u"Capture.ImageType"), m_nLiveCaptureImageType);
    SetValue(Key(kPlay, u"Capture.ImageType"), m_nPlayCaptureImageType);

    n = 1;
    for (const auto& [camera, settings] : m_imageSettings) {
        // Settings equal to the defaults lose their section and take no number, so the stored
        // entries stay without gaps. The object itself stays in the map, and pointers handed out
        // earlier remain valid.
        if (settings->IsDefault(true)) {
            settings->Remove();
            continue;
        }
        SetValue(NumberedKey(u"UserVideoInput", n++), settings->GetPath());
        settings->Save();
    }
    // The counter stands one past the last number written: after two entries it is 3 and the count
    // 2. The count can only be written here, as the loop decides how many cameras are stored.
    SetValue(u"UserVideoInputCount", n - 1);

    // After the image settings: removing a camera's section above takes its stream record too.
    CPreferredStreams::Save(*this, CPreferredStreams::Kind::Live, m_livePreferredStreams);
    CPreferredStreams::Save(*this, CPreferredStreams::Kind::Playback, m_playPreferredStreams);
}

// Finds a name not yet used by an ordinary view or a sequence; the two share one set of names. The
// highest number in use is sought: -1 means no clash, 0 that the bare name is taken. With "Hall"
// present the result is "Hall (1)", with "Hall (2)" also present "Hall (3)". Gaps are not filled.
QString CSystemUserProfile::UniqueName(const QString& base) const
{
    int highest = -1;
    auto consider = [&](const QString& name) {
        if (name == base) {
            highest = std::max(highest, 0);
            return;
        }
        // The length test keeps the slice below within the name and leaves at least one character
        // to scan.
        if (!name.startsWith(base) || name.size() <= base.size() + 1)
            return;
        // The text after the name and one further character reads as "(%d)".
        const QStringView rest = QStringView(name).sliced(base.size() + 1);
        qsizetype pos = 0;
        int n = 0;
        if (ScanLiteral(rest, pos, u'(') && ScanInt(rest, pos, n))
            highest = std::max(highest, n);
    };
    for (const auto& view : m_views)
        consider(view->GetName());
    for (const auto& sequence : m_sequences)
        consider(sequence->GetName());
    if (highest < 0)
        return base;
    // The sum is made in 64 bits, so a name that carries the largest int does not overflow.
    return vt::FormatW(u"%s (%lld)", base, static_cast<long long>(highest) + 1);
}

IView* CSystemUserProfile::CreateView(const QString& name, const ISDKView* source)
{
    const QString unique = UniqueName(name);
    auto view = std::make_unique<CKpdSystemUserView>(m_pStore);
    if (source) {
        view->Assign(source);
        // Set after Assign, so that the unique name stands whatever Assign has taken over from the
        // source.
        view->SetName(unique);
        view->SetKpdNumber(++m_nKpdCounter);
    }
    IView* created = view.get();
    m_views.push_back(std::move(view));
    // Told after the view is in the list, so an observer can already find it through the profile.
    // The pointer stays owned by the profile.
    NotifyObservers(m_observers, &IUserProfileEvents::OnViewAdded, created);
    return created;
}

IView* CSystemUserProfile::FindView(const QString& path)
{
    const auto it = FindByPath(m_views, path);
    return it == m_views.end() ? nullptr : it->get();
}

IView* CSystemUserProfile::GetView(int index)
{
    return index >= 0 && index < GetViewCount() ? m_views[static_cast<std::size_t>(index)].get() : nullptr;
}

// Deletes an ordinary view and then takes it out of every sequence. The sequences are searched
// even if no view has the path, so steps pointing to a view already gone are cleared too.
void CSystemUserProfile::DeleteView(const QString& path)
{
    if (const auto it = FindByPath(m_views, path); it != m_views.end()) {
        IView* view = it->get();
        // Observers hear of the removal while the view is still whole and listed. They must not
        // delete it themselves, as it is used again right after.
        NotifyObservers(m_observers, &IUserProfileEvents::OnViewRemoved, view);
        view->RemoveAllItems();
        view->Remove();
        // Looked up anew because an observer may have changed the list, which would make the
        // earlier iterator invalid.
        m_views.erase(FindByPath(m_views, path));
    }
    for (const auto& sequence : m_sequences) {
        std::vector<SequenceItem> items;
        sequence->GetItems(items);
        // Step targets are compared without regard to case, unlike the exact path search above.
        // Only sequences that lost a step are written back and saved.
        const auto removed = std::erase_if(
            items, [&](const SequenceItem& item) { return item.target.compare(path, Qt::CaseInsensitive) == 0; });
        if (removed > 0) {
            sequence->SetItems(items);
            sequence->Save();
        }
    }
    // A sequence without steps is gone for the user too: its observers hear of it, and it is
    // freed with its section.
    for (auto it = m_sequences.begin(); it != m_sequences.end();) {
        if ((*it)->GetItemCount() > 0) {
            ++it;
            continue;
        }
        // Taken out of the list before the observers are told, so they no longer find it there,
        // yet their pointer is good during the call. They must not alter the sequence list, since
        // the loop goes on with its iterator.
        std::unique_ptr<ISequence> sequence = std::move(*it);
        it = m_sequences.erase(it);
        NotifyObservers(m_observers, &IUserProfileEvents::OnSequenceRemoved, sequence.get());
        sequence->Remove();
    }
}

bool CSystemUserProfile::MoveView(const QString& path, const QString& afterPath)
{
    // The item type is named explicitly because it cannot be deduced from the arguments; the
    // observers then receive IView pointers rather than the list's own pointer type.
    return MoveEntry<decltype(m_views), IView>(m_views, path, afterPath, [this](IView* view, IView* after) {
        NotifyObservers(m_observers, &IUserProfileEvents::OnViewMoved, view, after);
    });
}

// The name is made unique before the sequence joins the list, so that it does not clash with
// itself. Observers are told last, when name, steps and number are all set.
void CSystemUserProfile::CreateSequence(const QString& name, const std::vector<SequenceItem>& items)
{
    const QString unique = UniqueName(name);
    auto sequence = std::make_unique<CKpdSystemUserSequence>(m_pStore);
    sequence->SetName(unique);
    sequence->SetItems(items);
    sequence->SetKpdNumber(++m_nKpdCounter);
    ISequence* created = sequence.get();
    m_sequences.push_back(std::move(sequence));
    NotifyObservers(m_observers, &IUserProfileEvents::OnSequenceAdded, created);
}

ISequence* CSystemUserProfile::GetSequence(int index)
{
    return index >= 0 && index < GetSequenceCount() ? m_sequences[static_cast<std::size_t>(index)].get() : nullptr;
}

ISequence* CSystemUserProfile::FindSequence(const QString& path)
{
    const auto it = FindByPath(m_sequences, path);
    return it == m_sequences.end() ? nullptr : it->get();
}

void CSystemUserProfile::DeleteSequence(const QString& path)
{
    const auto it = FindByPath(m_sequences, path);
    if (it == m_sequences.end())
        return;
    // Here the sequence is still in the list while the observers are told. The lookup is repeated
    // for the erase, as they may have changed the list meanwhile.
    NotifyObservers(m_observers, &IUserProfileEvents::OnSequenceRemoved, it->get());
    (*it)->Remove();
    m_sequences.erase(FindByPath(m_sequences, path));
}

bool CSystemUserProfile::MoveSequence(const QString& path, const QString& afterPath)
{
    return MoveEntry<decltype(m_sequences), ISequence>(
        m_sequences, path, afterPath, [this](ISequence* sequence, ISequence* after) {
            NotifyObservers(m_observers, &IUserProfileEvents::OnSequenceMoved, sequence, after);
        });
}

// Only looks: a camera without settings gives null, whereas GetVideoInputSettings creates them.
IVideoInputSettings* CSystemUserProfile::FindVideoInputSettings(const CDeviceItem& camera)
{
    const auto it = m_imageSettings.find({camera.DeviceText(), static_cast<int>(camera.GetNumber())});
    return it == m_imageSettings.end() ? nullptr : it->second.get();
}

IVideoInputSettings* CSystemUserProfile::GetVideoInputSettings(const CDeviceItem& camera, const QString& storedDevice,
                                                               bool upgrade)
{
    const CameraKey key{camera.DeviceText(), static_cast<int>(camera.GetNumber())};
    // The index operator adds an empty entry for a new camera, which is filled at once. The stored
    // device and the upgrade flag count only at this creation; for a known camera they are
    // ignored.
    auto& entry = m_imageSettings[key];
    if (!entry)
        entry = std::make_unique<CSystemUserVideoInputSettings>(m_pStore, m_strPath, key.first,
                                                                vt::FormatW(u"%d", key.second), storedDevice, upgrade);
    return entry.get();
}

void CSystemUserProfile::RevertVideoInputSettings()
{
    for (const auto& [camera, settings] : m_imageSettings)
        settings->Revert();
}

void CSystemUserProfile::AddCaptureMonitorLocation(const QString& folder)
{
    // Observers hear of a folder only if the list reports that it was really added.
    if (m_captureMonitorLocations.Add(folder))
        NotifyObservers(m_observers, &IUserProfileEvents::OnCaptureMonitorLocationAdded, folder);
}

void CSystemUserProfile::SetCaptureMonitorLocations(const LocationList& folders)
{
    // Assigning through the base type replaces just the folders; the store, path and key names
    // given in the constructor stay, and Save goes on writing to the same place.
    static_cast<LocationList&>(m_captureMonitorLocations) = folders;
    NotifyObservers(m_observers, &IUserProfileEvents::OnCaptureMonitorLocationsChanged,
                    static_cast<const LocationList&>(folders));
}

void CSystemUserProfile::AddExportMonitorLocation(const QString& folder)
{
    if (m_exportMonitorLocations.Add(folder))
        NotifyObservers(m_observers, &IUserProfileEvents::OnExportMonitorLocationAdded, folder);
}

void CSystemUserProfile::SetExportLocations(const LocationList& folders)
{
    // Unlike the monitor lists, this one changes without telling the observers.
    static_cast<LocationList&>(m_exportLocations) = folders;
}

void CSystemUserProfile::SetExportMonitorLocations(const LocationList& folders)
{
    static_cast<LocationList&>(m_exportMonitorLocations) = folders;
    NotifyObservers(m_observers, &IUserProfileEvents::OnExportMonitorLocationsChanged,
                    static_cast<const LocationList&>(folders));
}

// Assigns into the existing live view if there is one, so pointers from FindLiveView stay valid
// across updates. Otherwise a view is created under the path that Load recognises.
void CSystemUserProfile::SetLiveView(const ISDKView* source, const QString& suffix)
{
    IView* view = FindLiveView(suffix);
    if (!view) {
        m_liveViews.push_back(std::make_unique<CSystemUserView>(m_pStore, LiveViewPath(suffix)));
        view = m_liveViews.back().get();
    }
    view->Assign(source);
}

IView* CSystemUserProfile::FindLiveView(const QString& suffix)
{
    const auto it = FindByPath(m_liveViews, LiveViewPath(suffix));
    return it == m_liveViews.end() ? nullptr : it->get();
}

void CSystemUserProfile::SetMonitorAppView(int number, const ISDKView* source)
{
    // As with live views, the first call for a number creates the view and later calls refill the
    // same object.
    auto& view = m_monitorAppViews[number];
    if (!view)
        view = std::make_unique<CSystemUserView>(m_pStore, MonitorAppViewPath(number));
    view->Assign(source);
}

IView* CSystemUserProfile::GetMonitorAppView(int number)
{
    const auto it = m_monitorAppViews.find(number);
    return it == m_monitorAppViews.end() ? nullptr : it->second.get();
}

void CSystemUserProfile::SetAppWindow(int left, int top, int right, int bottom, int showCommand)
{
    m_appWindow = AppWindowPlacement{left, top, right, bottom, showCommand};
}

void CSystemUserProfile::GetAppWindow(int& left, int& top, int& right, int& bottom, int& showCommand)
{
    left = m_appWindow.left;
    top = m_appWindow.top;
    right = m_appWindow.right;
    bottom = m_appWindow.bottom;
    showCommand = m_appWindow.showCommand;
}

void CSystemUserProfile::SetShowDeviceTime(bool on)
{
    // Passed on before the comparison on purpose: Load reads the preference without setting the
    // time flag, so the flag must be set even when the preference itself does not change.
    // Observers are told only of a real change.
    SetDeviceTimeFlag(on);
    if (on == m_bShowDeviceTime)
        return;
    m_bShowDeviceTime = on;
    NotifyObservers(m_observers, &IUserProfileEvents::OnShowDeviceTimeChanged, on);
}

void CSystemUserProfile::SetDeviceTimeFlag(bool on)
{
    CTimeUtils::SetUseDeviceTime(on);
}

// The first step with exactly this target decides, in list order, even if its extra text is empty
// and a later step has one.
QString CSystemUserProfile::GetSequenceItemExtra(const QString& target)
{
    for (const auto& sequence : m_sequences)
        for (int i = 0; i < sequence->GetItemCount(); ++i)
            if (const SequenceItem* item = sequence->GetItem(i); item->target == target)
                return item->extra;
    return QString();
}

QString CSystemUserProfile::GetViewItemExtra(const ISDKView* view, const QString& device)
{
    if (!view)
        return QString();
    // Matched by name, not by path or pointer, so the view passed in need not be one of the
    // profile's own. The first ordinary view with that name answers alone.
    for (const auto& stored : m_views)
        if (stored->GetName() == view->GetName())
            return stored->GetItemExtra(device);
    return QString();
}

const PreferredStreamMap& CSystemUserProfile::GetPreferredStreams(bool playback)
{
    return playback ? m_playPreferredStreams : m_livePreferredStreams;
}

void CSystemUserProfile::SetPreferredStreams(const PreferredStreamMap& streams, bool playback)
{
    // Merges into the present map: cameras in the argument are added or overwritten, all others
    // keep their stream. An empty argument therefore clears nothing.
    PreferredStreamMap& target = playback ? m_playPreferredStreams : m_livePreferredStreams;
    for (const auto& [camera, stream] : streams)
        target[camera] = stream;
}

// Carries a changed device key through all views, sequences and image settings. The first three
// hold the key inside and change in place; the image settings are filed under it and must be
// rebuilt.
void CSystemUserProfile::ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice)
{
    for (const auto& view : m_views)
        view->ReplaceDeviceKey(oldDevice, newDevice);
    for (const auto& view : m_liveViews)
        view->ReplaceDeviceKey(oldDevice, newDevice);
    for (const auto& [number, view] : m_monitorAppViews)
        view->ReplaceDeviceKey(oldDevice, newDevice);
    for (const auto& sequence : m_sequences)
        sequence->ReplaceDeviceKey(oldDevice, newDevice);
    // With equal keys the steps below would build new settings for a camera and then remove the
    // old ones of that same camera.
    if (oldDevice == newDevice)
        return;
    // The affected keys are collected first, because taking entries out and adding new ones during
    // the walk would disturb it. One device can have several cameras, each with its own entry.
    std::vector<CameraKey> moving;
    for (const auto& [camera, settings] : m_imageSettings)
        if (camera.first == oldDevice)
            moving.push_back(camera);
    for (const CameraKey& camera : moving) {
        auto node = m_imageSettings.extract(camera);
        std::unique_ptr<CSystemUserVideoInputSettings> old = std::move(node.mapped());
        // The new settings are built from the old object and its path, so this must come before
        // the old section is removed.
        auto moved = std::make_unique<CSystemUserVideoInputSettings>(
            m_pStore, m_strPath, newDevice, vt::FormatW(u"%d", camera.second), old->GetPath(), *old);
        old->Remove();
        // Settings already held under the new device and the same number are replaced and freed,
        // so pointers to them end here, as do pointers to the old ones.
        m_imageSettings[{newDevice, camera.second}] = std::move(moved);
    }
}
