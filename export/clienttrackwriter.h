// The track writer of every camera and format no recorder writes itself: it pulls the camera's
// streams through the SDK's media-file writer into an ASF or MPEG-4 file on this computer.
#pragma once

#include <set>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/recording.h"
#include "tarnix/writer.h"

class CDevice;
namespace mediadb {
struct ISDKMediaDatabase;
}

// Where the writer finds a camera's media database and its connected device: the facade by
// default.
struct ITrackWriterSources {
    virtual ~ITrackWriterSources() = default;
    virtual mediadb::ISDKMediaDatabase* GetDatabase(const CameraId& camera) = 0;
    virtual CDevice* GetConnectedDevice(const CameraId& camera) = 0;
    // The system model's name and aspect code of a live camera; false when the model does not
    // know its device. The model's answer by default.
    virtual bool GetModelCamera(const CameraId& camera, QString& name, int& aspect);
};
// Not owned; null: the facade's.
void SetTrackWriterSources(ITrackWriterSources* sources);

// The name and source URL an export gives the stream of a live camera of a connected device: the
// model's camera name and the device's address with the model's "?aspect="; for a device the
// model does not know, the first track its database lists for the camera and no aspect.
void DescribeLiveCameraSource(CDevice& device, const CameraId& camera, QString& name, QString& url);

class CTrackWriter final : public CObjectTracker, private IDispatchEventHandler, public ISDKTrackWriter {
public:
    // Kilobytes per file and further files of the SDK's writer (0: no limit).
    static constexpr LONG MAX_FILE_SIZE = 2048000;
    static constexpr LONG MAX_FILE_NUMBER = 0;

    CTrackWriter();
    ~CTrackWriter() override;
    CTrackWriter(const CTrackWriter&) = delete;
    CTrackWriter& operator=(const CTrackWriter&) = delete;

    void AttachObserver(ISDKTrackWriterEvents* observer) override;
    void DetachObserver(ISDKTrackWriterEvents* observer) override;
    void SetCameraId(const CameraId& video, const CameraId& audio) override;
    void SetStartTime(DATE utc) override;
    void SetEndTime(DATE utc) override;
    bool StartRecording(const QString& fileName) override;
    void StopRecording() override;
    bool SetFormat(int format) override;
    int GetFormat() override;
    void SetMode(int mode) override;
    std::vector<QString> GetFileExtensions() override;

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    // Adds the camera's streams to the SDK's writer; false when the mode is unknown. *added
    // tells whether a video stream went in.
    bool InitializeTracks(bool* added);
    bool InitializeExportTracks();
    bool InitializeLiveTracks();
    void SetTime(DATE utc, bool start);

    CComPtr<TNX::IMediaFileWriter> m_pWriter;
    CDispatchSink m_sink;
    int m_mode = 0;
    int m_format = 0;
    CameraId m_CameraIdVideo;
    CameraId m_CameraIdAudio;
    std::set<ISDKTrackWriterEvents*> m_observers;
};
