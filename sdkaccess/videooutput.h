// The video outputs (monitor outputs) of a connected decoder and their channels. An output
// translates between the device's layout descriptions and the program's display modes (the
// view layout codes), applies a view to the device (layout, then each tile's camera on the
// channel of the same number) and keeps a view of what its channels show.
//
// The sources shown on outputs are counted process-wide; each output adds what its channels show
// and takes exactly that away again on its next update and when it goes, so one output never
// disturbs another's counts. A source no channel shows any more is reported released (the
// capture server stops fetching its pictures).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "model/uri.h"
#include "platform/com/ptr.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/io.h"

struct IDevice;
struct ISystem;
class CTNXView;
class CTNXVideoOutput;
namespace TNX {
struct IMediaSession;
}

// A source on an output channel: the device's URL record and the input number.
struct VideoOutputSource {
    CUri url;
    LONG input = 0;
    // By scheme, user, password, authority, port and query (code units), then the input.
    bool operator<(const VideoOutputSource& other) const;
};

// How many output channels of all outputs show the source.
int CountOfSourceOnOutputs(const VideoOutputSource& source);
// Told when no channel shows a source any more (the capture server's release).
void SetSourceReleasedHandler(std::function<void(const VideoOutputSource&)> handler);

class CTNXVideoOutputChannel : public CObjectTracker, private IDispatchEventHandler {
public:
    // system: the model whose devices name the sources (may be null).
    CTNXVideoOutputChannel(CTNXVideoOutput* owner, TNX::IVideoOutputChannel* channel, ISystem* system);
    ~CTNXVideoOutputChannel() override;
    CTNXVideoOutputChannel(const CTNXVideoOutputChannel&) = delete;
    CTNXVideoOutputChannel& operator=(const CTNXVideoOutputChannel&) = delete;

    SHORT GetIndex() const { return m_nIndex; }
    const VideoOutputSource& GetSource() const { return m_source; }
    void UpdateConnection(TNX::IMediaSession* session);

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;

    CTNXVideoOutput* m_pOwner;
    CComPtr<TNX::IVideoOutputChannel> m_pIVideoOutputChannel;
    ISystem* m_pSystem;
    SHORT m_nIndex = 0;
    VideoOutputSource m_source;
    CDispatchSink m_sink;
};

class CTNXVideoOutput : public CObjectTracker, public ISDKVideoOutput {
public:
    // device: the owning connected device; number counts from 1. system: the model that finds
    // the cameras' devices and video-input entries (may be null: nothing is known of them).
    CTNXVideoOutput(ISDKDeviceProxy* device, int number, ISystem* system);
    ~CTNXVideoOutput() override;
    CTNXVideoOutput(const CTNXVideoOutput&) = delete;
    CTNXVideoOutput& operator=(const CTNXVideoOutput&) = delete;

    // ---- ISDKVideoOutput
    void AttachObserver(ISDKVideoOutputEvents* observer) override;
    void DetachObserver(ISDKVideoOutputEvents* observer) override;
    ISDKDeviceProxy* GetDevice() override { return m_pDevice; }
    int GetNumber() const override { return m_nNumber; }
    const QString& GetName() const override { return m_strName; }
    IUnknown* GetIUnknown() override;
    void SetView(ISDKView* view, bool disconnectEmpty) override;
    ISDKView* GetView() override;
    const std::vector<int>& GetDisplayModes() const override { return m_displayModes; }
    int GetCurrentDisplayMode() override { return _getCurrentDisplayMode(); }
    bool IsDisplayModeSupported(int mode) const override;

    // The mode of the first table row with the description, 0 when none; 26 reads as 33 when
    // 38 is supported.
    int DescriptionToDisplayMode(const QString& description) const;
    // The description of the first row with the mode, empty when none.
    static QString DisplayModeToDescription(int mode);
    // The alias of a requested mode; 0 when it has none.
    int AliasOf(int mode) const;

    bool SetRequestedDisplayMode(const QString& description);
    // Called by the channels when their source changed.
    void OnChannelChanged();
    void DisplayConfigurationChanged(TNX::IDisplayConfiguration* configuration);

private:
    class OutputEvents;
    class OutputEvents2;

    int _getCurrentDisplayMode();
    void _getDisplayModeList();
    void MapCameos(ISDKView& view, bool disconnectEmpty);
    void AssignCameraToChannel(ISDKView& view);
    void UpdateView();
    void NotifyViewChanged();
    // The device's layouts, each with a reference; empty on failure.
    std::vector<CComPtr<TNX::IDisplayLayout>> SupportedLayouts();
    CComPtr<TNX::IVideoOutputChannel> ChannelItem(int index);
    IDevice* ModelDevice() const;

    std::vector<ISDKVideoOutputEvents*> m_observers;
    ISDKDeviceProxy* m_pDevice;
    ISystem* m_pSystem;
    CComPtr<TNX::IVideoOutput> m_pIVideoOutput;
    int m_nNumber = 0;
    QString m_strName;
    std::unique_ptr<CTNXView> m_pView;
    std::vector<int> m_displayModes;
    std::map<int, int> m_aliases;
    std::map<int, std::unique_ptr<CTNXVideoOutputChannel>> m_channels;
    // What this output added to the shared counts.
    std::vector<VideoOutputSource> m_counted;
    std::unique_ptr<OutputEvents> m_events;
    std::unique_ptr<OutputEvents2> m_events2;
    CDispatchSink m_sink;
    CDispatchSink m_sink2;
};
