// The view value object behind ISDKView.
#pragma once

#include <map>

#include "common/objecttracker.h"
#include "view/sdkview.h"

// Tile values sit in separate maps keyed by tile number, and a missing key stands for the default.
// The setters store without checking the tile against the layout; only the active tile is checked.
class CTNXView : public CObjectTracker, public ISDKView {
public:
    // Tiles without cameras, active tile 1.
    explicit CTNXView(int layout);
    // A member-wise copy would share m_pObject without a reference of its own and release it
    // twice. CopyFrom copies the values and takes that reference.
    CTNXView(const CTNXView&) = delete;
    CTNXView& operator=(const CTNXView&) = delete;
    // Releases the object.
    ~CTNXView() override;

    // The tile count of a layout code; its mirror and flip bits (0x300) do not count. 0 for
    // codes without a layout.
    static int TileCountOf(int layout);

    int GetLayout() const override { return m_nLayout; }
    // The layout a device reports for what it shows; the tiles keep their cameras.
    void SetLayout(int layout) { m_nLayout = layout; }
    int GetAspectMode() const override { return m_nAspectMode; }
    void SetAspectMode(int mode) override { m_nAspectMode = mode; }
    // Worked out from the layout code on each call, so it follows SetLayout at once.
    int GetCameoCount() const override { return TileCountOf(m_nLayout); }
    CameraId GetCamera(int tile) const override;
    void SetCamera(int tile, const CameraId& camera) override;
    int GetCameoAspect(int tile) const override;
    void SetCameoAspect(int tile, int code) override { m_aspects[tile] = code; }
    SDKDigitalZoom GetDigitalZoom(int tile) const override;
    void SetDigitalZoom(int tile, const SDKDigitalZoom& zoom) override { m_zooms[tile] = zoom; }
    void SetPosition(int tile, int position) override { m_positions[tile] = position; }
    int GetPosition(int tile) const override;
    void SetDewarpedView(int tile, double pan, double tilt, double zoom) override;
    void GetDewarpedView(int tile, double& pan, double& tilt, double& zoom) const override;
    int GetActiveCameo() const override { return m_nActiveCameo; }
    // Checked against the layout of the moment, so set the layout first; SetLayout does not look
    // at the active tile again.
    void SetActiveCameo(int tile) override;
    int GetAspectSummary(SDKAspectSummary& summary) const override;
    void SetObject(IUnknown* object) override;
    IUnknown* GetObject() const override;
    void SetName(const QString& name) override { m_strName = name; }
    // Refers to the member itself: it changes with SetName and ends with the view.
    const QString& GetName() const override { return m_strName; }
    void SetIsMonitorWall(bool on) override { m_bIsMonitorWall = on; }
    bool GetIsMonitorWall() const override { return m_bIsMonitorWall; }
    void SetHighBandwidthMode(bool on) override { m_bHighBandwidthMode = on; }
    bool GetHighBandwidthMode() const override { return m_bHighBandwidthMode; }
    void ReplaceDevice(const QString& oldDevice, const QString& newDevice) override;
    void SetSyncWithPlayer(bool on) override { m_bSyncWithPlayer = on; }
    bool GetSyncWithPlayer() const override { return m_bSyncWithPlayer; }
    void CopyFrom(const ISDKView* other) override;
    bool IsEqual(const ISDKView* other) const override;
    bool IsDifferent(const ISDKView* other) const override { return !IsEqual(other); }
    // Runs the whole search, so a caller that needs the device should call GetConnectedDevice once
    // and test the result.
    bool HasConnectedDevice() const override { return GetConnectedDevice() != nullptr; }
    ISDKDeviceProxy* GetConnectedDevice() const override;

private:
    // Keeps the mirror and flip bits: 0x102 and 2 both have four tiles but compare as different
    // layouts.
    int m_nLayout;
    std::map<int, CameraId> m_cameras;
    // Null or exactly one reference, given back by SetObject or the destructor.
    IUnknown* m_pObject = nullptr;
    int m_nAspectMode = 0;
    std::map<int, int> m_aspects;
    std::map<int, SDKDigitalZoom> m_zooms;
    std::map<int, int> m_positions;
    std::map<int, SDKDewarpedView> m_dewarpedViews;
    int m_nActiveCameo = 1;
    QString m_strName;
    // Belongs to this view alone: CopyFrom reads it but does not copy it, and IsEqual ignores it.
    bool m_bSyncWithPlayer = false;
    // This flag and the next are copied but not compared.
    bool m_bIsMonitorWall = false;
    bool m_bHighBandwidthMode = false;
};
