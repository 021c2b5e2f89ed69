// The model's persistence: text values by section and key in "session.ini" of the per-user
// application-data folder, through a write-through cache over the private-profile functions.
//
// Each section is read from the file once while it has cached keys; a value reaches the file
// only when it differs from the cached one, or when it has not been stored yet. A write that
// fails stays pending: the cache keeps the new value, HasUnsavedChanges() is true, and every
// later write (or EndUpdate) tries it again and reports the failure until it is stored.
// Writes between BeginUpdate and the outermost EndUpdate reach the file together, in one
// replacement of the file.
#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <QHash>
#include <QPair>
#include <QString>

#include "common/objecttracker.h"
#include "platform/system/profile.h"

struct KeyValuePair {
    KeyValuePair() = default;
    KeyValuePair(QString k, QString v = {}) : key(std::move(k)), value(std::move(v)) {}
    QString key;
    QString value;
};
using KeyValueList = std::vector<KeyValuePair>;

struct IAttributeStore {
    virtual ~IAttributeStore() = default;

    // The file exists and lacks the owner's write permission.
    virtual bool IsReadOnly() = 0;
    // Every pair into the section; the section's other keys stay. False when the pairs could not
    // be stored now (they stay pending).
    virtual bool Set(const QString& section, const KeyValueList& pairs) = 0;
    // True when nothing had to be written or the write (and every pending one) succeeded.
    virtual bool Set(const QString& section, const KeyValuePair& pair) = 0;
    // Appends the section's pairs in key order. Always true.
    virtual bool Get(const QString& section, KeyValueList& pairs) = 0;
    // Fills pair.value when the key is there; false and untouched otherwise.
    virtual bool Get(const QString& section, KeyValuePair& pair) = 0;
    virtual bool Delete(const QString& section, const QString& key) = 0;
    virtual bool DeleteSection(const QString& section) = 0;
    // Copies the file to the first free of ".bak", ".bak01", ".bak02" ... beside it; a file that
    // holds no settings, or the same bytes as the newest backup, needs no new copy.
    virtual void Backup() = 0;
    // Empties every cached value and leaves the file holding its byte-order mark only. A file
    // with settings is cleared only once a backup of it exists (one is made when missing).
    virtual void Clear() = 0;

    virtual void BeginUpdate() = 0;
    // False when the writes since the outermost BeginUpdate could not be stored.
    virtual bool EndUpdate() = 0;
    virtual bool HasUnsavedChanges() = 0;
    // True when the file (with what is pending) holds at least one key. A store that cannot
    // tell says true.
    virtual bool HoldsSettings() { return true; }
};

// Opens an update on construction and ends it once (Commit or the destructor).
class CAttributeStoreUpdate {
public:
    explicit CAttributeStoreUpdate(IAttributeStore* store) : m_pStore(store)
    {
        if (m_pStore)
            m_pStore->BeginUpdate();
    }
    ~CAttributeStoreUpdate() { Commit(); }
    CAttributeStoreUpdate(const CAttributeStoreUpdate&) = delete;
    CAttributeStoreUpdate& operator=(const CAttributeStoreUpdate&) = delete;

    // True without a store.
    bool Commit()
    {
        IAttributeStore* store = std::exchange(m_pStore, nullptr);
        return store ? store->EndUpdate() : true;
    }

private:
    IAttributeStore* m_pStore;
};

// Names order by their UTF-16 code units, case-sensitively.
struct OrdinalLess {
    bool operator()(const QString& a, const QString& b) const
    {
        return std::u16string_view(reinterpret_cast<const char16_t*>(a.utf16()), static_cast<std::size_t>(a.size())) <
               std::u16string_view(reinterpret_cast<const char16_t*>(b.utf16()), static_cast<std::size_t>(b.size()));
    }
};

class CPrivateProfileBufferedAttributeStore : public CObjectTracker, public IAttributeStore {
public:
    // Over the process-wide settings file (GetAttributeStorePath).
    CPrivateProfileBufferedAttributeStore();
    // Over another file, for tools and tests.
    explicit CPrivateProfileBufferedAttributeStore(QString filePath);
    // Tries once more to store what is pending.
    ~CPrivateProfileBufferedAttributeStore() override;

    bool IsReadOnly() override;
    bool Set(const QString& section, const KeyValueList& pairs) override;
    bool Set(const QString& section, const KeyValuePair& pair) override;
    bool Get(const QString& section, KeyValueList& pairs) override;
    bool Get(const QString& section, KeyValuePair& pair) override;
    bool Delete(const QString& section, const QString& key) override;
    bool DeleteSection(const QString& section) override;
    void Backup() override;
    void Clear() override;
    void BeginUpdate() override;
    bool EndUpdate() override;
    bool HasUnsavedChanges() override { return m_nLivePending > 0; }
    bool HoldsSettings() override;

    const QString& FilePath() const { return m_strFilePath; }

private:
    struct Value {
        QString text;
        bool stored = true; // false while its write is pending
    };
    using Section = std::map<QString, Value, OrdinalLess>;

    // The section, read from the file first when it is absent or empty.
    Section& getCached(const QString& section);
    void load(const QString& section, Section& into);
    // Queues the edit (replacing pending edits it supersedes) and, outside an update, stores
    // everything pending.
    bool queue(vt::ProfileEdit edit);
    bool flush();
    bool setOne(const QString& section, const KeyValuePair& pair);

    // An edit not yet in the file; a later edit of the same key or section supersedes it.
    struct Pending {
        vt::ProfileEdit edit;
        bool live = true;
    };

    QString m_strFilePath;
    KeyValueList m_workingList;
    std::map<QString, Section, OrdinalLess> m_cache;
    std::vector<Pending> m_pending;
    QHash<QPair<QString, QString>, std::size_t> m_pendingKeys;
    int m_nLivePending = 0;
    int m_nUpdateDepth = 0;
    bool m_bBackedUp = false;
    // Whether the file was looked at before its first use, and whether it must be left alone:
    // too large to read, or holding no settings text and impossible to set aside.
    bool m_bChecked = false;
    bool m_bUnusable = false;
    void checkFile();
};

// The settings file's path: the per-user application-data folder and "session.ini". Computed on
// the first call that finds the folder, when the file is also created holding only the UTF-16LE
// byte-order mark if it is missing (unless g_bNoWrite).
QString GetAttributeStorePath();

// A store over the settings file, or null when it cannot be made.
IAttributeStore* CreateAttributeStore();

// Who tells the user that the settings cannot be read or saved, and why (the viewer shows a
// box). Each kind, reading and saving, is told once per process; the listener may be called on
// any thread that uses a store. What was told before a listener came is told to it when it
// comes. An empty listener tells nobody and starts the telling anew.
using SettingsTroubleListener = std::function<void(const QString& text)>;
void SetSettingsTroubleListener(SettingsTroubleListener listener);

// A file that holds no settings text: bytes a settings file never has (NUL and other control
// characters but tab, line breaks and form feed) once decoded as the file is read.
bool IsUnreadableSettingsText(QByteArrayView bytes);
