// The media-file writer (class MediaFileWriter): records the data streams it is given into .mp4
// or .asf files on a thread of its own (recording.h), and fires RecordingStopped, Progress and
// NewFileCreated on the thread that created it.
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include "core/ownerthread.h"
#include "core/time64.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"
#include "tarnix/time64.h"
#include "tarnix/writer.h"
#include "writer/recording.h"

namespace TNX {
namespace {

class CMediaFileWriter;

// What posted events may reach of the writer: the pointer is cleared (under the lock, which the
// events hold while they run) before the writer goes. Recursive: a sink may release the writer
// from inside an event.
struct Relay {
    // Held while an event runs, so clearing `owner` from another thread waits until that event has
    // returned.
    std::recursive_mutex mutex;
    CMediaFileWriter* owner = nullptr;
};

class CMediaFileWriter : public CComObjectRootEx<CComMultiThreadModel>,
                         public vt::DispatchImpl<CMediaFileWriter, IMediaFileWriter>,
                         public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<IMediaFileWriter, vt::Via<IDispatch, IMediaFileWriter>, IConnectionPointContainer>;
    static const vt::DispatchTable<CMediaFileWriter> kDispatchTable;

    CMediaFileWriter() : m_events(static_cast<IMediaFileWriter*>(this), vt::uuidof<_IMediaFileWriterEvents>())
    {
        AddConnectionPoint(m_events);
    }

    // The relay is made here, once the object exists. Queued events refer to it weakly instead of
    // holding a reference to the writer.
    HRESULT FinalConstruct()
    {
        EnsureOwnerThread();
        m_ownerThread = GetCurrentThreadId();
        m_relay = std::make_shared<Relay>();
        m_relay->owner = this;
        return S_OK;
    }

    // The order matters. Clearing the relay first cuts off events still in the queue; then the
    // worker is stopped and joined, because it reads m_stop in this object; the inputs are stopped
    // once nothing reads them any more.
    void FinalRelease()
    {
        {
            std::lock_guard lock(m_relay->mutex);
            m_relay->owner = nullptr;
        }
        // The relay's lock is released before this point, so the wait for the worker does not hold
        // it.
        m_stop.store(true);
        if (m_worker.joinable())
            m_worker.join();
        StopInputs();
        m_events.UnadviseAll();
    }

    // ---- IMediaFileWriter
    HRESULT get_FileSizeLimitKB(LONG* p) override { return Get(p, m_limitKb); }
    // Refused while a recording runs, through Put, like the other settings.
    HRESULT put_FileSizeLimitKB(LONG kilobytes) override
    {
        if (kilobytes < 0)
            return E_INVALIDARG;
        return Put(m_limitKb, kilobytes);
    }
    HRESULT get_MaximumNumberOfFiles(LONG* p) override { return Get(p, m_maxFiles); }
    HRESULT put_MaximumNumberOfFiles(LONG count) override
    {
        if (count < 0)
            return E_INVALIDARG;
        return Put(m_maxFiles, count);
    }
    HRESULT get_RecordingStartTime(ITime64** pp) override { return GetTime(pp, m_start); }
    HRESULT put_RecordingStartTime(ITime64* p) override { return PutTime(p, m_start); }
    HRESULT get_RecordingEndTime(ITime64** pp) override { return GetTime(pp, m_end); }
    HRESULT put_RecordingEndTime(ITime64* p) override { return PutTime(p, m_end); }
    HRESULT get_FileFormat(LONG* p) override { return Get(p, m_format); }
    // Any other number is refused here, so StartRecording passes on one of these three.
    HRESULT put_FileFormat(LONG format) override
    {
        if (format != mffNative && format != mffASF && format != mffMP4)
            return E_INVALIDARG;
        return Put(m_format, format);
    }

    // Looks up the replay interface behind the stream and stores it as an input. Streams can be
    // added until a recording starts, at most one video and one audio; the list is kept for later
    // recordings.
    HRESULT AddStream(IDataStream* pStream, MediaTypeEnum mediaType, LONG /*trackId*/, BSTR name, BSTR sourceUrl,
                      LONG /*number*/) override
    {
        if (!pStream)
            return E_POINTER;
        if (mediaType != mteVideo && mediaType != mteAudio)
            return E_INVALIDARG;
        CComPtr<IOpenDataStream3> open;
        CComPtr<IUnknown> unk;
        Writer::Input input;
        // The chain is stream, IOpenDataStream3, its stream 0, then the replay interface. It runs
        // before the lock is taken because these calls enter the caller's object.
        if (FAILED(pStream->QueryInterface(&open)) || !open || FAILED(open->GetStream(0, &unk.p)) || !unk ||
            FAILED(unk->QueryInterface(&input.replay.p)) || !input.replay)
            return E_NOINTERFACE; // a stream whose media the writer cannot reach
        input.video = mediaType == mteVideo;
        input.name = vt::FromBstr(name);
        input.sourceUrl = vt::FromBstr(sourceUrl);
        std::lock_guard lock(m_mutex);
        if (m_running)
            return E_UNEXPECTED;
        // The flag is either video or audio, so an equal flag means that kind is already present.
        for (const auto& in : m_inputs)
            if (in.video == input.video)
                return E_INVALIDARG; // one video and one audio stream per file
        m_inputs.push_back(input);
        m_streams.push_back(pStream);
        return S_OK;
    }

    // Checks the target, copies settings and inputs under the lock, starts the inputs and hands
    // the copies to a new worker. It returns while recording goes on; the outcome arrives as the
    // RecordingStopped event.
    HRESULT StartRecording(BSTR fileName, LONG /*flags*/) override
    {
        const QString path = vt::FromBstr(fileName);
        if (path.isEmpty())
            return E_INVALIDARG;
        Writer::Settings settings;
        std::vector<Writer::Input> inputs;
        DATE from = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_running)
                return E_UNEXPECTED;
            const bool hasVideo =
                std::any_of(m_inputs.begin(), m_inputs.end(), [](const auto& in) { return in.video; });
            if (!hasVideo)
                return E_UNEXPECTED; // nothing to record
            // The folder is tested up front so that a bad path is answered by this call and not
            // later by an event.
            const QFileInfo folder(QFileInfo(path).absolutePath());
            if (!folder.isDir())
                return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            if (!folder.isWritable())
                return E_ACCESSDENIED;
            // The file is created where nothing has its name (see the exclusive open).
            struct stat st;
            // lstat does not follow links, so a symbolic link whose target is gone still counts as
            // a taken name.
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
                return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
            settings.format = m_format;
            settings.path = path;
            // A date of 0 or an infinite one means no limit on that side, and is replaced by the
            // recorder's own marker.
            settings.start = m_start != 0 && std::isfinite(m_start) ? Core::TicksFromDate(m_start) : Writer::kNoStart;
            settings.end = m_end != 0 && std::isfinite(m_end) ? Core::TicksFromDate(m_end) : Writer::kNoEnd;
            // Widened before multiplying: 4194304 KB is 4294967296 bytes, more than 32 bits hold.
            settings.limitBytes = static_cast<std::int64_t>(m_limitKb) * 1024;
            settings.maxFiles = m_maxFiles;
            // Without a start time the inputs are sent to minus infinity, a time before any
            // picture.
            from = settings.start != Writer::kNoStart ? m_start : -HUGE_VAL;
            // Video first: its key pictures set where each file begins.
            inputs = m_inputs;
            // A true flag sorts ahead of a false one, so the order in which the streams were added
            // does not matter.
            std::stable_sort(inputs.begin(), inputs.end(),
                             [](const auto& a, const auto& b) { return a.video > b.video; });
            // Set in the same locked block that tested it, so two calls cannot both get through.
            // From here until Stopped runs, AddStream and the property setters are refused.
            m_running = true;
        }
        // The worker of an earlier recording has reported its end: it is done.
        if (m_worker.joinable())
            m_worker.join();
        // Done after the lock is released, as each call enters another object. The inputs are
        // positioned and set to play before the worker begins to read them.
        for (auto& in : inputs) {
            in.replay->StartStreaming();
            in.replay->put_PlaybackTime(from);
            in.replay->put_PlaybackRate(100);
            in.replay->put_PlaybackMode(pmeComplete);
            in.replay->MoveTo(1);
        }
        // Cleared after the join, when no earlier worker can still be reading the flag; otherwise
        // a past StopRecording would end the new recording at once.
        m_stop.store(false);
        // The callbacks run on the worker, so they carry copies of the weak pointer and the thread
        // id instead of reaching into the writer.
        std::weak_ptr<Relay> weak = m_relay;
        const DWORD owner = m_ownerThread;
        Writer::Callbacks callbacks;
        callbacks.progress = [weak, owner](const Writer::Progress& p) {
            // The progress value is copied into the task, because the reference is good for the
            // length of the callback alone.
            PostToOwnerThread(owner, [weak, p] {
                // The local shared pointer keeps the relay and its mutex alive to the end of the
                // task, even if a sink releases the writer and with it the writer's own pointer.
                if (auto r = weak.lock()) {
                    std::lock_guard held(r->mutex);
                    if (r->owner)
                        r->owner->FireProgress(p);
                }
            });
        };
        callbacks.newFile = [weak, owner](const QString& file) {
            PostToOwnerThread(owner, [weak, file] {
                if (auto r = weak.lock()) {
                    std::lock_guard held(r->mutex);
                    // A null owner means the writer has gone since the event was queued; the event
                    // is then dropped.
                    if (r->owner)
                        vt::FireDispatchEvent(r->owner->m_events, _IMediaFileWriterEvents::Dispid::NewFileCreated,
                                              {CComVariant(file)});
                }
            });
        };
        // `this` is used for m_stop alone, and FinalRelease joins the thread before the object
        // goes. Settings, inputs and callbacks are copies.
        m_worker = std::thread([this, settings, inputs, callbacks, weak, owner] {
            vt::SetCurrentThreadName("tnx-mfwriter");
            const LONG reason = Writer::Record(settings, inputs, callbacks, m_stop);
            // Posted after Record has returned, so it is the last task this recording queues.
            PostToOwnerThread(owner, [weak, reason] {
                if (auto r = weak.lock()) {
                    std::lock_guard held(r->mutex);
                    if (r->owner)
                        r->owner->Stopped(reason);
                }
            });
        });
        return S_OK;
    }

    // Raises the flag and returns without waiting. The recording counts as running until
    // RecordingStopped is due, so a StartRecording right after this call can still answer
    // E_UNEXPECTED.
    HRESULT StopRecording() override
    {
        m_stop.store(true);
        return S_OK;
    }

private:
    // The field is passed by reference and read once the lock is held.
    HRESULT Get(LONG* p, const LONG& value)
    {
        if (!p)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *p = value;
        return S_OK;
    }
    // The running test and the write share one lock, so a setting cannot change between
    // StartRecording's copy and its start.
    HRESULT Put(LONG& value, LONG v)
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return E_UNEXPECTED;
        value = v;
        return S_OK;
    }
    // A time that was never set comes back as an object for date 0, not as a null pointer. The
    // object is made after the lock is released.
    HRESULT GetTime(ITime64** pp, const DATE& value)
    {
        if (!pp)
            return E_POINTER;
        DATE v = 0;
        {
            std::lock_guard lock(m_mutex);
            v = value;
        }
        return Core::NewTime64(v, pp);
    }
    HRESULT PutTime(ITime64* p, DATE& value)
    {
        if (!p)
            return E_POINTER;
        DATE v = 0;
        const HRESULT hr = p->get_UTC(&v);
        if (FAILED(hr))
            return hr;
        // NaN is refused here because it would pass the later comparison with 0; infinities are
        // accepted and count as unset when recording starts.
        if (std::isnan(v))
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        if (m_running)
            return E_UNEXPECTED;
        value = v;
        return S_OK;
    }

    // Runs on the owner thread with the relay's lock held. If the time object cannot be made, this
    // one progress event is skipped.
    void FireProgress(const Writer::Progress& p)
    {
        CComPtr<ITime64> time;
        if (FAILED(Core::NewTime64(Core::DateFromTicks(p.current), &time.p)))
            return;
        CComPtr<IUnknown> unk;
        time->QueryInterface(&unk);
        vt::FireDispatchEvent(m_events, _IMediaFileWriterEvents::Dispid::Progress,
                              {CComVariant(p.totalSeconds), CComVariant(p.elapsedSeconds), CComVariant(p.kilobytes),
                               CComVariant(unk.p), CComVariant(p.errors)});
    }

    // On the owner thread, after the worker's last event.
    void Stopped(LONG reason)
    {
        {
            // The flag is cleared and the inputs are stopped before the event fires, so a sink may
            // start the next recording from inside RecordingStopped.
            std::lock_guard lock(m_mutex);
            m_running = false;
        }
        StopInputs();
        // The writer may be released by a sink of this event.
        CComPtr<IMediaFileWriter> self(this);
        vt::FireDispatchEvent(m_events, _IMediaFileWriterEvents::Dispid::RecordingStopped, {CComVariant(reason)});
    }

    // Works on a copy of the list so that the lock is not held while the streams are called. It
    // may run twice for one input, from Stopped and again from FinalRelease.
    void StopInputs()
    {
        std::vector<Writer::Input> inputs;
        {
            std::lock_guard lock(m_mutex);
            inputs = m_inputs;
        }
        for (auto& in : inputs)
            in.replay->StopStreaming();
    }

    vt::ConnectionPoint<IDispatch> m_events;
    DWORD m_ownerThread = 0;
    std::shared_ptr<Relay> m_relay;
    // Guards the settings, the two stream lists and m_running. m_stop is atomic instead, as the
    // worker polls it without this lock.
    std::mutex m_mutex;
    LONG m_limitKb = 0;
    LONG m_maxFiles = 0;
    // For both dates, 0 stands for not set.
    DATE m_start = 0;
    DATE m_end = 0;
    LONG m_format = mffMP4;
    std::vector<Writer::Input> m_inputs;
    std::vector<CComPtr<IDataStream>> m_streams; // kept as long as their replay streams are read
    // Stays true after the worker has finished, until Stopped runs on the owner thread.
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    // Remains joinable after a recording ends; the next StartRecording or FinalRelease joins it.
    std::thread m_worker;
};

// By hand: the media type is an enumeration, passed as a number.
HRESULT InvokeAddStream(CMediaFileWriter& self, vt::DispInvocation& call)
{
    HRESULT hr = call.Bind(6);
    if (FAILED(hr))
        return call.Reject(hr);
    const VARIANT* a = call.ArgValue(0);
    IUnknown* unk = nullptr;
    // Script callers may pass the stream as either kind of object pointer, so both are taken and
    // the wanted interface is asked for below.
    if (a && a->vt == VT_UNKNOWN)
        unk = a->punkVal;
    else if (a && a->vt == VT_DISPATCH)
        unk = a->pdispVal;
    else
        return call.RejectArg(DISP_E_TYPEMISMATCH, 0);
    // A null object pointer gets past this check and is answered by AddStream with E_POINTER.
    CComPtr<IDataStream> stream;
    if (unk && FAILED(unk->QueryInterface(&stream)))
        return call.RejectArg(DISP_E_TYPEMISMATCH, 0);
    // These own the converted values, so the strings stay valid through the call to AddStream and
    // are freed on return.
    CComVariant args[5];
    const VARTYPE types[5] = {VT_I4, VT_I4, VT_BSTR, VT_BSTR, VT_I4};
    // Argument 0 is the stream, so types[0] belongs to argument 1 and types[4] to argument 5.
    for (UINT i = 0; i < 5; ++i)
        if (FAILED(hr = call.ArgAs(i + 1, types[i], args[i])))
            return hr;
    return self.AddStream(stream, static_cast<MediaTypeEnum>(args[0].lVal), args[1].lVal, args[2].bstrVal,
                          args[3].bstrVal, args[4].lVal);
}

using W = IMediaFileWriter;
// The two time properties accept PROPERTYPUTREF as well, because some script languages assign
// objects that way. Get and put of one property share an id and are told apart by the flag.
const vt::DispMember<CMediaFileWriter> kMembers[] = {
    {W::Dispid::FileSizeLimitKB, u"FileSizeLimitKB", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_FileSizeLimitKB>},
    {W::Dispid::FileSizeLimitKB, u"FileSizeLimitKB", DISPATCH_PROPERTYPUT, vt::DispFn<&W::put_FileSizeLimitKB>},
    {W::Dispid::MaximumNumberOfFiles, u"MaximumNumberOfFiles", DISPATCH_PROPERTYGET,
     vt::DispFn<&W::get_MaximumNumberOfFiles>},
    {W::Dispid::MaximumNumberOfFiles, u"MaximumNumberOfFiles", DISPATCH_PROPERTYPUT,
     vt::DispFn<&W::put_MaximumNumberOfFiles>},
    {W::Dispid::RecordingStartTime, u"RecordingStartTime", DISPATCH_PROPERTYGET,
     vt::DispFn<&W::get_RecordingStartTime>},
    {W::Dispid::RecordingStartTime, u"RecordingStartTime", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&W::put_RecordingStartTime>},
    {W::Dispid::RecordingEndTime, u"RecordingEndTime", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_RecordingEndTime>},
    {W::Dispid::RecordingEndTime, u"RecordingEndTime", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&W::put_RecordingEndTime>},
    {W::Dispid::FileFormat, u"FileFormat", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_FileFormat>},
    {W::Dispid::FileFormat, u"FileFormat", DISPATCH_PROPERTYPUT, vt::DispFn<&W::put_FileFormat>},
    {W::Dispid::AddStream, u"AddStream", DISPATCH_METHOD, InvokeAddStream},
    {W::Dispid::StartRecording, u"StartRecording", DISPATCH_METHOD, vt::DispFn<&W::StartRecording>},
    {W::Dispid::StopRecording, u"StopRecording", DISPATCH_METHOD, vt::DispFn<&W::StopRecording>},
};
const vt::DispatchTable<CMediaFileWriter> CMediaFileWriter::kDispatchTable{kMembers, {}, u"Tnx.MediaFileWriter"};

// Makes the writer creatable by class id or by either name. The thread that creates it becomes the
// one its events fire on.
const vt::ClassRegistration g_writerClass(CLSID_MediaFileWriter,
                                          [](REFIID riid, void** ppv) {
                                              return vt::CreateComInstance<CMediaFileWriter>(nullptr, riid, ppv);
                                          },
                                          {QStringLiteral("Tnx.MediaFileWriter.1"),
                                           QStringLiteral("Tnx.MediaFileWriter")});

} // namespace
} // namespace TNX
