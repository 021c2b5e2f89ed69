// The track writers that have a recording device write a native archive itself: they obtain the
// recorder's archive writer through its direct-control interface (or, for an opened archive, the
// export-archive device's), configure and start it, relay its progress and its final status to
// their observers and cancel it on request. Families D and B differ only in the interfaces they
// reach, the media-database family codes they accept and the write mode of family B; both are
// one template over a family description.
//
// User-interface thread only: the archive writer's events arrive on the thread that obtained it.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "export/trackwriters.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/recording.h"
#include "tarnix/archive.h"
#include "tarnix/direct.h"
#include "tarnix/enums.h"

// The size limit handed to every archive writer (kilobytes per file of the set).
inline constexpr LONG kDeviceArchiveMaxFileSize = 4541000;

// How a family reaches its recorder: through the connected device, or through the device proxy
// its media database holds (an opened archive); none when the family code is not the writer's.
enum class DeviceArchivePath { None, Device, VideoProxy };

// Each family's interfaces, accepted database family codes and trace texts ("as written": the
// call the trace names).
struct TavikDFamily {
    using ArchiveWriter = TavikADirect::IArchiveWriter;
    using DirectControl = TavikADirect::IDeviceDirectControl;
    using Events = TavikADirect::_IArchiveWriterEvents;
    static constexpr bool kHasMode = false;
    static constexpr const char16_t* kClass = u"TavikD::CTavikDTrackWriter";
    static constexpr const char16_t* kConstructor = u"TavikD::CTavikDTrackWriter::CTavikDTrackWriter";
    static constexpr const char16_t* kPutFileName = u"m_pWriter->put_FileName(bstrFileName)";
    static DeviceArchivePath PathOf(int familyKind)
    {
        return familyKind == 3 ? DeviceArchivePath::Device
                               : (familyKind == 7 ? DeviceArchivePath::VideoProxy : DeviceArchivePath::None);
    }
    static HRESULT PutMode(ArchiveWriter*, bool) { return S_OK; }
};

struct TavikBFamily {
    using ArchiveWriter = TavikB::IArchiveWriter;
    using DirectControl = TavikB::IDeviceDirectControl;
    using Events = TavikB::_IArchiveWriterEvents;
    static constexpr bool kHasMode = true;
    static constexpr const char16_t* kClass = u"TavikB::CTavikBTrackWriter";
    static constexpr const char16_t* kConstructor = u"TavikB::CTavikBTrackWriter::CTavikBTrackWriter";
    static constexpr const char16_t* kPutFileName = u"m_pWriter->put_FileName(file)";
    static DeviceArchivePath PathOf(int familyKind)
    {
        return familyKind == 2 || familyKind == 11 ? DeviceArchivePath::Device : DeviceArchivePath::None;
    }
    static HRESULT PutMode(ArchiveWriter* writer, bool live)
    {
        return writer->put_Mode(live ? TavikB::awmLive : TavikB::awmPlayback);
    }
};

template <class Family>
class CDeviceTrackWriter final : public CObjectTracker,
                                 public ISDKTrackWriter,
                                 public ISpaceReportingTrackWriter,
                                 private IDispatchEventHandler {
public:
    using ArchiveWriter = typename Family::ArchiveWriter;

    CDeviceTrackWriter();
    // Cancels a running archive writer.
    ~CDeviceTrackWriter() override;
    CDeviceTrackWriter(const CDeviceTrackWriter&) = delete;
    CDeviceTrackWriter& operator=(const CDeviceTrackWriter&) = delete;

    void AttachObserver(ISDKTrackWriterEvents* observer) override;
    void DetachObserver(ISDKTrackWriterEvents* observer) override;
    void SetCameraId(const CameraId& video, const CameraId& audio) override;
    void SetStartTime(DATE utc) override { m_StartTime = utc; }
    void SetEndTime(DATE utc) override { m_EndTime = utc; }
    // The name gets ".qzt" in place of a three-letter extension, or appended. False when no
    // archive writer was obtained or it refused to start; no failure leaves as an exception.
    bool StartRecording(const QString& fileName) override;
    void StopRecording() override;
    // Everything but ASF.
    bool SetFormat(int format) override { return format != EXPORT_FORMAT_ASF; }
    int GetFormat() override { return m_format; }
    void SetMode(int mode) override { m_mode = mode; }
    // ".qzt" (the catalogue) and the data files of the set present now (".001.qzd", ...).
    std::vector<QString> GetFileExtensions() override;

    // The archive writer's status; awsFailure without one or when it cannot be read.
    int GetStatus();
    // The archive's path the last start used; empty before.
    const QString& GetArchivePath() const { return m_archivePath; }
    // The stop it reported was the archive writer's full disk.
    bool StoppedForLackOfSpace() const override { return m_diskFull; }

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    void OnRecordingProgress(IUnknown* source, LONG progress);
    bool InitializeWriter(const QString& path);
    // Unadvises, cancels (traced or not) and drops the archive writer.
    void DropWriter(bool traceCancel);
    template <class F> void ForEachObserver(F&& call);

    CDispatchSink m_sink;
    CComPtr<ArchiveWriter> m_pWriter;
    int m_mode = 0;
    int m_format = 0;
    CameraId m_CameraIdVideo;
    CameraId m_CameraIdAudio;
    DATE m_StartTime = 0;
    DATE m_EndTime = 0;
    QString m_archivePath;
    // The archive writer's final status was told; later events of it repeat it.
    bool m_stopReported = false;
    bool m_diskFull = false;
    std::vector<ISDKTrackWriterEvents*> m_observers;
    // Cleared by the destructor, so that a callback that destroys the writer ends the loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

namespace TavikD {
using CTavikDTrackWriter = CDeviceTrackWriter<TavikDFamily>;
}
namespace TavikB {
using CTavikBTrackWriter = CDeviceTrackWriter<TavikBFamily>;
}

// The stop reason a final archive-writer status gives, -1 for a status that is not final.
int StopReasonOfArchiveStatus(int status);
// The archive's name for a file name: ".qzt" in place of a three-letter extension, or appended.
QString DeviceArchivePathOf(const QString& fileName);
