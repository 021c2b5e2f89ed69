/*
 * Plays a scripted recorder behind a device proxy: text commands are answered from the spec, and a
 * job and a size estimation report through connection point events. QueryDirectControl makes the
 * proxy's part, which hands out responses, jobs and writers. Two registries keyed by host are
 * shared by all of these: one collects what was sent, the other keeps jobs that pause until
 * ResumeRecorderDJobs. Jobs and estimations advance by messages posted to the thread that started
 * them, so a sink is advised before the start and that thread has to process its messages. Reset
 * clears both registries for a host.
 */
#include "netdevice/recorderd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ownerthread.h"
#include "netdevice/simobject.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/archive.h"
#include "tarnix/direct.h"

namespace TNX::Net {
namespace {

using namespace TavikADirect;

// Created on first use and shared by the jobs, writers and direct controls here. WriterSpan takes
// this function itself as a template argument, so its signature has to match
// HostRegistry<Activity>& (*)().
HostRegistry<RecorderDActivity>& Log()
{
    static HostRegistry<RecorderDActivity> activities;
    return activities;
}

// Jobs that hold, by host.
HostRegistry<std::vector<CComPtr<IVXLJob>>>& Held()
{
    static HostRegistry<std::vector<CComPtr<IVXLJob>>> held;
    return held;
}

// The change runs while the registry's lock is held, and that lock is a plain std::mutex: a
// callback must not reach Log() again, so keep it to updating the activity it is given.
template <class F> void Record(const QString& host, F&& change)
{
    Log().Change(host, change);
}

// The answer to one ExecuteVXL call, fixed at construction. The values keep the order in which the
// command produced them, which is what GetValueAtIndex counts by.
class CResponse final
    : public vt::RefCountedObject<vt::InterfaceMap<IVXLResponseData, vt::Via<IDispatch, IVXLResponseData>>,
                                  NoDispatch<IVXLResponseData>> {
public:
    CResponse(LONG code, std::vector<std::pair<QString, QString>> values) : m_code(code), m_values(std::move(values)) {}
    HRESULT get_ReturnCode(LONG* p) override { return p ? (*p = m_code, S_OK) : E_POINTER; }
    HRESULT GetValueAtKey(BSTR key, BSTR* p) override
    {
        const QString k = vt::FromBstr(key);
        const auto it = std::find_if(m_values.begin(), m_values.end(), [&](const auto& kv) { return kv.first == k; });
        // An unknown key is not an error: the call succeeds with a null BSTR. Where a key occurs
        // twice, the first entry wins.
        return NullableText(it == m_values.end() ? QString() : it->second, p);
    }
    // Counted from 1.
    HRESULT GetValueAtIndex(LONG index, BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        *p = nullptr;
        if (index < 1 || index > static_cast<LONG>(m_values.size()))
            return E_INVALIDARG;
        return NullableText(m_values[static_cast<std::size_t>(index - 1)].second, p);
    }

private:
    LONG m_code;
    std::vector<std::pair<QString, QString>> m_values;
};

// Streams its records in chunks, one chunk per message of the thread that started it, then
// the final status with an empty chunk.
class CJob final
    : public vt::RefCountedObject<vt::InterfaceMap<IVXLJob, vt::Via<IDispatch, IVXLJob>, IConnectionPointContainer>,
                                  NoDispatch<IVXLJob>, vt::ConnectionPointContainerImpl> {
public:
    // The chunk size is raised to at least 1. With 0 or less, Step would never advance m_sent and
    // would post itself without end.
    CJob(QString host, QByteArray data, LONG chunkSize, VXLJobStatusEnum end, int holdAfter)
        : m_host(std::move(host)), m_data(std::move(data)), m_chunk(std::max<LONG>(1, chunkSize)), m_end(end),
          m_holdAfter(holdAfter)
    {
        AddConnectionPoint(m_events);
    }
    ~CJob() override { m_events.UnadviseAll(); }

    // Works once per job, even after it has finished. The calling thread is remembered here,
    // because later steps, the resume after a hold and the cancellation event are all posted to
    // it.
    HRESULT Start() override
    {
        if (m_started)
            return E_FAIL;
        m_started = true;
        m_thread = GetCurrentThreadId();
        TNX::EnsureOwnerThread();
        Record(m_host, [](RecorderDActivity& a) { ++a.jobsStarted; });
        return Post() ? S_OK : E_FAIL;
    }
    // Marks the job finished at once, so a Step already queued returns without sending anything.
    // The event is posted instead of fired here, since Cancel may be called from inside a sink's
    // handler or from another thread. A job cancelled before Start fires nothing, as it has no
    // thread to post to yet. Cancelling a finished job succeeds and is not counted.
    HRESULT Cancel() override
    {
        if (m_finished)
            return S_OK;
        m_finished = true;
        Record(m_host, [](RecorderDActivity& a) { ++a.jobsCancelled; });
        // A sink still advised hears the cancellation, as from a real recorder.
        if (m_started) {
            CComPtr<IVXLJob> self(static_cast<IVXLJob*>(this));
            TNX::PostToOwnerThread(m_thread, [self] { static_cast<CJob*>(self.p)->Fire(VXLJobCancelled, 0, 0); });
        }
        return S_OK;
    }
    // Percentage of bytes handed out: 4 of 10 gives 40. Without data there is nothing to divide
    // by, so the value jumps from 0 to 100 when the job finishes or is cancelled.
    HRESULT get_Progress(float* p) override
    {
        if (!p)
            return E_POINTER;
        *p = m_data.isEmpty() ? (m_finished ? 100.0f : 0.0f)
                              : static_cast<float>(100.0 * static_cast<double>(m_sent) / m_data.size());
        return S_OK;
    }

    // The next step, as a message of the starting thread (also after a hold).
    bool Post()
    {
        // The message holds a reference, so the job survives until the step has run even if its
        // client releases it meanwhile.
        CComPtr<IVXLJob> self(static_cast<IVXLJob*>(this));
        return TNX::PostToOwnerThread(m_thread, [self] { static_cast<CJob*>(self.p)->Step(); });
    }

private:
    // Sends one chunk and queues the next step, or ends the job. With 10 bytes and a chunk size of
    // 4, the steps send 4 bytes at 0, 4 at 4 and 2 at 8; a fourth step fires the end status with
    // size 0.
    void Step()
    {
        if (m_finished)
            return;
        if (m_sent < m_data.size()) {
            const auto size = std::min<qsizetype>(m_chunk, m_data.size() - m_sent);
            const qsizetype at = m_sent;
            // Advanced before the event, so a handler that reads the progress finds the current
            // chunk included.
            m_sent += size;
            Fire(VXLJobRunning, at, static_cast<LONG>(size));
            // The handler may have called Cancel during the event; the job must then neither hold
            // nor queue another step.
            if (m_finished)
                return;
            // Counts from 1, so a limit of -1 or 0 never matches. With 8 bytes, chunks of 4 and a
            // limit of 2, the job holds after its last data, and the end status comes only after a
            // resume.
            if (++m_chunks == m_holdAfter)
                Hold();
            else
                Post();
            return;
        }
        // Set before the event, so a Cancel from the handler finds the job over and adds neither a
        // count nor a second final event.
        m_finished = true;
        Fire(m_end, m_sent, 0);
    }
    // No message is pending during a hold, so the registry's reference is what keeps the job alive
    // if the client lets go. ResumeRecorderDJobs casts these entries back to CJob, so nothing else
    // may be put there.
    void Hold()
    {
        CComPtr<IVXLJob> self(static_cast<IVXLJob*>(this));
        Held().Change(m_host, [&](auto& jobs) { jobs.push_back(self); });
    }
    void Fire(VXLJobStatusEnum status, qsizetype at, LONG size)
    {
        // The chunk lives in the job's buffer, which outlives the call.
        VARIANT chunk{};
        // A bare pointer to the first byte carries no length, which is why the size travels as an
        // argument of its own. A sink that needs the bytes after releasing the job has to copy
        // them.
        chunk.vt = VT_BYREF | VT_UI1;
        chunk.pbVal = reinterpret_cast<BYTE*>(m_data.data()) + at;
        vt::FireDispatchEvent(m_events, _IVXLJobEvents::Dispid::VXLJobEvent,
                              {CComVariant(LONG{status}), CComVariant(chunk), CComVariant(size)});
    }

    vt::ConnectionPoint<IDispatch> m_events{static_cast<IVXLJob*>(this), vt::uuidof<_IVXLJobEvents>()};
    QString m_host;
    QByteArray m_data;
    LONG m_chunk;
    VXLJobStatusEnum m_end;
    DWORD m_thread = 0;
    int m_holdAfter;
    int m_chunks = 0;
    qsizetype m_sent = 0;
    bool m_started = false;
    bool m_finished = false;
};

// Estimates the size of a span: bytes per track second times the span times the tracks added
// (every track of the recorder when none was). The estimate arrives as a message of the
// thread that started it.
class CWriter final
    : public vt::RefCountedObject<
          vt::InterfaceMap<IArchiveWriter, vt::Via<IDispatch, IArchiveWriter>, IConnectionPointContainer>,
          WriterSpan<IArchiveWriter, RecorderDActivity, Log>, vt::ConnectionPointContainerImpl> {
public:
    CWriter(QString host, const RecorderDSpec& spec, LONG videoInputs)
        : m_bytesPerTrackSecond(spec.bytesPerTrackSecond), m_estimationResult(spec.estimationResult)
    {
        // These two members belong to the WriterSpan base, which has no constructor for them, so
        // they are assigned here and not in the initializer list.
        m_host = std::move(host);
        m_videoInputs = videoInputs;
        AddConnectionPoint(m_events);
    }
    ~CWriter() override { m_events.UnadviseAll(); }

    // Only one estimation runs at a time. An attempt with a scripted failure is still counted, but
    // leaves the status unchanged and posts nothing. A scripted success code other than S_OK
    // reaches the caller through the last return.
    HRESULT StartSizeEstimation() override
    {
        if (m_status == awsEstimating)
            return E_FAIL;
        Record([](RecorderDActivity& a) { ++a.estimationsStarted; });
        if (FAILED(m_estimationResult))
            return m_estimationResult;
        m_status = awsEstimating;
        TNX::EnsureOwnerThread();
        CComPtr<IArchiveWriter> self(static_cast<IArchiveWriter*>(this));
        if (!TNX::PostToOwnerThread(GetCurrentThreadId(), [self] { static_cast<CWriter*>(self.p)->Estimate(); }))
            return E_FAIL;
        return m_estimationResult;
    }
    HRESULT StartRecording() override { return E_NOTIMPL; }
    // Estimate checks the status when its message arrives, so changing it here is enough to
    // suppress the events. The call is counted even when no estimation is under way.
    HRESULT Cancel() override
    {
        if (m_status == awsEstimating)
            m_status = awsCancelled;
        Record([](RecorderDActivity& a) { ++a.writersCancelled; });
        return S_OK;
    }
    HRESULT put_Filename(BSTR) override { return S_OK; }
    HRESULT get_Filename(BSTR* p) override { return NullableText(QString(), p); }
    HRESULT get_Status(ArchiveWriterStatusEnum* p) override { return p ? (*p = m_status, S_OK) : E_POINTER; }
    HRESULT put_MaxFileSize(LONG) override { return S_OK; }
    HRESULT get_MaxFileSize(LONG* p) override { return p ? (*p = 0x500000, S_OK) : E_POINTER; }

private:
    // Uses the span and tracks as they are when the message arrives, not as they were at the
    // start. The status is completed before the events, so a handler reads awsCompleted and may
    // start another estimation.
    void Estimate()
    {
        if (m_status != awsEstimating)
            return;
        m_status = awsCompleted;
        // A DATE counts days, so the difference times 86400 gives seconds, rounded to absorb
        // floating-point noise; an end before the start counts as 0. Half a day is 43200 seconds,
        // which for 2 tracks at 1000 bytes per track second makes 86400000 bytes.
        const LONGLONG seconds = std::max<LONGLONG>(0, std::llround((m_end - m_start) * 86400.0));
        // The tracks are a set, so one added twice counts once here, although the activity lists
        // both calls.
        const LONGLONG tracks = m_tracks.empty() ? m_videoInputs : static_cast<LONGLONG>(m_tracks.size());
        const LONGLONG bytes = m_bytesPerTrackSecond * seconds * tracks;
        CComPtr<IDispatch> self(static_cast<IDispatch*>(static_cast<IArchiveWriter*>(this)));
        vt::FireDispatchEvent(m_events, _IArchiveWriterEvents::Dispid::EstimationProgress,
                              {CComVariant(self.p), CComVariant(LONG{100})});
        vt::FireDispatchEvent(m_events, _IArchiveWriterEvents::Dispid::SizeEstimation,
                              {CComVariant(self.p), CComVariant(static_cast<long long>(bytes))});
    }

    vt::ConnectionPoint<IDispatch> m_events{static_cast<IArchiveWriter*>(this), vt::uuidof<_IArchiveWriterEvents>()};
    LONGLONG m_bytesPerTrackSecond;
    HRESULT m_estimationResult;
    ArchiveWriterStatusEnum m_status = awsInitialized;
};

// The direct control of one proxy: a part of the proxy, whose identity it answers for every
// other interface.
class CDirect final : public ProxyPart<IDeviceDirectControl> {
public:
    CDirect(QString host, RecorderDSpec spec, LONG videoInputs, IUnknown* proxy)
        : ProxyPart(proxy), m_host(std::move(host)), m_spec(std::move(spec)), m_videoInputs(videoInputs)
    {
    }

    // Tells two kinds of failure apart: a refused command fails the call itself and gives no
    // response, while an unknown or failing one returns S_OK with return code 0 in the response.
    // The command is logged before either check, so refused ones show up in the activity too.
    HRESULT ExecuteVXL(BSTR command, BSTR argument, VARIANT_BOOL, LONG, IVXLResponseData** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        const QString cmd = vt::FromBstr(command);
        const QString arg = vt::FromBstr(argument);
        Record(m_host, [&](RecorderDActivity& a) { a.commands.emplace_back(cmd, arg); });
        if (m_spec.refusedCommands.count(cmd))
            return E_FAIL;
        std::vector<std::pair<QString, QString>> values;
        bool known = true;
        if (cmd == QLatin1String("zp-remote-user-number")) {
            if (!m_spec.userNumber.isNull())
                values.emplace_back(QStringLiteral("userNumber"), m_spec.userNumber);
        } else if (cmd == QLatin1String("ZP-TIME")) {
            if (!m_spec.time.isNull())
                values.emplace_back(QStringLiteral("time"), m_spec.time);
        } else if (cmd == QLatin1String("config")) {
            // Only the keys of the argument matter; a value after "=" is ignored. Answers follow
            // the order asked, so a key asked for twice appears twice.
            for (const auto& piece : SplitVxlArgument(arg)) {
                const auto it = m_spec.config.find(piece.first);
                if (it != m_spec.config.end())
                    values.emplace_back(it->first, it->second);
            }
        } else if (cmd == QLatin1String("MS-SLOG-ADD")) {
            const QString text = DecodeVxlText(arg);
            Record(m_host, [&](RecorderDActivity& a) { a.serviceLog.push_back(text); });
        } else if (cmd != QLatin1String("MS-REMOTE-DELETE-VIDEO") && cmd != QLatin1String("MS-ADD-TO-ARCHIVE-LOG")) {
            known = false;
        }
        // A command listed as failing still runs its branch above: its values are in the response,
        // and a service log text is still recorded.
        const LONG code = known && !m_spec.failingCommands.count(cmd) ? LONG{VXLSuccess} : 0;
        *pp = new CResponse(code, std::move(values));
        return S_OK;
    }
    // Hands out the job without starting it, so the caller can advise a sink before Start and miss
    // no chunk.
    HRESULT ExecuteVXLJob(BSTR command, BSTR argument, LONG chunkSize, VARIANT_BOOL, IVXLJob** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        const QString cmd = vt::FromBstr(command);
        const QString arg = vt::FromBstr(argument);
        Record(m_host, [&](RecorderDActivity& a) { a.commands.emplace_back(cmd, arg); });
        if (m_spec.refusedCommands.count(cmd) || cmd != QLatin1String("MS-AUTHENTICATE-LIST"))
            return E_FAIL;
        *pp = new CJob(m_host, m_spec.authenticationRecords, chunkSize, m_spec.authenticationEnd,
                       m_spec.authenticationHoldAfterChunks);
        return S_OK;
    }
    HRESULT get_SessionID(LONG* p) override { return p ? (*p = 1, S_OK) : E_POINTER; }
    HRESULT GetArchiveWriter(IArchiveWriter** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (!m_spec.archiveWriter)
            return E_FAIL;
        *pp = new CWriter(m_host, m_spec, m_videoInputs);
        return S_OK;
    }
    HRESULT ExecuteVxlDirect(BSTR, BSTR, BSTR* p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
    HRESULT HoldStreamSwitchVXL() override { return E_NOTIMPL; }
    HRESULT ReleaseStreamSwitchVXL() override { return E_NOTIMPL; }
    HRESULT GetNumberOfAnalogVideoInputs(LONG* p) override { return p ? (*p = m_videoInputs, S_OK) : E_POINTER; }
    HRESULT HoldMoveToVXL() override { return E_NOTIMPL; }
    HRESULT ReleaseMoveToVXL() override { return E_NOTIMPL; }
    HRESULT GetMoveToVXLStatus(LONG* p) override { return p ? (*p = 0, E_NOTIMPL) : E_POINTER; }
    HRESULT GetNetworkBandwitdh(LONG* p) override { return p ? (*p = 0, E_NOTIMPL) : E_POINTER; }
    HRESULT GetCompatibilityMode(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT SetZeroInstallMode() override
    {
        Record(m_host, [](RecorderDActivity& a) { ++a.zeroInstallCalls; });
        return S_OK;
    }
    // The mode is derived from the host's call count, so it is seen through any direct control of
    // the same host and returns to false after Reset.
    HRESULT GetZeroInstallMode(VARIANT_BOOL* p) override
    {
        if (!p)
            return E_POINTER;
        *p = RecorderDActivityOf(m_host).zeroInstallCalls > 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

private:
    QString m_host;
    RecorderDSpec m_spec;
    LONG m_videoInputs;
};

// Returns 0 to 15 for a digit of either case and -1 for any other character, which the decoder
// uses to recognize an escape.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString DecodeVxlText(QStringView text)
{
    // Escapes stand for UTF-8 bytes, as in URLs.
    QByteArray bytes;
    QString out;
    // Escaped bytes are gathered and converted together, because one character may span several
    // escapes: "%C3%A9" must reach fromUtf8 as two bytes to give a single "é". A literal character
    // or the end of the text closes the run.
    const auto flush = [&] {
        if (!bytes.isEmpty())
            out += QString::fromUtf8(bytes);
        bytes.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "50%" and "a%2" keep their percent sign, and so
        // does "%zz".
        if (text[i] == u'%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            bytes.append(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
            continue;
        }
        flush();
        out += text[i];
    }
    flush();
    return out;
}

// Splitting comes before decoding, so "k=a%26b&n" gives the key "k" with the value "a&b", then the
// key "n". Order and duplicates are kept.
std::vector<std::pair<QString, QString>> SplitVxlArgument(QStringView argument)
{
    std::vector<std::pair<QString, QString>> out;
    for (const QStringView piece : argument.split(u'&')) {
        if (piece.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" is the key "a" with the value "b=c".
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            out.emplace_back(DecodeVxlText(piece), QString());
        else
            out.emplace_back(DecodeVxlText(piece.left(eq)), DecodeVxlText(piece.mid(eq + 1)));
    }
    return out;
}

RecorderDActivity RecorderDActivityOf(const QString& host)
{
    return Log().Get(host);
}

// The jobs are taken out of the registry first and posted without its lock. A job cancelled during
// its hold is still counted, but its step returns at once.
int ResumeRecorderDJobs(const QString& host)
{
    const std::vector<CComPtr<IVXLJob>> jobs = Held().Take(host);
    for (const auto& job : jobs)
        static_cast<CJob*>(job.p)->Post();
    return static_cast<int>(jobs.size());
}

namespace RecorderD {

// The part keeps a reference to the proxy, so the proxy lives at least as long as the control
// handed out. The spec is copied, and later changes to the caller's do not reach this control. The
// cast to the interface comes before the conversion to void*, since the caller will read the
// pointer as that interface.
HRESULT QueryDirectControl(const QString& host, const RecorderDSpec& spec, LONG videoInputs, IUnknown* proxy,
                           void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!spec.directControl || !proxy)
        return E_NOINTERFACE;
    *ppv = static_cast<IDeviceDirectControl*>(new CDirect(host, spec, videoInputs, proxy));
    return S_OK;
}

// Held jobs are dropped without an end status. A job still streaming is not in the registry and
// goes on; if it is cancelled later, that is recorded in the host's new activity.
void Reset(const QString& host)
{
    Log().Take(host);
    // Released outside the lock: a job's destructor may record.
    Held().Take(host);
}

} // namespace RecorderD
} // namespace TNX::Net
