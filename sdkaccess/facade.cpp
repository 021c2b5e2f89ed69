#include "sdkaccess/facade.h"

#include "common/cameraid.h"
#include "model/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/filemanager.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/sdkdevice.h"

namespace {
IFacadeServices* g_pServices = nullptr;
ISDKFacade* g_pFacade = nullptr;
ISDKAppl* g_pAppl = nullptr;
} // namespace

CTNXFacade::CTNXFacade(IFacadeServices* services) : m_services(services) {}

CTNXFacade::~CTNXFacade()
{
    for (IMediaDatabaseManager*& manager : m_managers) {
        delete manager;
        manager = nullptr;
    }
    DeleteMediaFileManager();
    DeleteDeviceConnector();
    delete m_fileManager;
    m_fileManager = nullptr;
    delete m_commentator;
    m_commentator = nullptr;
}

ISDKDeviceProxy* CTNXFacade::GetCameraDevice(const CDeviceItem& item)
{
    return GetDevice(QString::fromUtf16(reinterpret_cast<const char16_t*>(item.GetDevice())));
}

ISDKDeviceProxy* CTNXFacade::GetDevice(const QString& url)
{
    IDeviceLayer* layer = GetDeviceLayer();
    return layer ? layer->FindConnectedDevice(url) : nullptr;
}

ISDKMediaDatabase* CTNXFacade::GetCameraMediaDatabase(const CameraId& camera)
{
    const QString device = QString::fromUtf16(reinterpret_cast<const char16_t*>(camera.GetDevice()));
    switch (camera.GetType()) {
    case CameraId::typeVideo:
    case CameraId::typeSource:
        return GetMediaDatabase(device);
    case CameraId::typeTrack: {
        IMediaFileManager* files = FindMediaFileManager();
        return files ? files->GetMediaDatabase(device) : nullptr;
    }
    default:
        return nullptr;
    }
}

ISDKMediaDatabase* CTNXFacade::GetMediaDatabase(const QString& url)
{
    if (ISDKDeviceProxy* device = GetDevice(url))
        return device->GetMediaDatabase();
    IMediaFileManager* files = FindMediaFileManager();
    return files ? files->GetMediaDatabase(url) : nullptr;
}

IMediaDatabaseManager* CTNXFacade::GetMediaDatabaseManager(int kind)
{
    if (kind != 1 && kind != 2)
        return nullptr;
    IMediaDatabaseManager*& manager = m_managers[kind - 1];
    if (!manager && m_services)
        manager = m_services->CreateMediaDatabaseManager(kind);
    return manager;
}

IFileManager* CTNXFacade::GetFileManager()
{
    if (!m_fileManager && m_services)
        m_fileManager = m_services->CreateFileManager();
    return m_fileManager;
}

ICommentator* CTNXFacade::GetCommentator()
{
    if (!m_commentator && m_services)
        m_commentator = m_services->CreateCommentator();
    return m_commentator;
}

void CTNXFacade::StartMediaDatabaseUpdates()
{
    for (int kind : {1, 2}) {
        if (IMediaDatabaseManager* manager = GetMediaDatabaseManager(kind))
            manager->StartUpdates();
    }
}

void CTNXFacade::StopMediaDatabaseUpdates()
{
    for (int kind : {1, 2}) {
        if (IMediaDatabaseManager* manager = GetMediaDatabaseManager(kind))
            manager->StopUpdates();
    }
}

void CTNXFacade::FireDatabasesChanged(ISDKMediaDatabase* database)
{
    for (IMediaDatabaseManager* manager : m_managers) {
        if (manager)
            manager->FireDatabasesChanged(database);
    }
}

void SetFacadeServices(IFacadeServices* services)
{
    g_pServices = services;
}

ISDKFacade* GetFacade()
{
    if (!g_pFacade)
        g_pFacade = new CTNXFacade(g_pServices);
    return g_pFacade;
}

ISDKFacade* FindFacade()
{
    return g_pFacade;
}

void DeleteFacade()
{
    ISDKFacade* facade = g_pFacade;
    g_pFacade = nullptr;
    delete facade;
}

void CAppl::OnAppWindowMoved(int x, int y)
{
    const std::set<IEvents*> listeners = m_listeners;
    for (IEvents* listener : listeners)
        listener->OnAppWindowMoved(x - m_lastX, y - m_lastY);
    m_lastX = x;
    m_lastY = y;
}

ISDKAppl* GetAppl()
{
    if (!g_pAppl)
        g_pAppl = new CAppl;
    return g_pAppl;
}

void DeleteAppl()
{
    ISDKAppl* appl = g_pAppl;
    g_pAppl = nullptr;
    delete appl;
}
