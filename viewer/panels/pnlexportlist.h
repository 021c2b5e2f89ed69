// The export list: the column on the left of the main frame that shows the opened file sets and
// their tracks in the tree control Branwel (hosted by class id, child id 1011), kept in step with
// the media-file manager. A node's default action plays its tracks in player 1, "Properties"
// opens the file-set or track information, and "Authenticate" on a track checks its file.
// UI thread only.
#pragma once

#include <functional>
#include <map>

#include <QString>

#include "platform/ui/afxwin.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/mediafilemanager.h"

namespace branwel {
struct IBranwelCtrl;
struct ITreeNode;
struct IFileNode;
struct ITrackNode;
} // namespace branwel
namespace mediadb {
struct ISDKMediaDatabase;
}

class CPnlExportList : public CWnd, public IMediaFileEvents, private IDispatchEventHandler {
public:
    static constexpr UINT kTreeId = 1011;
    // Posted to itself with a counted node in wParam: the properties dialog opens outside the
    // control's event.
    static constexpr UINT kPropertiesMessage = 0x700;
    static constexpr UINT kFileSetPicture = 1543;
    static constexpr UINT kTrackPicture = 1544;
    // The node types of the tree's file-set and track nodes.
    static constexpr LONG kFileSetNode = 0x20000;
    static constexpr LONG kTrackNode = 0x40000;

    // What "Properties" opens for a file-set node or a track node; without one installed, the
    // file-set and track information dialogs, modal.
    struct PropertiesDialogs {
        std::function<void(CWnd* parent, branwel::IFileNode* node)> fileSet;
        std::function<void(CWnd* parent, branwel::ITrackNode* node)> track;
    };

    // Registers with the media-file manager: the given one, or the program's (made on first use).
    explicit CPnlExportList(IMediaFileManager* manager = nullptr);
    ~CPnlExportList() override;

    BOOL Create(LPCWSTR name, const RECT& rect, CWnd* parent, UINT id);

    // The node's tracks go into the player's tiles from the active one on.
    virtual void OnDefaultAction(branwel::ITreeNode* node, bool keyboard);
    // Builds the whole tree again from the media-file manager.
    void RefillTree();

    // The tree's interface (not counted), null before creation and after destruction.
    branwel::IBranwelCtrl* GetTree() const { return m_pTree; }
    HWND GetTreeHost() const { return m_hTreeHost; }
    // The file-set node of the set name, or null (counted).
    branwel::ITreeNode* FindFileSetNode(const QString& setName);

    // Tests replace what "Properties" opens; an empty value restores the dialogs.
    static void SetPropertiesDialogs(PropertiesDialogs dialogs);
    // The stall time-out of the authenticity check (tests).
    void SetAuthenticationStallTimeout(int ms) { m_stallMs = ms; }

    // IMediaFileEvents
    void OnBlockFormatOpened(::ISDKMediaDatabase* database) override;
    void OnMediaFileOpened(::ISDKMediaDatabase* database, int track) override;
    void OnMediaFileClosed(const QString& path) override;
    void OnMediaFileFailed(const QString&, int) override {}

    // The track label a track without a name gets when it is added alone: its number (shifted
    // right by 16 bits from 0x10000 on) as four digits.
    static QString TrackNumberLabel(int track);

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnDestroy() override;
    LRESULT OnProperties(WPARAM wParam, LPARAM lParam);

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    void OnAuthenticateRequest(IUnknown* node);
    void ShowProperties(branwel::ITreeNode* node);
    // Calls add with the set name and path of the database's file, when it belongs to a set; a
    // failed node operation ends it and is traced under place.
    void AddFromFile(::ISDKMediaDatabase* database, LPCWSTR place,
                     const std::function<void(const QString& setName, const QString& path)>& add);
    void AddFileTracks(const QString& setName, const QString& path, ::ISDKMediaDatabase* database);
    void AddTrack(const QString& setName, const QString& path, ::ISDKMediaDatabase* database, int track);
    void AddTrackNode(branwel::ITreeNode* set, const QString& path, int track, const QString& label);
    branwel::ITreeNode* FindTrackNode(branwel::ITreeNode* set, const QString& path, int track);
    branwel::ITreeNode* GetFileSetNode(const QString& setName);
    IMediaFileManager* Manager() const;
    void AddPictures();

    IMediaFileManager* m_pGivenManager;
    IMediaFileManager* m_pManager;
    branwel::IBranwelCtrl* m_pTree = nullptr; // one reference
    HWND m_hTreeHost = nullptr;
    CDispatchSink m_sink;
    // Image index -> bitmap, loaded at construction; each passes to a picture that owns it.
    std::map<int, HBITMAP> m_images;
    int m_stallMs;
};
