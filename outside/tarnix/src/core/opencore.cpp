/*
 * Supplies the service object that plug-in cores receive, and the memory buffers it creates.
 * GetOpenCore makes one COpenCore on first use and gives that same object to later callers; its
 * CreateBuffer forwards to the free function, so both routes yield a CBuffer. A buffer is filled
 * through its stream interface and read through its buffer interface, both on one object with one
 * byte array.
 */
#include "core/opencore.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "platform/system/module.h"
#include "platform/time/oledate.h"
#include "platform/time/systime.h"

namespace TNX::Core {
namespace {

class CBuffer : public CComObjectRootEx<CComMultiThreadModel>, public IBuffer, public IBufferStream {
public:
    using ComInterfaces = vt::InterfaceMap<IBuffer, IBufferStream>;

    HRESULT GetWriteStream(IBufferStream** ppStream) override
    {
        // The stream is this object under another interface, so holding just the stream also keeps
        // the bytes alive.
        if (!ppStream)
            return E_POINTER;
        *ppStream = static_cast<IBufferStream*>(this);
        (*ppStream)->AddRef();
        return S_OK;
    }
    HRESULT get_Size(ULONG* pSize) override
    {
        if (!pSize)
            return E_POINTER;
        ObjectLock lock(this);
        *pSize = static_cast<ULONG>(m_bytes.size());
        return S_OK;
    }
    HRESULT GetData(const BYTE** ppData) override
    {
        if (!ppData)
            return E_POINTER;
        // The pointer leads straight into the vector, without a copy. It holds only until the next
        // Write, which may move the bytes, and while the caller keeps a reference; the lock covers
        // just this call.
        ObjectLock lock(this);
        *ppData = m_bytes.empty() ? nullptr : m_bytes.data();
        return S_OK;
    }
    HRESULT Write(const void* pData, ULONG size, ULONG* pWritten) override
    {
        if (pWritten)
            *pWritten = 0;
        // A null pointer with size 0 is a valid empty write.
        if (!pData && size > 0)
            return E_POINTER;
        ObjectLock lock(this);
        // Written as a subtraction so that no sum can overflow; the stored size never exceeds
        // kMaxSize. With 0xFFFFFFF0 bytes held, 15 more fit, and a write of 16 is refused whole.
        if (size > kMaxSize - m_bytes.size())
            return E_OUTOFMEMORY;
        try {
            const auto* p = static_cast<const BYTE*>(pData);
            m_bytes.insert(m_bytes.end(), p, p + size);
        } catch (const std::bad_alloc&) {
            // An exception must not cross a COM call. The failed insert leaves the earlier bytes
            // as they were, and *pWritten is still 0.
            return E_OUTOFMEMORY;
        }
        if (pWritten)
            *pWritten = size;
        return S_OK;
    }

private:
    // Sizes are reported as ULONG.
    static constexpr std::size_t kMaxSize = 0xFFFFFFFFu;
    std::vector<BYTE> m_bytes;
};

class COpenCore : public CComObjectRootEx<CComMultiThreadModel>, public IOpenCore {
public:
    using ComInterfaces = vt::InterfaceMap<IOpenCore>;

    HRESULT GetCurrentSystemTime(DATE* pUtc) override
    {
        if (!pUtc)
            return E_POINTER;
        SYSTEMTIME now{};
        GetSystemTime(&now);
        return SystemTimeToVariantTime(&now, pUtc) ? S_OK : E_FAIL;
    }
    // The folder of the SDK's own library.
    HRESULT get_MainDirectory(BSTR* pPath) override
    {
        if (!pPath)
            return E_POINTER;
        // The address of a static in this code lies inside the SDK's library, so the lookup finds
        // that library and not the host program.
        static const int anchor = 0;
        const std::filesystem::path library = vt::ModulePath(vt::ModuleFromAddress(&anchor));
        *pPath = vt::ToBstr(QString::fromStdString(library.parent_path().string()));
        return *pPath ? S_OK : E_OUTOFMEMORY;
    }
    // There are no live devices to stream from here.
    HRESULT CreateLiveDataStream(IUnknown** ppStream) override
    {
        if (ppStream)
            *ppStream = nullptr;
        return E_NOTIMPL;
    }
    // The Core:: qualifier is needed: the bare name would find this method and call it without
    // end.
    HRESULT CreateBuffer(IBuffer** ppBuffer) override { return Core::CreateBuffer(ppBuffer); }
};

} // namespace

HRESULT GetOpenCore(IOpenCore** ppCore)
{
    if (!ppCore)
        return E_POINTER;
    *ppCore = nullptr;
    // Held across the creation, so two first callers cannot each make a core.
    static std::mutex mutex;
    static IOpenCore* core = nullptr; // kept for the process's lifetime
    std::lock_guard lock(mutex);
    if (!core) {
        const HRESULT hr =
            vt::CreateComInstance<COpenCore>(nullptr, vt::uuidof<IOpenCore>(), reinterpret_cast<void**>(&core));
        if (FAILED(hr))
            return hr;
    }
    // The static pointer keeps the first reference for itself, so callers releasing theirs never
    // bring the count to zero.
    core->AddRef();
    *ppCore = core;
    return S_OK;
}

HRESULT CreateBuffer(IBuffer** ppBuffer)
{
    return vt::CreateComInstance<CBuffer>(nullptr, vt::uuidof<IBuffer>(), reinterpret_cast<void**>(ppBuffer));
}

} // namespace TNX::Core
