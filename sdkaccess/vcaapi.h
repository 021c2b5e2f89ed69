// The VCA interfaces the viewer reaches through the facade: the VCA manager (IVcaManager), its
// preset store (IVcaPresets) and what a tile's VCA configuration tells its observers
// (IVcaConfigEvents). User-interface thread only.
#pragma once

#include <set>
#include <utility>

#include <QString>
#include <QStringList>

#include "platform/base/types.h"

class CameraId;
struct IUnknown;

// Search methods of a VCA plug-in: (name, id), ordered by name (code units), then id.
using VcaSearchMethods = std::set<std::pair<QString, ULONG>>;

struct IVcaConfigEvents {
    virtual void OnPluginOperational(UINT tile) = 0;
    virtual void OnVcaConfigOff(UINT tile) = 0;
    virtual void OnPropertyPanelSizeChanged(UINT tile, int width, int height) = 0;
    virtual void OnSearchMethodsChanged(UINT tile) = 0;
    virtual void OnTabNamesChanged(UINT tile) = 0;
    virtual void OnPresetCompatibility(UINT tile, int preset, bool compatible) = 0;
    virtual void OnConfigDataRequestDone(UINT tile) = 0;

protected:
    ~IVcaConfigEvents() = default;
};

struct IVcaPresets {
    virtual ~IVcaPresets() = default;
    // The preset's name and the VCA processor id of its configuration; false when there is no
    // readable preset of that number.
    virtual bool GetPreset(int number, QString& name, ULONG& viProcId) = 0;
    // Hands the preset to the active tile's configuration; false without either.
    virtual bool ApplyPreset(int number) = 0;
    // Stores the active tile's configuration under the number; false when there is none.
    virtual bool StorePreset(int number, const QString& name) = 0;
};

// Modes: 0 off, 1 overlay (recorded VCA drawn on every tile with a camera), 2 configuration.
struct IVcaManager {
    virtual ~IVcaManager() = default;
    virtual void AttachObserver(IVcaConfigEvents* observer) = 0;
    virtual void DetachObserver(IVcaConfigEvents* observer) = 0;
    virtual void SetMode(int mode) = 0;
    virtual int GetMode() const = 0;
    virtual void SetPropertyPanelValue(int value) = 0;
    virtual int GetPropertyPanelValue() const = 0;
    // 0 off, 1 draw, 2 configure, 3 both.
    virtual void SetDisplayMode(int mode) = 0;
    virtual int GetDisplayMode() const = 0;
    virtual void SelectSearchMethod(const QString& name) = 0;
    virtual void RequestDefaultPlugin() = 0;
    virtual void RefreshPlugin() = 0;
    // The active tile's; empty without an active tile configuration.
    virtual VcaSearchMethods GetSearchMethods() = 0;
    virtual QStringList GetTabNames() = 0;
    virtual void SetTabPage(const QString& name) = 0;
    virtual ULONG GetViProcId() = 0;
    virtual QString GetSearchMethodName() = 0;
    // time: DATE. flag: let the camera's information fetch the camera's media database first.
    virtual void SynchronizeConfigData(const CameraId& camera, double time, int flag) = 0;
    virtual IVcaPresets* GetPresets() = 0;
    // The active tile's configuration data (TNX::IVcaConfigData), a reference the caller owns.
    virtual IUnknown* GetVcaConfigData() = 0;
    virtual void SetVcaConfigData(IUnknown* data) = 0;
};

// The manager that exists, or null; at most one at a time.
IVcaManager* CurrentVcaManager();
void SetCurrentVcaManager(IVcaManager* manager);
