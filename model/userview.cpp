/*
 * Keeps a tile layout and a list of items in memory and moves both to and from a settings section.
 * Load reads the items first and then fills the tiles by item number, so the list has to be
 * complete before the View value is read. Save goes the other way and walks tiles and video items
 * in parallel, relying on the tile order that Assign gives those items. Edits change memory and
 * notify observers; the store sees them at the next Save. The per-tile lists are read leniently: a
 * bad element costs a trace line and a default or skipped tile, not the whole view.
 */
#include "model/userview.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>
#include <QStringList>

#include "common/trace.h"
#include "model/devicetexts.h"
#include "model/numberedkeys.h"
#include "model/observers.h"
#include "model/system.h"
#include "platform/text/format.h"
#include "view/tnxview.h"

namespace {

constexpr const char16_t* kLoadPlace = u"CSystemUserView::Load";

// Elements separated by ',' or ' ': a blank after a comma belongs to the separator, so
// "12, 16" and "12,16" both hold two elements, and "12,,16" an empty one between them.
QStringList SplitElements(const QString& text)
{
    QStringList elements;
    for (const QString& part : text.split(u',')) {
        const QString trimmed = part.trimmed();
        // Only the blank-separated branch drops empty parts. An empty part between commas is kept,
        // so the elements after it still line up with their tiles.
        if (trimmed.contains(u' '))
            elements += trimmed.split(u' ', Qt::SkipEmptyParts);
        else
            elements += trimmed;
    }
    return elements;
}

// Numbers separated by any of the characters.
QStringList SplitNumbers(const QString& text, QStringView separators)
{
    // Runs of separators count as one and never give an empty element: "{1.00,2.00,3.00}" with the
    // separators "{, }" gives the three numbers alone.
    QStringList out;
    QString current;
    for (const QChar c : text) {
        if (separators.contains(c)) {
            if (!current.isEmpty())
                out += current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out += current;
    return out;
}

bool ReadDouble(const QString& text, double& value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

ISDKView* NewLayout(int code)
{
    return new CTNXView(code);
}

} // namespace

CSystemUserView::CSystemUserView(IAttributeStore* store) : CSystemObject(store)
{
    Load();
}

CSystemUserView::CSystemUserView(IAttributeStore* store, const QString& section)
    : CSystemObject(store, section, QString())
{
    Load();
}

CSystemUserView::~CSystemUserView() = default;

QString CSystemUserView::KindWord(int kind)
{
    switch (kind) {
    case kViewItemVideoInput:
        return QStringLiteral("VideoInput");
    case kViewItemContact:
        return QStringLiteral("Contact");
    case kViewItemRelay:
        return QStringLiteral("Relay");
    default:
        return QString();
    }
}

// Not an exact inverse of KindWord: an unknown word counts as a video input, while KindWord gives
// an empty string for an unknown kind.
int CSystemUserView::KindOfWord(const QString& word)
{
    if (word == u"Contact")
        return kViewItemContact;
    if (word == u"Relay")
        return kViewItemRelay;
    return kViewItemVideoInput;
}

void CSystemUserView::TraceLoadError(const QString& key, const QString& text) const
{
    VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kLoadPlace, u"%s/%s: %s", m_strPath, key, text);
}

void CSystemUserView::Load()
{
    ISystem* system = GetSystemSetup();
    const bool upgrade = system && system->IsUpgrade();
    GetValue(u"Name", m_strName);
    m_pLayout.reset();
    m_items.clear();

    int count = 0;
    GetValue(u"ItemCount", count);
    // "VideoInput/ABC(DEF)/2/0" yields the word VideoInput, device ABC, extra DEF, number 2 and
    // stream 0; the part in parentheses may be absent. Each of the three texts needs at least two
    // characters, and the numbers take digits only, so a minus sign makes the value fail to match.
    static const QRegularExpression itemPattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(.[^/]+)/(.[^()]+)(?:\\((.[^()]+)\\))?/([[:digit:]]+)/([[:digit:]]+)")));
    for (const auto& [n, value] : ReadNumberedValues(*this, u"Item", count)) {
        const QRegularExpressionMatch m = itemPattern.match(value);
        if (!m.hasMatch())
            continue;
        QString device = m.captured(2);
        QString extra = m.captured(3);
        // Device texts are resolved before the items are stored, because the layout below builds
        // its camera ids from the items and must get the resolved text too.
        if (upgrade) {
            device = ResolveMacDeviceText(*system, device, true);
            if (!extra.isEmpty())
                extra = ResolveMacDeviceText(*system, extra, false);
        }
        const int data = static_cast<int>(m_items.size()) + 1;
        m_items.push_back(std::make_unique<CViewItem>(device, ParseSettingsInt(m.captured(4)), data,
                                                      KindOfWord(m.captured(1)), ParseSettingsInt(m.captured(5)),
                                                      extra));
    }

    QString view;
    if (GetValue(u"View", view) && !view.isEmpty() && view.contains(u'/')) {
        // The text before the slash is the layout code and the rest holds one item number per
        // tile. "4/1, 0, 2, " makes layout 4, puts item 1 in the first tile, leaves the second
        // empty and puts item 2 in the third, if the layout has that many tiles.
        const qsizetype slash = view.indexOf(u'/');
        m_pLayout.reset(NewLayout(ParseSettingsInt(QStringView(view).left(slash))));
        const QString entries = view.mid(slash + 1);
        qsizetype pos = 0;
        const int tiles = m_pLayout->GetCameoCount();
        for (int tile = 1; tile <= tiles; ++tile) {
            const qsizetype comma = entries.indexOf(u',', pos);
            // An entry counts only when a comma follows it, which is why Save ends each one with a
            // separator. A short list leaves the remaining tiles without a camera.
            if (comma < 0)
                break;
            const int k = ParseSettingsInt(QStringView(entries).sliced(pos, comma - pos));
            pos = comma + 1;
            // Item numbers start at 1; 0 marks an empty tile, and a number beyond the list is
            // treated the same way.
            if (k >= 1 && k <= static_cast<int>(m_items.size())) {
                const CViewItem& item = *m_items[static_cast<std::size_t>(k - 1)];
                m_pLayout->SetCamera(
                    tile, CameraId(item.DeviceText(), item.GetNumber(), CameraId::typeVideo, item.m_nStream));
            }
        }
    }
    // A missing or malformed View value still gives a usable layout, so the code below and the
    // three loaders can use m_pLayout without a null test.
    if (!m_pLayout)
        m_pLayout.reset(NewLayout(1));
    m_pLayout->SetName(m_strName);

    // Counted again because the layout may be the fallback one, and the count used above belongs
    // to the inner block.
    const int tiles = m_pLayout->GetCameoCount();
    LoadAspects(tiles);
    LoadPositions(tiles);
    LoadZooms(tiles);
    for (int tile = 1; tile <= tiles; ++tile) {
        QString text;
        if (!GetValue(NumberedKey(u"DewarpedView", tile), text) || text.isEmpty())
            continue;
        const QStringList numbers = SplitNumbers(text, u"{, }");
        double v[3];
        // The size test comes first, so no index runs past the list, and a tile is set only when
        // all three numbers are readable. Anything less leaves its dewarped view alone.
        if (numbers.size() >= 3 && ReadDouble(numbers[0], v[0]) && ReadDouble(numbers[1], v[1]) &&
            ReadDouble(numbers[2], v[2]))
            m_pLayout->SetDewarpedView(tile, v[0], v[1], v[2]);
    }

    int active = 1;
    GetValue(u"Active", active);
    // An active tile outside the layout falls back to tile 1, for instance 9 in a layout of four
    // tiles.
    m_pLayout->SetActiveCameo(active < 1 || active > tiles ? 1 : active);
    bool flag = false;
    GetValue(u"IsMonitorWall", flag);
    m_pLayout->SetIsMonitorWall(flag);
    flag = false;
    GetValue(u"HighBandwidthMode", flag);
    m_pLayout->SetHighBandwidthMode(flag);
}

void CSystemUserView::LoadAspects(int tiles)
{
    QString text;
    if (!GetValue(u"Layout", text) || text.isEmpty())
        return;
    // The presence of the list is what switches the explicit aspect mode on; Save keeps to this by
    // writing the key in that mode only.
    m_pLayout->SetAspectMode(1);
    const QStringList elements = SplitElements(text);
    for (int tile = 1; tile <= tiles; ++tile) {
        if (tile > elements.size()) {
            TraceLoadError(QStringLiteral("Layout"),
                           vt::FormatW(u"Illegal layout aspect ratio list: only %d elements found", elements.size()));
            // Tiles handled before the list ran out keep their values, and the rest stay as the
            // new layout has them.
            return;
        }
        const QString& element = elements[tile - 1];
        // An empty or unknown element is traced and the tile gets 4:3, so one bad element does not
        // disturb its neighbours.
        int aspect = kAspect4x3;
        if (element.isEmpty()) {
            TraceLoadError(QStringLiteral("Layout"),
                           vt::FormatW(u"Illegal layout aspect ratio: element %d empty", tile));
        } else {
            const int v = ParseSettingsInt(element);
            if (v == kAspect4x3 || v == kAspect16x9)
                aspect = v;
            else
                TraceLoadError(QStringLiteral("Layout"),
                               vt::FormatW(u"Illegal layout aspect ratio: element %d (%d)", tile, v));
        }
        m_pLayout->SetCameoAspect(tile, aspect);
    }
}

void CSystemUserView::LoadPositions(int tiles)
{
    QString text;
    if (!GetValue(u"Position", text) || text.isEmpty())
        return;
    const QStringList elements = SplitElements(text);
    for (int tile = 1; tile <= tiles; ++tile) {
        if (tile > elements.size()) {
            TraceLoadError(QStringLiteral("Position"),
                           vt::FormatW(u"Illegal position list: only %d elements found", elements.size()));
            return;
        }
        const QString& element = elements[tile - 1];
        int position = -1;
        if (element.isEmpty()) {
            TraceLoadError(QStringLiteral("Position"), vt::FormatW(u"Illegal position list: element %d empty", tile));
        } else {
            const int v = ParseSettingsInt(element);
            // Accepted are -1 to 1023, and 0 is turned into -1, the same value a bad element gets.
            // So "5,0,2000" gives 5, -1 and -1, with a trace for the third tile only.
            if (v >= -1 && v <= 1023)
                position = v == 0 ? -1 : v;
            else
                TraceLoadError(QStringLiteral("Position"),
                               vt::FormatW(u"Illegal position list: element %d (%d)", tile, v));
        }
        m_pLayout->SetPosition(tile, position);
    }
}

void CSystemUserView::LoadZooms(int tiles)
{
    QString text;
    if (!GetValue(u"DigitalZoom", text) || text.isEmpty())
        return;
    // Splitting at the opening brace keeps each tile's commas inside its own part: "{10, 20,
    // 1.50},{0, 0, 1.00}" becomes an empty part, "10, 20, 1.50}," and "0, 0, 1.00}".
    QStringList parts = text.split(u'{');
    // What stands before the first '{' is no element.
    if (!parts.isEmpty() && parts.front().trimmed().isEmpty())
        parts.removeFirst();
    const QString key = QStringLiteral("DigitalZoom");
    for (int tile = 1; tile <= tiles; ++tile) {
        if (tile > parts.size()) {
            TraceLoadError(key, vt::FormatW(u"Illegal list, only %d elements found", parts.size()));
            return;
        }
        // The closing brace and the comma between elements are separators as well, so they vanish
        // here.
        const QStringList values = SplitNumbers(parts[tile - 1], u", }");
        if (values.isEmpty()) {
            TraceLoadError(key, vt::FormatW(u"Illegal element %d empty", tile));
            // A faulty element skips its own tile, whose zoom stays as it was; the loop goes on
            // with the next one. Only a list that is too short ends the loading.
            continue;
        }
        bool ok = false;
        SDKDigitalZoom zoom;
        zoom.x = values[0].toInt(&ok);
        if (!ok) {
            TraceLoadError(key, QStringLiteral("Illegal list, no element.x found"));
            continue;
        }
        // The comma expression reads y and then tests ok, and it runs only when a second value
        // exists.
        if (values.size() < 2 || (zoom.y = values[1].toInt(&ok), !ok)) {
            TraceLoadError(key, QStringLiteral("Illegal list, no element.y found"));
            continue;
        }
        double factor = 0;
        if (values.size() < 3 || !ReadDouble(values[2], factor)) {
            TraceLoadError(key, QStringLiteral("Illegal list, no element.f found"));
            continue;
        }
        zoom.factor = static_cast<float>(factor);
        m_pLayout->SetDigitalZoom(tile, zoom);
    }
}

void CSystemUserView::Save()
{
    if (!m_pLayout)
        return;
    CAttributeStoreUpdate update(m_pStore);
    SetValue(u"Name", m_strName);
    ISystem* system = GetSystemSetup();

    const int tiles = m_pLayout->GetCameoCount();
    QString entries;
    QStringList aspects;
    QStringList positions;
    QStringList zooms;
    std::size_t next = 0; // the next item to examine for a tile's camera
    for (int tile = 1; tile <= tiles; ++tile) {
        const CameraId camera = m_pLayout->GetCamera(tile);
        if (!camera.IsValid()) {
            entries += QStringLiteral("0, ");
        } else {
            // Contacts and relays may stand between the cameras but have no tile, so they are
            // passed over. With the items camera A, contact C and camera B, and tiles showing A,
            // nothing and B, the entries become "1, 0, 3, ".
            while (next < m_items.size() && m_items[next]->m_nKind != kViewItemVideoInput)
                ++next;
            if (next < m_items.size()) {
                const CViewItem& item = *m_items[next];
                // The number is written only if the item still describes the camera in the tile,
                // stream included; otherwise the tile is stored as empty. The item is used up in
                // both cases.
                const bool same = item.DeviceText() == camera.DeviceText() && item.GetNumber() == camera.GetNumber() &&
                                  item.m_nStream == camera.GetStream();
                entries += same ? vt::FormatW(u"%d, ", static_cast<int>(next) + 1) : QStringLiteral("0, ");
                ++next;
            }
        }
        aspects += vt::FormatW(u"%d", m_pLayout->GetCameoAspect(tile));
        positions += vt::FormatW(u"%d", m_pLayout->GetPosition(tile));
        const SDKDigitalZoom zoom = m_pLayout->GetDigitalZoom(tile);
        // The factor keeps two decimals, so 1.256 is stored as 1.26. LoadZooms takes the braces
        // apart again.
        zooms += vt::FormatW(u"{%d, %d, %.2f}", zoom.x, zoom.y, static_cast<double>(zoom.factor));

        const QString dewarpKey = NumberedKey(u"DewarpedView", tile);
        // Dewarping values are kept only for a device that is found and of a dewarping type. In
        // all other cases the key is deleted, so values from a former camera cannot return at the
        // next Load.
        IDevice* device = system && !camera.DeviceText().isEmpty() ? system->FindDevice(camera.DeviceText()) : nullptr;
        if (device && IsDewarpingType(device->GetTypeCode())) {
            double pan = 0;
            double tilt = 0;
            double zoomValue = 1.0;
            m_pLayout->GetDewarpedView(tile, pan, tilt, zoomValue);
            SetValue(dewarpKey, vt::FormatW(u"{%.2f,%.2f,%.2f}", pan, tilt, zoomValue));
        } else {
            DeleteValue(dewarpKey);
        }
    }
    SetValue(u"View", vt::FormatW(u"%d/%s", m_pLayout->GetLayout(), entries));
    // Without the explicit aspect mode the key must go: a stale list would switch it on again.
    if (m_pLayout->GetAspectMode() == 1)
        SetValue(u"Layout", aspects.join(u','));
    else
        DeleteValue(u"Layout");
    SetValue(u"Position", positions.join(u','));
    SetValue(u"DigitalZoom", zooms.join(u','));
    SetValue(u"Active", static_cast<unsigned>(m_pLayout->GetActiveCameo()));
    SetValue(u"ItemCount", static_cast<unsigned>(m_items.size()));
    int n = 1;
    for (const auto& item : m_items) {
        const QString word = KindWord(item->m_nKind);
        const QString value = item->m_strExtra.isEmpty()
                                  ? vt::FormatW(u"%s/%s/%d/%d", word, item->DeviceText(),
                                                static_cast<int>(item->GetNumber()), item->m_nStream)
                                  : vt::FormatW(u"%s/%s(%s)/%d/%d", word, item->DeviceText(), item->m_strExtra,
                                                static_cast<int>(item->GetNumber()), item->m_nStream);
        SetValue(NumberedKey(u"Item", n++), value);
    }
    // Both flags are stored as 1 or 0, and Load takes a missing one as false.
    SetValue(u"IsMonitorWall", m_pLayout->GetIsMonitorWall() ? 1 : 0);
    SetValue(u"HighBandwidthMode", m_pLayout->GetHighBandwidthMode() ? 1 : 0);
}

void CSystemUserView::SetName(const QString& name)
{
    // The name is held twice, here and in the layout, and both must change together because Save
    // writes this copy.
    m_strName = name;
    if (m_pLayout)
        m_pLayout->SetName(name);
    NotifyObservers(m_observers, &IViewEvents::OnViewChanged, this);
}

CViewItem* CSystemUserView::AddItem(CViewItem* after, int kind, const QString& device, int number, const QString& extra)
{
    auto place = m_items.begin();
    int position = 0;
    // The reported position is the new item's index: 0 at the front, or 3 when it follows the item
    // at index 2. An unknown predecessor changes nothing and notifies nobody.
    if (after) {
        const auto it =
            std::find_if(m_items.begin(), m_items.end(), [after](const auto& p) { return p.get() == after; });
        if (it == m_items.end())
            return nullptr;
        position = static_cast<int>(it - m_items.begin()) + 1;
        place = it + 1;
    }
    auto item = std::make_unique<CViewItem>(device, number, static_cast<int>(m_items.size()) + 1, kind, 0, extra);
    // The raw pointer is taken before ownership moves into the vector. It stays valid when the
    // vector grows, since only the owning pointers are relocated.
    CViewItem* added = item.get();
    m_items.insert(place, std::move(item));
    NotifyObservers(m_observers, &IViewEvents::OnItemAdded, this, added, position);
    return added;
}

bool CSystemUserView::RemoveItem(int kind, const QString& device, int number)
{
    if (kind == kViewItemVideoInput)
        return false;
    // Removes the first item that matches in kind, device and number; further duplicates stay.
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) {
        return item->m_nKind == kind && item->DeviceText() == device && static_cast<int>(item->GetNumber()) == number;
    });
    if (it == m_items.end())
        return false;
    return RemoveItemAt(static_cast<int>(it - m_items.begin()));
}

bool CSystemUserView::RemoveItemAt(int index)
{
    if (index < 0 || index >= GetItemCount())
        return false;
    // The item is taken out of the list before the observers are called, so they see the shortened
    // list while the item itself is still alive. It is deleted on return, and no observer may keep
    // the pointer.
    std::unique_ptr<CViewItem> item = std::move(m_items[static_cast<std::size_t>(index)]);
    m_items.erase(m_items.begin() + index);
    NotifyObservers(m_observers, &IViewEvents::OnItemRemoved, this, item.get());
    return true;
}

void CSystemUserView::RemoveAllItems()
{
    // Going through RemoveItemAt gives observers one call per item. Video items go too, but the
    // cameras in the layout's tiles stay.
    while (!m_items.empty())
        RemoveItemAt(0);
}

CViewItem* CSystemUserView::GetItem(int index)
{
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)].get() : nullptr;
}

void CSystemUserView::Assign(const ISDKView* source)
{
    // A null source or another kind of view fails the cast and leaves the view unchanged, without
    // a notification.
    const auto* layout = dynamic_cast<const CTNXView*>(source);
    if (!layout)
        return;
    if (!m_pLayout)
        m_pLayout.reset(NewLayout(layout->GetLayout()));
    m_pLayout->CopyFrom(layout);
    // Video items are rebuilt from the tiles, while contacts and relays keep their order. Pointers
    // to the old video items die here without OnItemRemoved; observers get the single
    // OnViewChanged at the end.
    std::erase_if(m_items, [](const auto& item) { return item->m_nKind == kViewItemVideoInput; });
    ISystem* system = GetSystemSetup();
    // Running from the last tile to the first while inserting at the front leaves the cameras in
    // tile order ahead of the other items, as Save expects. The data words therefore run
    // backwards: with three cameras and no other items, tile 3 gets 1 and tile 1 gets 3.
    for (int tile = m_pLayout->GetCameoCount(); tile >= 1; --tile) {
        const CameraId camera = m_pLayout->GetCamera(tile);
        if (!camera.IsValid() || !system)
            continue;
        IDevice* device = system->FindDevice(camera.DeviceText());
        if (!device)
            continue;
        m_items.insert(m_items.begin(),
                       std::make_unique<CViewItem>(camera.DeviceText(), static_cast<int>(camera.GetNumber()),
                                                   static_cast<int>(m_items.size()) + 1, kViewItemVideoInput,
                                                   camera.GetStream(), device->GetManagingDeviceKey()));
    }
    NotifyObservers(m_observers, &IViewEvents::OnViewChanged, this);
}

QString CSystemUserView::GetItemExtra(const QString& device)
{
    // The first item with this device decides. An empty result means either no such item or one
    // without an extra.
    for (const auto& item : m_items)
        if (item->DeviceText() == device)
            return item->m_strExtra;
    return QString();
}

void CSystemUserView::ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice)
{
    bool changed = false;
    for (const auto& item : m_items) {
        // The key can occur as the item's own device or as the one it is reached through, so both
        // are compared for every item.
        if (item->DeviceText() == oldDevice) {
            item->SetDevice(reinterpret_cast<LPCWSTR>(newDevice.utf16()));
            changed = true;
        }
        if (item->m_strExtra == oldDevice) {
            item->m_strExtra = newDevice;
            changed = true;
        }
    }
    if (m_pLayout) {
        // The tiles are searched only while no item has changed, and the search must precede
        // ReplaceDevice, after which the old key could no longer be found.
        for (int tile = 1; tile <= m_pLayout->GetCameoCount() && !changed; ++tile)
            changed = m_pLayout->GetCamera(tile).DeviceText() == oldDevice;
        m_pLayout->ReplaceDevice(oldDevice, newDevice);
    }
    // Observers get one call however many places changed, and none when a key is replaced by
    // itself.
    if (changed && oldDevice != newDevice)
        NotifyObservers(m_observers, &IViewEvents::OnViewChanged, this);
}
