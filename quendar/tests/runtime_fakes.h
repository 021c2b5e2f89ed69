// Stand-ins for the SDK objects the runtime creates by class id: a logging object that keeps
// what it is given, and a time object. Registered in the class table for one test.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <QString>

#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "tarnix/classes.h"
#include "tarnix/log.h"
#include "tarnix/time64.h"
#include "testsupport/fakeplugin.h"

namespace RuntimeFakes {

template <class Iface> using FakeDispatch = connectortest::FakeDispatch<Iface>;

struct LogEntry {
    QString classText, method, zone, message;
    LONG level;
};

// What the logging objects saw, shared by every instance made while it is registered.
struct LogSink {
    std::mutex mutex;
    std::vector<LogEntry> entries;
    // Starts at 3, so messages of levels 1 to 3 pass until a test changes it.
    std::atomic<LONG> level{3};
    // Counts FakeLog and FakeLogSettings objects together; a test that sees 0 knows both kinds
    // have been released.
    std::atomic<int> liveObjects{0};

    // Moves the entries out and leaves the list empty, so a second call returns just what was
    // logged in between.
    std::vector<LogEntry> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(entries, {});
    }
};

class FakeLog : public FakeDispatch<TNX::ILog> {
public:
    explicit FakeLog(LogSink& sink) : m_sink(sink) { ++m_sink.liveObjects; }
    ~FakeLog() override { --m_sink.liveObjects; }
    HRESULT LogMessage(BSTR className, BSTR methodName, BSTR zone, LONG level, BSTR message) override
    {
        // Several threads may log at once, and Take may run meanwhile, so the list changes only
        // under the lock.
        std::lock_guard lock(m_sink.mutex);
        m_sink.entries.push_back(
            {vt::FromBstr(className), vt::FromBstr(methodName), vt::FromBstr(zone), vt::FromBstr(message), level});
        return S_OK;
    }
    HRESULT get_Level(LONG* level) override
    {
        if (!level)
            return E_POINTER;
        *level = m_sink.level;
        return S_OK;
    }

private:
    LogSink& m_sink;
};

class FakeLogSettings : public FakeDispatch<TNX::ILogSettings> {
public:
    explicit FakeLogSettings(LogSink& sink) : m_sink(sink) { ++m_sink.liveObjects; }
    ~FakeLogSettings() override { --m_sink.liveObjects; }
    HRESULT get_Level(LONG* level) override
    {
        *level = m_sink.level;
        return S_OK;
    }
    HRESULT put_Level(LONG level) override
    {
        m_sink.level = level;
        return S_OK;
    }

private:
    LogSink& m_sink;
};

// The arguments are captured by reference and must outlive the registration that holds the
// creator. The new object starts with one reference; QueryInterface adds the caller's, and Release
// drops the first. If the interface is not supported, that Release destroys the object and the
// failure is returned.
template <class T, class... Args> vt::ClassCreator Creator(Args&... args)
{
    return [&args...](REFIID riid, void** ppv) {
        T* object = new T(args...);
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    };
}

// Both logging classes in the class table for the fixture's lifetime.
struct LoggingClasses {
    // Must stay the first member: members are destroyed in reverse order, so both registrations,
    // whose creators refer to the sink, are gone before it.
    LogSink sink;
    vt::ClassRegistration log{TNX::CLSID_Log, Creator<FakeLog>(sink)};
    vt::ClassRegistration settings{TNX::CLSID_LogSettings, Creator<FakeLogSettings>(sink)};
};

struct TimeState {
    std::atomic<int> live{0};
    // Set to a failure code, this makes put_UTC return it.
    HRESULT putResult = S_OK;
};

class FakeTime64 : public FakeDispatch<TNX::ITime64> {
public:
    explicit FakeTime64(TimeState& state) : m_state(state) { ++m_state.live; }
    ~FakeTime64() override { --m_state.live; }
    HRESULT get_UTC(DATE* value) override
    {
        *value = m_utc;
        return S_OK;
    }
    HRESULT put_UTC(DATE value) override
    {
        // A failing call leaves the stored time as it was.
        if (FAILED(m_state.putResult))
            return m_state.putResult;
        m_utc = value;
        return S_OK;
    }

private:
    TimeState& m_state;
    DATE m_utc = 0;
};

} // namespace RuntimeFakes
