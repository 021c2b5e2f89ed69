// The authenticity check of a family D recorder's own recordings: the recorder job
// "MS-AUTHENTICATE-LIST" for a time range streams back 16-byte result records, which the
// authenticator splits out of the job's chunks, follows with a one-second progress timer and
// turns into a verdict for its observers.
//
// The verdict is authentic only when at least one record arrived, every record was authentic and
// no partial record was left over; a job that was cancelled or failed after only authentic
// records ends with hrUnexpectedEndOfFile. User-interface thread only: the job's events arrive
// on the thread that advised (synchronous notification).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "platform/time/oledatetime.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/direct.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

namespace TNX {
struct IDeviceProxy;
}

struct ISDKAuthenticationProgressEvents {
    virtual ~ISDKAuthenticationProgressEvents() = default;
    // result: 0 authentic, else the HRESULT of the failure.
    virtual void OnProgress(int percent, HRESULT result) = 0;
};

struct ISDKAuthenticator {
    virtual ~ISDKAuthenticator() = default;
    virtual void AttachProgressObserver(ISDKAuthenticationProgressEvents* observer) = 0;
    virtual void DetachProgressObserver(ISDKAuthenticationProgressEvents* observer) = 0;
    virtual bool Start() = 0;
    virtual void Cancel() = 0;
};

// Splits a byte stream that arrives in chunks of any size into records of a fixed size.
class CChunkRecordCreator : public CObjectTracker {
public:
    explicit CChunkRecordCreator(int recordSize = 16);

    void Append(const BYTE* bytes, std::size_t length);
    // The oldest complete record, in a buffer that the next call overwrites; zeros when none.
    const BYTE* PopRecord();
    std::size_t GetRecordCount() const { return m_records.size(); }
    std::size_t GetPendingBytes() const { return m_pending; }
    int GetRecordSize() const { return m_recordSize; }
    // Forgets the queued records and the partial one.
    void Reset();

private:
    int m_recordSize;
    std::size_t m_pending = 0;
    std::vector<BYTE> m_output;
    std::vector<BYTE> m_partial;
    std::deque<std::vector<BYTE>> m_records;
};

namespace TavikD {

class CTavikDAuthenticator : public CObjectTracker, public ISDKAuthenticator, private IDispatchEventHandler {
public:
    static constexpr int kRecordSize = 16;
    static constexpr int kTimerMs = 1000;

    CTavikDAuthenticator(TNX::IDeviceProxy* proxy, ULONG selection, const COleDateTime& end, const COleDateTime& start);
    ~CTavikDAuthenticator() override;
    CTavikDAuthenticator(const CTavikDAuthenticator&) = delete;
    CTavikDAuthenticator& operator=(const CTavikDAuthenticator&) = delete;

    void AttachProgressObserver(ISDKAuthenticationProgressEvents* observer) override;
    void DetachProgressObserver(ISDKAuthenticationProgressEvents* observer) override;
    // Cancels a job of an earlier start first. False when no job could be started.
    bool Start() override;
    void Cancel() override;

    // The argument of the job: start and end formatted, and the selection value.
    QString JobArgument() const;
    int GetProgress() const { return m_progress; }
    bool IsTimerRunning() const { return m_timerRunning; }
    bool IsRunning() const { return m_pJob != nullptr; }

    // The timer's work (public for the timer's callback).
    void OnTimer();

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    void OnJobEvent(LONG status, const BYTE* chunk, LONG size);
    void ReadProgress();
    void StopTimer();
    void Notify(int percent, HRESULT result);
    HRESULT Verdict(bool completed) const;

    CDispatchSink m_sink;
    CComPtr<IVXLJob> m_pJob;
    CComPtr<TNX::IDeviceProxy> m_pProxy;
    // Records of the running job: how many arrived, and whether every one was authentic.
    std::size_t m_records = 0;
    bool m_allAuthentic = true;
    CChunkRecordCreator m_splitter{kRecordSize};
    COleDateTime m_start;
    COleDateTime m_end;
    ULONG m_selection;
    CTimer m_timer;
    CNotifyCall<CTavikDAuthenticator, &CTavikDAuthenticator::OnTimer> m_onTimer{this};
    bool m_timerRunning = false;
    int m_progress = 0;
    std::vector<ISDKAuthenticationProgressEvents*> m_observers;
    // Cleared by the destructor, so that an observer that deletes the authenticator from its
    // call ends the loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace TavikD
