// The archive writer: copies a time span of chosen tracks of the connected archive into a new
// .qzt file set through the SDK's archive file writer, and estimates beforehand how large that
// copy will be.
//
// The estimate runs on the thread that obtained the writer; the copy runs on the writer's
// worker thread, which serves a message window of its own. Progress and the estimate reach the
// obtaining thread as _IArchiveWriterEvents through an owner-thread relay (the worker never
// posts to the writer itself, so a writer released while records are queued is not reached
// after it is gone). After every recording its final status is set before the last
// RecordingProgress of 100.
//
// The copy reads a reader of its own, opened on the same file set, so that it shares no read
// position with the other parties of the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/win32/wintypes.h"
#include "quendar/module.h"
#include "quendar/runtime/lock.h"
#include "quendar/search/relay.h"
#include "tarnix/archive.h"
#include "tarnix/device.h"

namespace Quendar {

// The window class and title of the worker's message window.
inline constexpr char16_t kArchiveWriterWindowClass[] = u"Quendar Proxy - Archive Writer - Message Window";
inline constexpr char16_t kArchiveWriterWindowTitle[] = u"Tavik A Device Proxy Message Window";

// Messages of the message window.
inline constexpr UINT kWriteArchiveMessage = WM_USER + 101;
inline constexpr UINT kFinishArchiveMessage = WM_USER + 103;

// One track of a recording: adds the track and its samples to the new file set.
class CRecordingStream {
public:
    CRecordingStream(ULONG trackId, TNX::IArchiveFileWriter* writer);
    ~CRecordingStream();
    CRecordingStream(const CRecordingStream&) = delete;
    CRecordingStream& operator=(const CRecordingStream&) = delete;

    HRESULT AddTrackToFile(TNX::IMediaFileTrack* track);
    HRESULT AddMediaSampleToFile(TNX::IMediaFileSample* sample);
    ULONG TrackId() const { return m_trackId; }

private:
    ULONG m_trackId;
    CComPtr<TNX::IArchiveFileWriter> m_writer;
};

class CArchiveWriterRelay;

class CArchiveWriter : public CComObjectRootEx<CComMultiThreadModel>,
                       public ModuleCounted,
                       public vt::DispatchImpl<CArchiveWriter, TavikADirect::IArchiveWriter>,
                       public vt::ConnectionPointContainerImpl,
                       public vt::ProvideClassInfo2Impl<TavikADirect::_IArchiveWriterEvents>,
                       public IRelayTarget {
public:
    using ComInterfaces =
        vt::InterfaceMap<TavikADirect::IArchiveWriter, vt::Via<IDispatch, TavikADirect::IArchiveWriter>,
                         IConnectionPointContainer, IProvideClassInfo2, vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
    static const vt::DispatchTable<CArchiveWriter> kDispatchTable;

    static constexpr DATE kDefaultStartTime = -36522.0; // 1800-01-01
    static constexpr DATE kDefaultEndTime = 73051.0; // 2100-01-01
    static constexpr LONG kDefaultMaxFileSize = 0x500000;

    CArchiveWriter();
    void FinalRelease();

    // Keeps the proxy and its shared reader and starts the worker. E_FAIL when the worker or its
    // window cannot be made; the writer then reports awsFailure and refuses to start.
    HRESULT Initialize(ULONG trackCount, TNX::IDeviceProxy* proxy, TNX::IMediaFileReader* reader);

    // IArchiveWriter
    HRESULT AddTrack(LONG trackId) override;
    HRESULT ClearTracks() override;
    HRESULT put_StartTime(DATE value) override;
    HRESULT get_StartTime(DATE* pValue) override;
    HRESULT put_EndTime(DATE value) override;
    HRESULT get_EndTime(DATE* pValue) override;
    HRESULT StartSizeEstimation() override;
    HRESULT StartRecording() override;
    HRESULT Cancel() override;
    HRESULT put_Filename(BSTR value) override;
    HRESULT get_Filename(BSTR* pValue) override;
    HRESULT get_Status(TavikADirect::ArchiveWriterStatusEnum* pValue) override;
    HRESULT put_MaxFileSize(LONG value) override;
    HRESULT get_MaxFileSize(LONG* pValue) override;

    // The status as the dispatch side hands it out.
    HRESULT GetStatusValue(LONG* pValue);

    // IRelayTarget
    bool AcquireForRelay() override;
    void ReleaseFromRelay() override;
    void OnRelayed(HookMessage message, WPARAM first, LPARAM second) override;

    // The message window's procedure for this writer (worker thread).
    LRESULT OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // What a recording copies, fixed when it starts.
    struct Job {
        std::int64_t start = 0; // the span in the 100 ns base; a sample at the end is not in it
        std::int64_t end = 0;
        CComPtr<TNX::IMediaFileReader> reader;
        CComPtr<TNX::IArchiveFileWriter> writer;
        QString setName; // the catalogue the writer made
    };

    void ArchiveWriterThread();
    void OnSizeEstimation();
    void OnWriteArchive();
    void OnFinishArchive();
    // Ends the recording: the writer finishes, the final status is set and a failed copy's files
    // are deleted.
    void FinishArchive();
    HRESULT CopySpan(const Job& job);
    void ReportRecordingProgress(std::int64_t time, std::int64_t first, std::int64_t last);
    static void DeleteFileset(const QString& catalogue);
    // A reader of the copy's own, opened on the set the shared reader reads.
    HRESULT OpenCopyReader(TNX::IMediaFileReader** ppReader);
    bool IsBusy() const;
    void Fire(DISPID dispid, const CComVariant& value);
    bool PostRelay(HookMessage message, WPARAM first);

    RefPtr<CArchiveWriterRelay> m_relay;
    CComPtr<TNX::IDeviceProxy> m_proxy;
    std::atomic<LONG> m_status{TavikADirect::awsInitialized};
    CComPtr<TNX::IMediaFileReader> m_reader;
    std::set<ULONG> m_tracks;
    ULONG m_trackCount = 0;
    DATE m_startTime = kDefaultStartTime;
    DATE m_endTime = kDefaultEndTime;
    QString m_filename;
    LONG m_maxFileSize = kDefaultMaxFileSize;
    std::map<ULONG, std::unique_ptr<CRecordingStream>> m_streams;
    Job m_job; // written by StartRecording before the copy is posted; read by the worker
    HRESULT m_copyResult = S_OK; // worker only
    std::atomic<bool> m_cancel{false};
    mutable CRL_CriticalSection m_lock; // status checks and changes, the settings, the streams

    std::thread m_worker;
    std::atomic<HWND> m_window{nullptr};
    std::mutex m_workerMutex;
    std::condition_variable m_workerSignal;
    bool m_workerStarted = false; // under m_workerMutex
    bool m_workerEnded = false;

    vt::ConnectionPoint<IPropertyNotifySink> m_propertyNotify;
    vt::ConnectionPoint<IDispatch> m_events;
};

// A writer for `trackCount` tracks of `source`, read through `reader`. A writer whose worker
// could not be started is handed out all the same, with status awsFailure; the result is that of
// the interface query.
HRESULT CreateArchiveWriter(ULONG trackCount, TNX::IDeviceProxy* source, TNX::IMediaFileReader* reader,
                            TavikADirect::IArchiveWriter** ppWriter);

} // namespace Quendar
