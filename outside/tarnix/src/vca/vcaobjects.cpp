// The VCA configuration object answers on the thread that made it (the tile's UI thread) and
// changes its state at once; each step's end is reported later, through the owner thread's
// queue, as the states that step passes. A step asked for before an earlier one was reported
// supersedes it: the earlier report is dropped, so a user that starts over (a new tile
// configuration on the same control) hears only of its own step.
#include "vca/vcaobjects.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <QString>

#include "core/ownerthread.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/com/safearray.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/enums.h"

namespace TNX::Vca {
namespace {

// The transitional states of VcaConfigStateEnum that the steps pass.
constexpr LONG kInitializing = 1;
// These go out as the first state of a step's report, ahead of the state the step ends in.
constexpr LONG kAttaching = 3;
constexpr LONG kDetaching = 5;
constexpr LONG kUninitializing = 6;

// The plug-ins built into the SDK, by processor family: the renderer of recorded metadata that
// a tile gets by default (0x000F0001), and the recorders' own analysis, whose configuration
// format (0x0400xxxx) their recordings carry.
constexpr ULONG kFamilies[] = {0x000F0000, 0x04000000};
// Keeps the upper 16 bits: 0x000F0001 becomes 0x000F0000, which is in the list above.
constexpr ULONG kFamilyMask = 0xFFFF0000;
// Configurations of one processor differ from those it accepts in the lowest byte at most.
constexpr ULONG kCompatibleMask = 0xFFFFFF00;
constexpr VcaDisplayModesEnum kDisplayBits = vdmAll;

// Reads the first four bytes, highest first: 00 0F 00 01 gives 0x000F0001. Shorter data gives 0,
// an id that ServesProcessor refuses.
ULONG IdOfBytes(const std::vector<std::uint8_t>& b)
{
    return b.size() >= 4 ? ULONG(b[0]) << 24 | ULONG(b[1]) << 16 | ULONG(b[2]) << 8 | ULONG(b[3]) : 0;
}

// The inverse of IdOfBytes: four bytes, highest first.
std::vector<std::uint8_t> BytesOfId(ULONG id)
{
    return {std::uint8_t(id >> 24), std::uint8_t(id >> 16), std::uint8_t(id >> 8), std::uint8_t(id)};
}

// The caller owns the returned string. A null string counts as a failed allocation unless the text
// was empty, since a null BSTR stands for an empty string.
HRESULT CopyText(const QString& text, BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = CComBSTR(text).Detach();
    return *p || text.isEmpty() ? S_OK : E_OUTOFMEMORY;
}

// ---- Configuration data ----------------------------------------------------------------------

class CVcaConfigData : public CComObjectRootEx<CComMultiThreadModel>,
                       public vt::DispatchImpl<CVcaConfigData, IVcaConfigData> {
public:
    using ComInterfaces = vt::InterfaceMap<IVcaConfigData, vt::Via<IDispatch, IVcaConfigData>>;
    static const vt::DispatchTable<CVcaConfigData> kDispatchTable;

    // The id is worked out from the bytes at each call, so it follows whatever put_Buffer stored
    // last.
    HRESULT get_ID(ULONG* p) override
    {
        if (!p)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *p = IdOfBytes(m_bytes);
        return S_OK;
    }
    HRESULT get_BufferSize(LONG* p) override
    {
        if (!p)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *p = static_cast<LONG>(m_bytes.size());
        return S_OK;
    }
    // Returns a copy that the caller must destroy.
    HRESULT get_Buffer(SAFEARRAY** pp) override
    {
        if (!pp)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *pp = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m_bytes.size()));
        if (!*pp)
            return E_OUTOFMEMORY;
        void* data = nullptr;
        const HRESULT hr = SafeArrayAccessData(*pp, &data);
        if (FAILED(hr)) {
            // The caller's pointer is set back to null as the array is destroyed, so a failed call
            // leaves nothing dangling.
            SafeArrayDestroy(std::exchange(*pp, nullptr));
            return hr;
        }
        if (!m_bytes.empty())
            std::memcpy(data, m_bytes.data(), m_bytes.size());
        SafeArrayUnaccessData(*pp);
        return S_OK;
    }
    // One dimension of bytes, any lower bound; anything else leaves the data as it was.
    HRESULT put_Buffer(SAFEARRAY* array) override
    {
        if (!array)
            return E_POINTER;
        VARTYPE type = VT_EMPTY;
        LONG lo = 0, hi = -1;
        if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1 ||
            FAILED(SafeArrayGetLBound(array, 1, &lo)) || FAILED(SafeArrayGetUBound(array, 1, &hi)))
            return E_INVALIDARG;
        // Bounds 5 to 8 give 4 bytes. An empty array has its upper bound one below the lower,
        // which gives 0.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<LONG>(hi - lo + 1, 0)));
        void* data = nullptr;
        const HRESULT hr = SafeArrayAccessData(array, &data);
        if (FAILED(hr))
            return hr;
        if (!bytes.empty())
            std::memcpy(bytes.data(), data, bytes.size());
        SafeArrayUnaccessData(array);
        // The copy is finished before the lock is taken, so readers see either the old bytes or
        // the new ones, and the lock is not held over the array calls.
        std::lock_guard lock(m_mutex);
        m_bytes = std::move(bytes);
        return S_OK;
    }

    // Takes no lock: CreateVcaConfigData calls it before anyone else holds the object.
    void Assign(std::vector<std::uint8_t> bytes) { m_bytes = std::move(bytes); }

private:
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_bytes;
};
const vt::DispatchTable<CVcaConfigData> CVcaConfigData::kDispatchTable{{}, {}, u"Tnx.VcaConfigData"};

const vt::ClassRegistration g_vcaConfigDataClass(CLSID_VcaConfigData,
                                                 [](REFIID riid, void** ppv) {
                                                     return vt::CreateComInstance<CVcaConfigData>(nullptr, riid, ppv);
                                                 },
                                                 {QStringLiteral("Tnx.VcaConfigData.1"),
                                                  QStringLiteral("Tnx.VcaConfigData")});

// ---- The configuration object ----------------------------------------------------------------

class CVcaConfig : public CComObjectRootEx<CComMultiThreadModel>,
                   public vt::DispatchImpl<CVcaConfig, IVcaConfig>,
                   public vt::ConnectionPointContainerImpl,
                   public IVcaRendering {
public:
    using ComInterfaces =
        vt::InterfaceMap<IVcaConfig, vt::Via<IDispatch, IVcaConfig>, IConnectionPointContainer, IVcaRendering>;
    static const vt::DispatchTable<CVcaConfig> kDispatchTable;

    CVcaConfig() : m_events(static_cast<IVcaConfig*>(this), vt::uuidof<_IVcaConfigEvents>())
    {
        AddConnectionPoint(m_events);
    }
    // The creating thread becomes the owner to which Report posts the events. Creation fails if
    // that thread cannot be set up, since no step could then be reported.
    HRESULT FinalConstruct()
    {
        if (!EnsureOwnerThread())
            return E_FAIL;
        m_owner = GetCurrentThreadId();
        return S_OK;
    }
    void FinalRelease() { m_events.UnadviseAll(); }

    // Any state: what was attached goes, and the object starts afresh.
    HRESULT Initialize() override
    {
        DropPlugin();
        m_phase = Phase::Initialized;
        return Report({kInitializing, vcsInitialized});
    }
    // Works from any state and reports even when the object was off already; S_FALSE tells the
    // caller of that case.
    HRESULT Uninitialize() override
    {
        DropPlugin();
        // Read before the phase is overwritten, as the return value depends on it.
        const bool wasOn = m_phase != Phase::Off;
        m_phase = Phase::Off;
        const HRESULT hr = Report({kUninitializing, vcsOff});
        return FAILED(hr) ? hr : wasOn ? S_OK : S_FALSE;
    }
    // Processor 0 detaches. A processor no plug-in serves ends the step off: the object is
    // uninitialised, so that its user starts over rather than wait for an attach that never comes.
    HRESULT AttachPlugin(ULONG viProcId, LONG, LONG, BSTR) override
    {
        // Detaching is also accepted when nothing is attached, as long as the object is
        // initialised, and it is reported the same way.
        if (viProcId == 0) {
            if (m_phase == Phase::Off)
                return E_UNEXPECTED;
            DropPlugin();
            m_phase = Phase::Initialized;
            return Report({kDetaching, vcsInitialized});
        }
        // An attached plug-in has to be detached, or the object initialised again, before another
        // can be attached.
        if (m_phase != Phase::Initialized)
            return E_UNEXPECTED;
        // The call itself still succeeds here once the report is posted; the caller learns of the
        // refusal from the vcsOff event.
        if (!ServesProcessor(viProcId)) {
            m_phase = Phase::Off;
            return Report({kAttaching, vcsOff});
        }
        m_processor = viProcId;
        // The first configuration is just the processor's id as four bytes, so get_Configuration
        // has an answer at once and its id matches the processor.
        m_configuration = BytesOfId(viProcId);
        m_phase = Phase::Attached;
        return Report({kAttaching, vcsAttached});
    }
    // Accepted in any phase, and DropPlugin leaves it alone, so a mode set before attaching still
    // applies afterwards.
    HRESULT put_DisplayMode(VcaDisplayModesEnum mode) override
    {
        if ((mode & ~kDisplayBits) != 0)
            return E_INVALIDARG;
        m_displayMode = mode;
        RenderingChanged();
        return S_OK;
    }
    // Gives a new object with its own copy of the bytes; changes to it take effect once it is
    // passed to put_Configuration.
    HRESULT get_Configuration(IVcaConfigData** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (m_phase != Phase::Attached)
            return E_UNEXPECTED;
        return CreateVcaConfigData(m_configuration, pp);
    }
    // A configuration of the attached processor (or one it accepts), kept as a copy.
    HRESULT put_Configuration(IVcaConfigData* data) override
    {
        if (!data)
            return E_POINTER;
        if (m_phase != Phase::Attached)
            return E_UNEXPECTED;
        std::vector<std::uint8_t> bytes;
        const HRESULT hr = ReadConfigBytes(data, &bytes);
        if (FAILED(hr))
            return hr;
        // The lowest byte is ignored: processor 0x04000102 accepts ids 0x04000100 to 0x040001FF
        // and refuses 0x04000200. Fewer than four bytes read as id 0, which is refused too,
        // because an attached processor has nonzero upper bits.
        if ((IdOfBytes(bytes) & kCompatibleMask) != (m_processor & kCompatibleMask))
            return E_INVALIDARG;
        m_configuration = std::move(bytes);
        return S_OK;
    }
    HRESULT GetOption(BSTR option, BSTR* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        *pValue = nullptr;
        if (m_phase != Phase::Attached)
            return E_UNEXPECTED;
        const QString name = vt::FromBstr(option);
        if (name == u"configMode")
            return CopyText(m_configMode ? QStringLiteral("true") : QStringLiteral("false"), pValue);
        if (name == u"stylepath")
            return CopyText(m_stylePath, pValue);
        if (name == u"tabpage")
            return CopyText(m_tabPage, pValue);
        // The built-in plug-ins have no property panel of their own, hence no tabs.
        if (name == u"propertyPanel")
            return CopyText(QStringLiteral("<width>0</width><height>0</height>"), pValue);
        if (name == u"tabnames")
            return CopyText(QString(), pValue);
        // Eight hexadecimal digits padded with zeros: processor 0x000F0001 gives "0x000f0001".
        if (name == u"canConvertFrom")
            return CopyText(QStringLiteral("0x%1").arg(m_processor, 8, 16, QLatin1Char('0')), pValue);
        return E_INVALIDARG;
    }
    // Accepts fewer names than GetOption: "tabnames" and "canConvertFrom" can be read but end in
    // E_INVALIDARG here. A refused value leaves the options as they were.
    HRESULT SetOption(BSTR option, BSTR value) override
    {
        if (m_phase != Phase::Attached)
            return E_UNEXPECTED;
        const QString name = vt::FromBstr(option), text = vt::FromBstr(value);
        if (name == u"configMode") {
            if (text != u"true" && text != u"false")
                return E_INVALIDARG;
            m_configMode = text == u"true";
        } else if (name == u"stylepath") {
            m_stylePath = text;
        } else if (name == u"propertyPanel") {
            // The text must be a decimal integer. It is checked but not kept, as there is no panel
            // it could apply to.
            bool ok = false;
            text.toInt(&ok);
            if (!ok)
                return E_INVALIDARG;
        } else if (name == u"tabpage") {
            // No tab of a built-in plug-in has that name.
            if (!text.isEmpty())
                return E_INVALIDARG;
            m_tabPage = text;
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }

    // Depends on the phase and the display mode together, so each method that changes either one
    // also calls RenderingChanged, directly or through Report.
    bool RendersMetadata() override { return m_phase == Phase::Attached && (m_displayMode & vdmRenderMetadata) != 0; }
    // Holds one listener: a second call replaces the first.
    void OnRenderingChanged(std::function<void()> changed) override { m_renderingChanged = std::move(changed); }

private:
    // Initialize leads to Initialized from any phase, AttachPlugin goes on to Attached or falls
    // back to Off, and Uninitialize leads to Off.
    enum class Phase { Off, Initialized, Attached };

    // Resets what belongs to one attachment. The phase is left to the caller, which sets it before
    // calling Report.
    void DropPlugin()
    {
        m_processor = 0;
        m_configuration.clear();
        m_configMode = false;
        m_stylePath.clear();
        m_tabPage.clear();
    }

    void RenderingChanged()
    {
        if (m_renderingChanged)
            m_renderingChanged();
    }

    // Every step changes the phase at once, before its report.
    HRESULT Report(std::initializer_list<LONG> states)
    {
        RenderingChanged();
        // If Initialize makes step 1 and AttachPlugin makes step 2 before the queue runs, the
        // first task finds 1 != 2 and fires nothing, while the second fires its own two states.
        const std::uint64_t step = ++m_step;
        // The queued task holds this reference, so the object outlives its pending report.
        CComPtr<IVcaConfig> self(this);
        return PostToOwnerThread(m_owner,
                                 [self, this, step, list = std::vector<LONG>(states)] {
                                     for (LONG state : list) {
                                         // Tested before each state, not once per task, because a
                                         // sink may start a new step from inside the event just
                                         // fired.
                                         if (step != m_step)
                                             return;
                                         CComPtr<IDispatch> source(static_cast<IVcaConfig*>(this));
                                         vt::FireDispatchEvent(m_events, _IVcaConfigEvents::Dispid::StateChanged,
                                                               {CComVariant(source.p), CComVariant(LONG{state})});
                                     }
                                 })
                   ? S_OK
                   : E_FAIL;
    }

    // The fields below have no lock. Methods must therefore be called on the owner thread, where
    // the queued reports also read m_step.
    vt::ConnectionPoint<IDispatch> m_events;
    DWORD m_owner = 0;
    // Number of the latest step; a queued report carrying a lower number is stale.
    std::uint64_t m_step = 0;
    Phase m_phase = Phase::Off;
    ULONG m_processor = 0;
    std::vector<std::uint8_t> m_configuration;
    VcaDisplayModesEnum m_displayMode = vdmOff;
    bool m_configMode = false;
    QString m_stylePath, m_tabPage;
    std::function<void()> m_renderingChanged;
};
const vt::DispatchTable<CVcaConfig> CVcaConfig::kDispatchTable{{}, {}, u"Tnx.VcaConfig"};

} // namespace

// The upper 16 bits decide: 0x000F0001 is served, 0x00100001 is not.
bool ServesProcessor(ULONG id)
{
    return id != 0 && std::any_of(std::begin(kFamilies), std::end(kFamilies),
                                  [id](ULONG family) { return (id & kFamilyMask) == family; });
}

HRESULT CreateVcaConfigData(const std::vector<std::uint8_t>& bytes, IVcaConfigData** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    CComObject<CVcaConfigData>* object = nullptr;
    HRESULT hr = CComObject<CVcaConfigData>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    // CreateInstance returns the object with a count of 0. This reference carries it through
    // QueryInterface; the Release below leaves the caller's reference, or destroys the object if
    // the interface was refused.
    object->AddRef();
    object->Assign(bytes);
    hr = object->QueryInterface(pp);
    object->Release();
    return hr;
}

// Goes through the interface's Buffer, so it works for any implementation of IVcaConfigData. `out`
// is written on success alone; a failure leaves its old content.
HRESULT ReadConfigBytes(IVcaConfigData* data, std::vector<std::uint8_t>* out)
{
    if (!data || !out)
        return E_POINTER;
    SAFEARRAY* array = nullptr;
    HRESULT hr = data->get_Buffer(&array);
    if (FAILED(hr))
        return hr;
    if (!array)
        return E_INVALIDARG;
    LONG lo = 0, hi = -1;
    VARTYPE type = VT_EMPTY;
    void* bytes = nullptr;
    // The array comes from an object that may not be ours, so its shape and element type are
    // checked before its memory is read as bytes.
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1 ||
        FAILED(SafeArrayGetLBound(array, 1, &lo)) || FAILED(SafeArrayGetUBound(array, 1, &hi)))
        hr = E_INVALIDARG;
    else if (SUCCEEDED(hr = SafeArrayAccessData(array, &bytes))) {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        out->assign(first, first + std::max<LONG>(hi - lo + 1, 0));
        SafeArrayUnaccessData(array);
    }
    // get_Buffer gave this array to us, so it is destroyed whether the reading worked or not.
    SafeArrayDestroy(array);
    return hr;
}

HRESULT CreateVcaConfig(REFIID riid, void** ppv)
{
    return vt::CreateComInstance<CVcaConfig>(nullptr, riid, ppv);
}

} // namespace TNX::Vca
