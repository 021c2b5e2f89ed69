// The connected archive as the library's objects share it: which file set is open, a reader of
// its own for every party that reads it, and the announcement of opening and closing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

#include "platform/base/hresult.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "quendar/runtime/lock.h"
#include "records/refcounted.h"
#include "tarnix/archive.h"

namespace Quendar {

enum ReaderState : LONG {
    kReaderNew = 0,
    kReaderOpen = 1,
    kReaderClosed = 2,
};

class IMediaFileReaderStateObserver {
public:
    virtual void OnStateChanged(LONG state) = 0;

protected:
    ~IMediaFileReaderStateObserver() = default;
};

class IMediaFileReaderState {
public:
    virtual void AddObserver(IMediaFileReaderStateObserver* observer) = 0;
    virtual void RemoveObserver(IMediaFileReaderStateObserver* observer) = 0;
    virtual void SetState(LONG state) = 0;

protected:
    ~IMediaFileReaderState() = default;
};

// An SDK object made by class id as the interface I. Made as IUnknown and started before it is
// asked for I, as objects that may live in another server are.
template <class I> HRESULT CreateStarted(REFCLSID clsid, I** out)
{
    CComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object.p));
    if (FAILED(hr))
        return hr;
    if (!object)
        return E_NOINTERFACE;
    if (FAILED(hr = OleRun(object)))
        return hr;
    return object->QueryInterface(out);
}

// A new SDK archive reader, not opened yet.
HRESULT CreateMediaFileReader(TNX::IMediaFileReader** ppReader);

class CMediaFileReaderInternal : public CRL_RefCounted, public IMediaFileReaderState {
public:
    CMediaFileReaderInternal() = default;

    // Opens the file set `path` (an absolute path, or a "file:" URL naming one) with a reader
    // made for the purpose, to prove that it opens, and announces state 1. E_FAIL while open;
    // E_INVALIDARG for a URL that names no local path.
    HRESULT Open(const QString& path, const QString& openArgument);
    // A reader opened on the file set: `existing` when given (it is opened), else a new one.
    HRESULT GetReader(TNX::IMediaFileReader** ppReader, TNX::IMediaFileReader* existing = nullptr);
    // Forgets the file set and announces state 2. E_FAIL when not open.
    HRESULT Close();

    void AddObserver(IMediaFileReaderStateObserver* observer) override;
    void RemoveObserver(IMediaFileReaderStateObserver* observer) override;
    // Tells every observer registered now and still registered when its turn comes, in the
    // order they registered. An observer may add or remove observers from its callback. No
    // lock is held while an observer runs: it may take its own and call back in. Removing an
    // observer waits until a call to it on another thread has returned.
    void SetState(LONG state) override;

    LONG State() const;
    QString FileName() const;

protected:
    ~CMediaFileReaderInternal() override = default;

private:
    mutable CRL_CriticalSection m_lock; // observers, state and names
    QString m_fileName;
    QString m_openArgument;
    LONG m_state = kReaderNew;
    std::vector<IMediaFileReaderStateObserver*> m_observers;
    struct Call {
        IMediaFileReaderStateObserver* observer;
        std::thread::id thread;
    };
    std::mutex m_callMutex; // the calls under way
    std::condition_variable m_callDone;
    std::vector<Call> m_calls;
};

} // namespace Quendar
