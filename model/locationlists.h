// A user profile's folder lists and preferred-stream records, kept in the profile's section
// ("%s(%d)" entries, newest first) and in the per-camera sections "<profile>/<device>/<number>".
#pragma once

#include <deque>
#include <map>
#include <utility>

#include <QString>

#include "model/systemobject.h"

// The recently used folders of one kind (snapshots, exports): at most five, each once, the last
// added first.
class CMruList : public CSystemObject, public std::deque<QString> {
public:
    static constexpr int kCapacity = 5;

    // Loads the entries "<stem>(0)" on, up to the first missing one.
    CMruList(IAttributeStore* store, const QString& profileSection, const QString& keyStem);
    ~CMruList() override = default;

    void Add(const QString& text);
    // Writes every entry and deletes the entries a longer list left, so a shrunk or emptied list
    // stays so.
    void Save() override;

    const QString& GetKeyStem() const { return m_strKey; }

private:
    QString m_strKey;
};

// Folders on media that the export-folder watcher observes: at most ten, the oldest dropped.
class CMonitorLocationList : public CSystemObject, public std::deque<QString> {
public:
    static constexpr int kCapacity = 10;

    CMonitorLocationList(IAttributeStore* store, const QString& profileSection, const QString& keyStem,
                         const QString& objectName);
    ~CMonitorLocationList() override = default;

    // One trailing "/" is dropped (not from the root "/"). False when the list holds the text
    // already.
    bool Add(const QString& text);
    bool Contains(const QString& text) const;
    void Save() override;

    const QString& GetKeyStem() const { return m_strKey; }

private:
    QString m_strKey;
};

// One camera's preferred stream, in the camera's section. Live and playback keep their own key
// ("PreffStream", "PreffStreamPB"), so neither overwrites the other.
class CPreffStream : public CSystemObject {
public:
    static constexpr const char16_t* kLiveKey = u"PreffStream";
    static constexpr const char16_t* kPlaybackKey = u"PreffStreamPB";

    CPreffStream(IAttributeStore* store, const QString& section, int stream,
                 const QString& key = QString::fromUtf16(kLiveKey));
    ~CPreffStream() override = default;

    // Reads the stream (0 for text that is not a number); a missing key leaves it. A playback
    // record without its own key takes the live key, where older settings kept it.
    void Load();
    void Save() override;

    int GetStream() const { return m_nStream; }

private:
    int m_nStream;
    QString m_strKey;
};

// Preferred streams by camera (device text, number), in a fixed order.
using PreferredStreamKey = std::pair<QString, int>;
struct PreferredStreamKeyLess {
    bool operator()(const PreferredStreamKey& a, const PreferredStreamKey& b) const
    {
        if (a.first != b.first)
            return OrdinalLess()(a.first, b.first);
        return a.second < b.second;
    }
};
using PreferredStreamMap = std::map<PreferredStreamKey, int, PreferredStreamKeyLess>;

// The profile's live or playback list: "UserPreffStreamsCount"/"UserPreffStream(%d)" or
// "UserPreffStreamsCountPB"/"UserPreffStreamPB(%d)", counted from 1, each naming the camera's
// section.
class CPreferredStreams {
public:
    enum class Kind { Live, Playback };

    // The record section of a camera: "<profile>/<device>/<number>", also the section of its
    // image settings.
    static QString RecordSection(const QString& profileSection, const QString& device, int number);
    static QString RecordSection(const QString& profileSection, const QString& device, const QString& number);

    // Reads the list through the profile's section; records that hold stream 0 are skipped
    // (their sections stay).
    static PreferredStreamMap Load(CSystemObject& profile, Kind kind);
    static void Save(CSystemObject& profile, Kind kind, const PreferredStreamMap& streams);
};
