// The facade through which the program finds the connected device, the media database of a URL
// or camera, and its long-lived services, and the application object that relays moves of the
// main window. User-interface thread only.
//
// The services of subsystems built elsewhere (players, timelines, the audio player, the
// recorder, sequencers, the commentator, the monitor-wall player, the export-folder watcher,
// the media-database managers, the VCA manager) come from an IFacadeServices that their own
// code installs; until then each answers null.
#pragma once

#include <set>

#include <QString>

#include "common/objecttracker.h"

class CameraId;
class CDeviceItem;
struct IFileManager;
struct ISDKDeviceProxy;
struct ISDKMediaDatabase;

// The media-database managers' part the facade and the media-file manager use.
struct IMediaDatabaseManager {
    virtual ~IMediaDatabaseManager() = default;
    // The database is about to go (or changed): the manager drops what it holds of it.
    virtual void FireDatabasesChanged(ISDKMediaDatabase* database) = 0;
    virtual void StartUpdates() = 0;
    virtual void StopUpdates() = 0;
};

struct ICommentator {
    virtual ~ICommentator() = default;
    virtual void AddComment(int key, const QString& text, bool flush) = 0;
};

// Makers of the services other subsystems build. Each returns a new object owned by the
// facade, or null when it cannot be made.
struct IFacadeServices {
    virtual ~IFacadeServices() = default;
    virtual IMediaDatabaseManager* CreateMediaDatabaseManager(int kind) = 0;
    virtual IFileManager* CreateFileManager() = 0;
    virtual ICommentator* CreateCommentator() = 0;
};

struct ISDKFacade {
    virtual ~ISDKFacade() = default;
    virtual ISDKDeviceProxy* GetCameraDevice(const CDeviceItem& item) = 0;
    virtual ISDKDeviceProxy* GetDevice(const QString& url) = 0;
    virtual ISDKMediaDatabase* GetCameraMediaDatabase(const CameraId& camera) = 0;
    virtual ISDKMediaDatabase* GetMediaDatabase(const QString& url) = 0;
    // Kind 1 or 2, made on first request; null for other kinds or without a maker.
    virtual IMediaDatabaseManager* GetMediaDatabaseManager(int kind) = 0;
    virtual IFileManager* GetFileManager() = 0;
    virtual ICommentator* GetCommentator() = 0;
    virtual void StartMediaDatabaseUpdates() = 0;
    virtual void StopMediaDatabaseUpdates() = 0;
    // Tells both media-database managers, where they exist, that the database changes or goes.
    virtual void FireDatabasesChanged(ISDKMediaDatabase* database) = 0;
};

class CTNXFacade : public CObjectTracker, public ISDKFacade {
public:
    explicit CTNXFacade(IFacadeServices* services = nullptr);
    // Deletes, in this order: the media-database managers 1 and 2, the media-file manager, the
    // device connector, the export-folder watcher and the commentator.
    ~CTNXFacade() override;

    ISDKDeviceProxy* GetCameraDevice(const CDeviceItem& item) override;
    ISDKDeviceProxy* GetDevice(const QString& url) override;
    ISDKMediaDatabase* GetCameraMediaDatabase(const CameraId& camera) override;
    ISDKMediaDatabase* GetMediaDatabase(const QString& url) override;
    IMediaDatabaseManager* GetMediaDatabaseManager(int kind) override;
    IFileManager* GetFileManager() override;
    ICommentator* GetCommentator() override;
    void StartMediaDatabaseUpdates() override;
    void StopMediaDatabaseUpdates() override;
    void FireDatabasesChanged(ISDKMediaDatabase* database) override;

private:
    IFacadeServices* m_services;
    IMediaDatabaseManager* m_managers[2] = {nullptr, nullptr};
    IFileManager* m_fileManager = nullptr;
    ICommentator* m_commentator = nullptr;
};

// Installs the makers of other subsystems' services (not owned); before the facade is made.
void SetFacadeServices(IFacadeServices* services);
// The singleton, made on first use. Find does not make it.
ISDKFacade* GetFacade();
ISDKFacade* FindFacade();
void DeleteFacade();

struct ISDKAppl {
    struct IEvents {
        virtual void OnAppWindowMoved(int dx, int dy) = 0;

    protected:
        ~IEvents() = default;
    };
    virtual ~ISDKAppl() = default;
    virtual void AddListener(IEvents* listener) = 0;
    virtual void RemoveListener(IEvents* listener) = 0;
    // Hands every listener the distance from the last position, then keeps the new one.
    virtual void OnAppWindowMoved(int x, int y) = 0;
};

class CAppl : public CObjectTracker, public ISDKAppl {
public:
    void AddListener(IEvents* listener) override { m_listeners.insert(listener); }
    void RemoveListener(IEvents* listener) override { m_listeners.erase(listener); }
    void OnAppWindowMoved(int x, int y) override;

private:
    std::set<IEvents*> m_listeners;
    int m_lastX = 0;
    int m_lastY = 0;
};

ISDKAppl* GetAppl();
void DeleteAppl();
