// Stand-ins for what the property dialogs read: the tree control's file-set and track nodes, a
// media-file manager holding file sets, and a file's media database.
#pragma once

#include <QString>

#include <map>
#include <ostream>

#include "branwel/branwel.h"
#include "platform/com/atlbase.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/mediafilemanager.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace proptest {

// COM objects on the stack: counting is not what the dialogs are about.
template <class Interface> struct Node : Interface {
    // Knows just IUnknown and the node's own interface. The out pointer is cleared first, so a
    // refused request leaves null behind, as COM requires.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == vt::uuidof<IUnknown>() || iid == vt::uuidof<Interface>()) {
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Fixed counts: Release does not delete, so the node lives as long as its scope and must
    // outlive the dialog that uses it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT get_DisplayName(BSTR* p) override { return Text(p, QStringLiteral("node")); }
    HRESULT put_DisplayName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Selected(VARIANT_BOOL* p) override
    {
        *p = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Selected(VARIANT_BOOL) override { return S_OK; }
    // With a failure set, the caller's pointer stays untouched. Otherwise Detach passes the string
    // to the caller, who has to free it; without it the temporary would free the string at the end
    // of the statement.
    HRESULT Text(BSTR* p, const QString& text) const
    {
        if (failure != S_OK)
            return failure;
        *p = CComBSTR(text).Detach();
        return S_OK;
    }
    // Set to an error code, it makes the getters that go through Text fail, and get_Index as well.
    // Selection and type still succeed.
    HRESULT failure = S_OK;
};

struct FileNode : Node<branwel::IFileNode> {
    HRESULT get_Location(BSTR* p) override { return Text(p, location); }
    HRESULT put_Location(BSTR) override { return E_NOTIMPL; }
    QString location;
};

struct TrackNode : Node<branwel::ITrackNode> {
    // The index is written even when the returned code is an error.
    HRESULT get_Index(LONG* p) override
    {
        *p = index;
        return failure;
    }
    HRESULT get_TrackIdentifier(BSTR* p) override { return Text(p, path); }
    HRESULT put_TrackIdentifier(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(LONG* p) override
    {
        *p = 3;
        return S_OK;
    }
    HRESULT put_Type(LONG) override { return E_NOTIMPL; }
    // Starts at 1 to match the track numbers used as keys in the tests' databases.
    LONG index = 1;
    QString path;
};

struct Track {
    QString name;
    double start = 0;
    double end = 0;
};

struct Database final : ISDKMediaDatabase {
    const QString& GetUrl() const override { return url; }
    QString GetFileSetName() const override { return url; }
    int GetFamilyKind() const override { return kFamilyTavikDFile; }
    int GetTrackCount() const override { return static_cast<int>(tracks.size()); }
    QString GetTrackName(int track) const override { return Of(track).name; }
    double GetTrackStart(int track) const override { return Of(track).start; }
    double GetTrackEnd(int track) const override { return Of(track).end; }
    // A track that is not in the map has start and end 0, so it counts as one without a recording.
    bool IsTrackWithoutRecording(int track) const override { return Of(track).start == Of(track).end; }
    bool AllTracksHaveRecording() const override { return true; }
    bool AreTracksKnown() const override { return true; }
    void AttachObserver(ISDKMediaDatabaseEvents*) override {}
    void DetachObserver(ISDKMediaDatabaseEvents*) override {}
    // Returns a copy, since an unknown number is answered with a temporary default track.
    Track Of(int track) const
    {
        const auto it = tracks.find(track);
        return it == tracks.end() ? Track{} : it->second;
    }
    QString url;
    std::map<int, Track> tracks;
};

// Tests fill sets directly; Init, the filter and the closing calls do not change it.
struct Manager final : IMediaFileManager {
    void AttachObserver(IMediaFileEvents*) override {}
    void DetachObserver(IMediaFileEvents*) override {}
    // Searches the sets in turn and stops at the first that lists the file. A file entered with a
    // null database gives null, just like a file in no set.
    ISDKMediaDatabase* GetMediaDatabase(const QString& url) override
    {
        for (auto& [name, set] : sets)
            if (const auto it = set.find(url); it != set.end())
                return it->second;
        return nullptr;
    }
    // An unknown name gives an empty set, not an error.
    MediaFileSet GetFileSet(const QString& name) override
    {
        const auto it = sets.find(name);
        return it == sets.end() ? MediaFileSet{} : it->second;
    }
    const MediaFileSets& GetFileSets() const override { return sets; }
    QString GetFileSetName(const QString& path) const override { return MediaFileSetName(path); }
    void Init() override {}
    void SetFileFilter(const QString&) override {}
    void CloseMediaFile(const QString&) override {}
    void CloseAll() override {}
    bool OnConnectResult(int, const QString&, IUnknown*) override { return false; }
    MediaFileSets sets;
};

} // namespace proptest
