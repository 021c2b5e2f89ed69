/*
 * Keeps the names of one archive file set under a lock and opens a separate SDK reader on them for
 * each request. Open stores the path and argument, proves them with a throwaway reader and then
 * moves to kReaderOpen; GetReader copies the stored names and opens a reader on them, so it relies
 * on an earlier Open. Close clears the names and moves to kReaderClosed. Both changes go through
 * SetState, which calls the observers with no lock held. m_lock guards names, state and observer
 * list, while m_callMutex guards the record of running callbacks that RemoveObserver waits on.
 */
#include "quendar/readerwrapper.h"

#include <algorithm>

#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/url.h"
#include "tarnix/classes.h"

namespace Quendar {

HRESULT CreateMediaFileReader(TNX::IMediaFileReader** ppReader)
{
    if (!ppReader)
        return E_POINTER;
    *ppReader = nullptr;
    return CreateStarted(TNX::CLSID_MediaFileReader, ppReader);
}

namespace {

// Names in the log the file of the set that kept it from opening, as the reader tells it.
void LogOpenFault(TNX::IMediaFileReader* reader, const QString& set)
{
    CComPtr<TNX::IMediaFileOpenFault> why;
    CComBSTR file;
    TNX::MediaFileFaultEnum fault = TNX::mffNone;
    // Only S_OK counts as an answer here; another success code such as S_FALSE also ends without a
    // log line.
    if (FAILED(reader->QueryInterface(&why.p)) || !why || why->GetOpenFault(&file, &fault) != S_OK)
        return;
    const char16_t* what = fault == TNX::mffMissing      ? u"is missing"
                           : fault == TNX::mffNotAFile   ? u"is no file"
                           : fault == TNX::mffUnreadable ? u"cannot be read"
                                                         : u"is damaged";
    Log("CMediaFileReaderInternal::Open", u"Error", vt::LogLevel::Error, u"Cannot open %s: %s %s", set,
        file.ToQString(), QString::fromUtf16(what));
}

} // namespace

HRESULT CMediaFileReaderInternal::Open(const QString& path, const QString& openArgument)
{
    // States 0 and 2 both pass, so a set can be opened again after Close.
    if (State() == kReaderOpen)
        return E_FAIL;
    // Paths keep their "/" separators; a file URL becomes the path it names.
    QString fileName = path;
    if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const std::optional<QString> local = LocalPathOfFileUrl(path);
        if (!local)
            return E_INVALIDARG;
        fileName = *local;
    }
    {
        CScopedLock lock(m_lock);
        m_fileName = fileName;
        m_openArgument = openArgument;
    }
    CComPtr<TNX::IMediaFileReader> probe;
    HRESULT hr = CreateMediaFileReader(&probe.p);
    if (FAILED(hr))
        return hr;
    CComBSTR name(fileName);
    CComBSTR argument(openArgument);
    hr = probe->Open(name, argument);
    if (FAILED(hr))
        LogOpenFault(probe, fileName);
    // The fault is read from this same reader, so it is released only after logging, yet before
    // observers hear of the opening.
    probe.Release();
    if (FAILED(hr))
        return hr;
    // The names are already stored, so an observer can call GetReader from its callback.
    SetState(kReaderOpen);
    return hr;
}

HRESULT CMediaFileReaderInternal::GetReader(TNX::IMediaFileReader** ppReader, TNX::IMediaFileReader* existing)
{
    if (!ppReader)
        return E_POINTER;
    // Takes a reference of its own, so the caller's reference to existing is left alone.
    CComPtr<TNX::IMediaFileReader> reader(existing);
    if (!reader) {
        const HRESULT hr = CreateMediaFileReader(&reader.p);
        if (FAILED(hr))
            return hr;
    }
    CComBSTR name;
    CComBSTR argument;
    {
        // Names are copied out so that the lock is not held while the reader opens files.
        CScopedLock lock(m_lock);
        name = m_fileName;
        argument = m_openArgument;
    }
    HRESULT hr = reader->Open(name, argument);
    if (FAILED(hr))
        return hr;
    return reader->QueryInterface(ppReader);
}

HRESULT CMediaFileReaderInternal::Close()
{
    {
        CScopedLock lock(m_lock);
        if (m_state != kReaderOpen)
            return E_FAIL;
        m_fileName.clear();
        m_openArgument.clear();
    }
    // Observers run after the names are cleared: FileName() is already empty in their callback.
    SetState(kReaderClosed);
    return S_OK;
}

void CMediaFileReaderInternal::AddObserver(IMediaFileReaderStateObserver* observer)
{
    if (!observer)
        return;
    CScopedLock lock(m_lock);
    // No reference is taken and duplicates are kept: an observer added twice is called twice and
    // needs two removals.
    m_observers.push_back(observer);
}

void CMediaFileReaderInternal::RemoveObserver(IMediaFileReaderStateObserver* observer)
{
    {
        CScopedLock lock(m_lock);
        const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
        if (it != m_observers.end())
            m_observers.erase(it);
    }
    // An observer leaves on its way to destruction: a call to it still running elsewhere must
    // end first. One removed from its own callback does not wait for itself.
    const auto self = std::this_thread::get_id();
    // m_lock is released by now. SetState takes m_callMutex first and m_lock second, so taking
    // them here in the opposite order could deadlock.
    std::unique_lock calls(m_callMutex);
    m_callDone.wait(calls, [&] {
        return std::none_of(m_calls.begin(), m_calls.end(),
                            [&](const Call& c) { return c.observer == observer && c.thread != self; });
    });
}

void CMediaFileReaderInternal::SetState(LONG state)
{
    std::vector<IMediaFileReaderStateObserver*> copy;
    {
        CScopedLock lock(m_lock);
        m_state = state;
        // Callbacks may change m_observers, which would invalidate iterators into it, so the loop
        // walks a copy.
        copy = m_observers;
    }
    const auto self = std::this_thread::get_id();
    for (IMediaFileReaderStateObserver* observer : copy) {
        {
            // One removed by an earlier callback of this announcement is not called. The check
            // and the record of the call are one step, so a removal either sees the call or
            // keeps it from happening.
            std::lock_guard calls(m_callMutex);
            CScopedLock lock(m_lock);
            if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
                continue;
            m_calls.push_back({observer, self});
        }
        observer->OnStateChanged(state);
        {
            std::lock_guard calls(m_callMutex);
            // If a callback calls SetState again on this thread, the same observer has two equal
            // records; each pass erases just one, so the outer call stays recorded.
            const auto it = std::find_if(m_calls.begin(), m_calls.end(),
                                         [&](const Call& c) { return c.observer == observer && c.thread == self; });
            if (it != m_calls.end())
                m_calls.erase(it);
        }
        // Wakes all waiters, as each may be waiting for a different observer and checks its own
        // condition again.
        m_callDone.notify_all();
    }
}

LONG CMediaFileReaderInternal::State() const
{
    CScopedLock lock(m_lock);
    return m_state;
}

QString CMediaFileReaderInternal::FileName() const
{
    CScopedLock lock(m_lock);
    return m_fileName;
}

} // namespace Quendar
