// A VCA manager that does nothing and holds nothing: off, no search methods, no presets, no
// configuration. A test's fake derives from it and overrides only what the code under test asks;
// the test links the device layer (vantrel_sdkaccess).
#pragma once

#include <QString>
#include <QStringList>

#include "sdkaccess/vcaapi.h"

namespace vt::testing {

class VcaManagerStub : public IVcaManager {
public:
    void AttachObserver(IVcaConfigEvents*) override {}
    void DetachObserver(IVcaConfigEvents*) override {}
    void SetMode(int) override {}
    int GetMode() const override { return 0; }
    void SetPropertyPanelValue(int) override {}
    int GetPropertyPanelValue() const override { return 0; }
    void SetDisplayMode(int) override {}
    int GetDisplayMode() const override { return 0; }
    void SelectSearchMethod(const QString&) override {}
    void RequestDefaultPlugin() override {}
    void RefreshPlugin() override {}
    VcaSearchMethods GetSearchMethods() override { return {}; }
    QStringList GetTabNames() override { return {}; }
    void SetTabPage(const QString&) override {}
    ULONG GetViProcId() override { return 0; }
    QString GetSearchMethodName() override { return {}; }
    void SynchronizeConfigData(const CameraId&, double, int) override {}
    IVcaPresets* GetPresets() override { return nullptr; }
    IUnknown* GetVcaConfigData() override { return nullptr; }
    void SetVcaConfigData(IUnknown*) override {}
};

} // namespace vt::testing
