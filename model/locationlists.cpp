/*
 * Keeps a profile's folder lists and its preferred camera streams in numbered keys of an attribute
 * store. The two folder lists are deques that fill themselves on construction, change in memory
 * through Add and reach the store again only through Save. Stream choices take two steps: the
 * profile holds a count and numbered section names, and each named section holds the stream
 * itself, read and written through a short-lived CPreffStream.
 */
#include "model/locationlists.h"

#include <algorithm>

#include "model/numberedkeys.h"

namespace {

// Appends to what the deque already holds, so callers pass an empty one. A gap in the numbering
// hides the entries after it.
void LoadEntries(const CSystemObject& list, const QString& stem, int capacity, std::deque<QString>& into)
{
    for (int i = 0; i < capacity; ++i) {
        QString value;
        if (!list.GetValue(NumberedKey(stem, i), value))
            break;
        into.push_back(value);
    }
}

// Writes the entries, then deletes the higher entries an earlier, longer list left; the first
// missing one ends the clean-up.
void SaveEntries(CSystemObject& list, const QString& stem, int capacity, const std::deque<QString>& entries)
{
    CAttributeStoreUpdate update(list.GetStore());
    int i = 0;
    for (const QString& entry : entries)
        list.SetValue(NumberedKey(stem, i++), entry);
    // Goes on from the number of entries written: with two entries over an old five, keys 2, 3 and
    // 4 are deleted.
    for (; i < capacity; ++i) {
        QString value;
        if (!list.GetValue(NumberedKey(stem, i), value))
            break;
        list.DeleteValue(NumberedKey(stem, i));
    }
}

} // namespace

CMruList::CMruList(IAttributeStore* store, const QString& profileSection, const QString& keyStem)
    : CSystemObject(store, profileSection, profileSection), m_strKey(keyStem)
{
    LoadEntries(*this, m_strKey, kCapacity, *this);
}

void CMruList::Add(const QString& text)
{
    // A known text is taken out first, so it moves to the front and the length stays the same.
    // Only a new text can push out the last entry.
    if (const auto it = std::find(begin(), end(), text); it != end())
        erase(it);
    else if (static_cast<int>(size()) >= kCapacity)
        resize(static_cast<std::size_t>(kCapacity - 1));
    push_front(text);
}

void CMruList::Save()
{
    SaveEntries(*this, m_strKey, kCapacity, *this);
}

CMonitorLocationList::CMonitorLocationList(IAttributeStore* store, const QString& profileSection,
                                           const QString& keyStem, const QString& objectName)
    : CSystemObject(store, profileSection, objectName), m_strKey(keyStem)
{
    LoadEntries(*this, m_strKey, kCapacity, *this);
}

bool CMonitorLocationList::Add(const QString& text)
{
    QString folder = text;
    // Done before the duplicate check, so that /a and /a/ count as one folder.
    if (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    // Unlike in CMruList::Add, a repeated folder keeps its place.
    if (Contains(folder))
        return false;
    if (static_cast<int>(size()) >= kCapacity)
        resize(static_cast<std::size_t>(kCapacity - 1));
    push_front(folder);
    return true;
}

bool CMonitorLocationList::Contains(const QString& text) const
{
    return std::find(begin(), end(), text) != end();
}

void CMonitorLocationList::Save()
{
    SaveEntries(*this, m_strKey, kCapacity, *this);
}

CPreffStream::CPreffStream(IAttributeStore* store, const QString& section, int stream, const QString& key)
    : CSystemObject(store, section, section), m_nStream(stream), m_strKey(key)
{
}

void CPreffStream::Load()
{
    if (GetValue(m_strKey, m_nStream))
        return;
    // A live record has just tried this key, so only other records fall back to it. With neither
    // key present, the stream given to the constructor stays.
    if (m_strKey != QStringView(kLiveKey))
        GetValue(kLiveKey, m_nStream);
}

void CPreffStream::Save()
{
    SetValue(m_strKey, m_nStream);
}

QString CPreferredStreams::RecordSection(const QString& profileSection, const QString& device, int number)
{
    return RecordSection(profileSection, device, QString::number(number));
}

QString CPreferredStreams::RecordSection(const QString& profileSection, const QString& device, const QString& number)
{
    return profileSection + u'/' + device + u'/' + number;
}

namespace {

struct ListKeys {
    const char16_t* count;
    const char16_t* entry; // stem of the numbered entries
    const char16_t* record;
};

ListKeys KeysOf(CPreferredStreams::Kind kind)
{
    if (kind == CPreferredStreams::Kind::Live)
        return {u"UserPreffStreamsCount", u"UserPreffStream", CPreffStream::kLiveKey};
    return {u"UserPreffStreamsCountPB", u"UserPreffStreamPB", CPreffStream::kPlaybackKey};
}

} // namespace

PreferredStreamMap CPreferredStreams::Load(CSystemObject& profile, Kind kind)
{
    const ListKeys keys = KeysOf(kind);
    PreferredStreamMap streams;
    int count = 0;
    profile.GetValue(keys.count, count);
    for (int i = 1; i <= count; ++i) {
        // Stays empty for a missing entry, which is then skipped; a gap does not end this list.
        QString value;
        profile.GetValue(NumberedKey(keys.entry, i), value);
        // "<profile>/<device>/<number>": the device text may hold slashes itself.
        const qsizetype first = value.indexOf(u'/');
        if (first < 0)
            continue;
        // With User1/dev/x/3 the first slash is at 5, the rest is dev/x/3 and its last slash is at
        // 5, giving device dev/x and number 3.
        const QString rest = value.mid(first + 1);
        const qsizetype last = rest.lastIndexOf(u'/');
        if (last < 0)
            continue;
        const QString device = rest.left(last);
        const int number = ParseSettingsInt(rest.mid(last + 1));
        // The section is built from this profile's own path; the profile part of the stored entry
        // is not used.
        CPreffStream record(profile.GetStore(), RecordSection(profile.GetPath(), device, number), 0,
                            QString::fromUtf16(keys.record));
        record.Load();
        if (record.GetStream() != 0)
            streams[{device, number}] = record.GetStream();
    }
    return streams;
}

void CPreferredStreams::Save(CSystemObject& profile, Kind kind, const PreferredStreamMap& streams)
{
    const ListKeys keys = KeysOf(kind);
    CAttributeStoreUpdate update(profile.GetStore());
    int i = 1;
    for (const auto& [camera, stream] : streams) {
        const QString section = RecordSection(profile.GetPath(), camera.first, camera.second);
        profile.SetValue(NumberedKey(keys.entry, i++), section);
        CPreffStream(profile.GetStore(), section, stream, QString::fromUtf16(keys.record)).Save();
    }
    // Entries numbered above the new count are left in place, but Load reads no further than the
    // count and takes a missing count as zero.
    if (streams.empty())
        profile.DeleteValue(keys.count);
    else
        profile.SetValue(keys.count, static_cast<int>(streams.size()));
}
