#include "quendar/readerwrapper.h"

#include <algorithm>

#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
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

HRESULT CMediaFileReaderInternal::Open(const QString& path, const QString& openArgument)
{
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
    probe.Release();
    if (FAILED(hr))
        return hr;
    SetState(kReaderOpen);
    return hr;
}

HRESULT CMediaFileReaderInternal::GetReader(TNX::IMediaFileReader** ppReader, TNX::IMediaFileReader* existing)
{
    if (!ppReader)
        return E_POINTER;
    CComPtr<TNX::IMediaFileReader> reader(existing);
    if (!reader) {
        const HRESULT hr = CreateMediaFileReader(&reader.p);
        if (FAILED(hr))
            return hr;
    }
    CComBSTR name;
    CComBSTR argument;
    {
        CScopedLock lock(m_lock);
        name = m_fileName;
        argument = m_openArgument;
    }
    HRESULT hr = reader->Open(name, argument);
    if (FAILED(hr))
        return hr;
    return reader->QueryInterface(vt::uuidof<TNX::IMediaFileReader>(), reinterpret_cast<void**>(ppReader));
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
    SetState(kReaderClosed);
    return S_OK;
}

void CMediaFileReaderInternal::AddObserver(IMediaFileReaderStateObserver* observer)
{
    if (!observer)
        return;
    CScopedLock lock(m_lock);
    m_observers.push_back(observer);
}

void CMediaFileReaderInternal::RemoveObserver(IMediaFileReaderStateObserver* observer)
{
    CScopedLock lock(m_lock);
    const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end())
        m_observers.erase(it);
}

void CMediaFileReaderInternal::SetState(LONG state)
{
    CScopedLock lock(m_lock);
    m_state = state;
    const std::vector<IMediaFileReaderStateObserver*> copy = m_observers;
    for (IMediaFileReaderStateObserver* observer : copy) {
        // One removed by an earlier callback of this announcement is not called.
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            observer->OnStateChanged(state);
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
