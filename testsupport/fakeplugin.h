// A fake device-proxy plug-in in the class table (its core and its proxy, with what they were
// asked), an event sink that records what it is fired, and a pump for the owner thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/system/module.h"
#include "platform/system/registry.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/plugin.h"
#include "testsupport/pump.h"
#include "testsupport/sdkstubs.h"

namespace connectortest {

inline constexpr CLSID kCoreClsid = vt::GuidLiteral("{5C7E1C2B-8F0E-4D55-9A2B-1F6B7A9E3C01}");
inline constexpr CLSID kProxyClsid = vt::GuidLiteral("{5C7E1C2B-8F0E-4D55-9A2B-1F6B7A9E3C02}");
inline constexpr char16_t kProgId[] = u"Test.Plugin.DeviceProxy";

inline LPCOLESTR W(const QString& s)
{
    return reinterpret_cast<LPCOLESTR>(s.utf16());
}

// What the fake plug-in saw, and how it is to answer.
struct PluginState {
    std::mutex mutex;
    int startups = 0;
    int shutdowns = 0;
    CComPtr<TNX::IOpenCore> openCore;
    HRESULT startupResult = S_OK;
    std::function<void()> duringStartup; // called inside the core's start-up
    std::vector<QString> urls;
    std::vector<LONG> timeouts;
    std::vector<DWORD> connectThreads;
    HRESULT connectResult = S_OK;
    // -1: leave the out value unwritten.
    LONG reportedState = TNX::creInitialized;
    bool handOutProxy = true;
};

template <class Iface> class FakeUnknown : public Iface {
public:
    virtual ~FakeUnknown() = default;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<IID> ids)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || std::find(ids.begin(), ids.end(), riid) != ids.end()) {
            *ppv = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// A fake of a dual interface whose callers never reach it by name.
template <class Iface> class FakeDispatch : public FakeUnknown<Iface> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return this->Answer(riid, ppv, {vt::uuidof<IDispatch>(), vt::uuidof<Iface>()});
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

class FakeCore : public FakeUnknown<TNX::IOpenQRNCore> {
public:
    explicit FakeCore(PluginState& state) : m_state(state) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, ppv, {vt::uuidof<TNX::IOpenQRNCore>()});
    }
    HRESULT Startup(TNX::IOpenCore* core) override
    {
        if (m_state.duringStartup)
            m_state.duringStartup();
        std::lock_guard lock(m_state.mutex);
        ++m_state.startups;
        if (SUCCEEDED(m_state.startupResult))
            m_state.openCore = core;
        return m_state.startupResult;
    }
    HRESULT Shutdown() override
    {
        std::lock_guard lock(m_state.mutex);
        ++m_state.shutdowns;
        m_state.openCore.Release();
        return S_OK;
    }
    HRESULT get_Status(BSTR* text) override
    {
        *text = SysAllocString(u"fake");
        return S_OK;
    }

private:
    PluginState& m_state;
};

// A proxy that only connects; the rest of the device is not asked for here.
class FakeProxy : public sdkfake::DeviceProxyStub<FakeUnknown<TNX::IDeviceProxy>>, public TNX::IOpenDeviceConnect {
public:
    explicit FakeProxy(PluginState& state) : m_state(state) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && riid == vt::uuidof<TNX::IOpenDeviceConnect>()) {
            *ppv = static_cast<TNX::IOpenDeviceConnect*>(this);
            AddRef();
            return S_OK;
        }
        return Answer(riid, ppv, {vt::uuidof<IDispatch>(), vt::uuidof<TNX::IDeviceProxy>()});
    }
    ULONG AddRef() override { return FakeUnknown::AddRef(); }
    ULONG Release() override { return FakeUnknown::Release(); }

    HRESULT Connect(BSTR url, LONG timeout, TNX::ConnectResultEnum* result, TNX::IDeviceProxy** proxy) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.urls.push_back(vt::FromBstr(url));
        m_state.timeouts.push_back(timeout);
        m_state.connectThreads.push_back(GetCurrentThreadId());
        if (m_state.reportedState >= 0)
            *result = static_cast<TNX::ConnectResultEnum>(m_state.reportedState);
        if (m_state.handOutProxy) {
            *proxy = this;
            AddRef();
        }
        return m_state.connectResult;
    }

    HRESULT get_MediaDatabase(TNX::IMediaDatabase**) override { return E_NOTIMPL; }

private:
    PluginState& m_state;
};

// One fired dispatch event: its dispid, its arguments in call order, the thread it came on.
struct Fired {
    DISPID id = 0;
    std::vector<CComVariant> args;
    DWORD thread = 0;
};

class EventSink : public FakeUnknown<IDispatch> {
public:
    explicit EventSink(REFIID events) : m_events(events) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, ppv, {vt::uuidof<IDispatch>(), m_events});
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Fired f;
        f.id = id;
        f.thread = GetCurrentThreadId();
        for (UINT i = params ? params->cArgs : 0; i > 0; --i)
            f.args.emplace_back(params->rgvarg[i - 1]);
        // What arrives has the types its event declares (a LONG is VT_I4, never VT_I8).
        const std::vector<VARIANT> types(f.args.begin(), f.args.end());
        EXPECT_EQ(vt::CheckEventArguments(m_events, id, types), "");
        std::lock_guard lock(m_mutex);
        m_fired.push_back(std::move(f));
        return S_OK;
    }
    std::vector<Fired> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }
    // Recorded events hold their objects; a test drops them to let those go.
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_fired.clear();
    }
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_fired.size();
    }

private:
    IID m_events;
    std::mutex m_mutex;
    std::vector<Fired> m_fired;
};

// Sinks advised on event sources for a test, unadvised when it ends; and whether the events a
// test provoked were fired, each at least once, by an interface that declares it.
class EventWatches {
public:
    struct Expected {
        const char* name;
        IID events;
        DISPID id;
    };

    ~EventWatches()
    {
        for (const Advice& w : m_watches)
            AtlUnadvise(w.source, w.events, w.cookie);
    }
    EventSink* Watch(IUnknown* source, REFIID events)
    {
        auto* sink = new EventSink(events);
        DWORD cookie = 0;
        EXPECT_EQ(AtlAdvise(source, static_cast<IDispatch*>(sink), events, &cookie), S_OK);
        m_watches.push_back({source, events, cookie, sink});
        sink->Release();
        return sink;
    }
    bool Seen(REFIID events, DISPID id)
    {
        for (const auto& w : m_watches)
            if (w.events == events)
                for (const auto& f : w.sink->Events())
                    if (f.id == id)
                        return true;
        return false;
    }
    void ExpectEachFired(std::initializer_list<Expected> expected)
    {
        for (const Expected& e : expected) {
            EXPECT_TRUE(Seen(e.events, e.id)) << e.name << " was not fired";
            // A declared event's check compares: no arguments do not fit it.
            EXPECT_NE(vt::CheckEventArguments(e.events, e.id, {}), "") << e.name << " is not declared";
        }
    }

private:
    struct Advice {
        CComPtr<IUnknown> source;
        IID events;
        DWORD cookie;
        CComPtr<EventSink> sink;
    };
    std::vector<Advice> m_watches;
};

using vt::testing::PumpPending;
using vt::testing::PumpUntil;

// A registry of its own for a test.
class TempRegistry {
public:
    TempRegistry()
    {
        EXPECT_TRUE(m_dir.isValid());
        const std::filesystem::path root = m_dir.path().toStdString();
        std::filesystem::create_directories(root / "machine");
        vt::SetRegistryRootsForTesting(root / "machine", root / "user");
    }
    ~TempRegistry() { vt::SetRegistryRootsForTesting({}, {}); }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

private:
    QTemporaryDir m_dir;
};

} // namespace connectortest
