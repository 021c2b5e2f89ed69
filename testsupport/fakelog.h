// A logging object for tests: records every line and fails or throws on demand.
#pragma once

#include <stdexcept>
#include <vector>

#include <QString>

#include "platform/base/bstr.h"
#include "platform/com/comerror.h"
#include "tarnix/log.h"

namespace vt::testing {

struct Line {
    QString cls, method, zone, message;
    LONG level;
};

class FakeLog final : public TNX::ILog {
public:
    enum class Mode { Ok, Fail, ThrowCom, ThrowOther };
    Mode mode = Mode::Ok;
    std::vector<Line> lines;

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // Refuses even IUnknown, so a caller can use this object only through the ILog pointer it
        // was given.
        return E_NOINTERFACE;
    }
    // The count is kept for a test to read; Release deletes nothing at zero, so whoever created
    // the object owns it. It starts at 0, so a balanced user brings it back to 0.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT LogMessage(BSTR c, BSTR m, BSTR z, LONG level, BSTR text) override
    {
        // Stored before the mode is looked at, so a call that then fails or throws has left its
        // line too. The values follow the member order of Line, which puts the text ahead of the
        // level.
        lines.push_back({vt::FromBstr(c), vt::FromBstr(m), vt::FromBstr(z), vt::FromBstr(text), level});
        switch (mode) {
        case Mode::Fail:
            return E_ACCESSDENIED;
        case Mode::ThrowCom:
            // Leaves by exception instead of a result, which a caller that checks only the HRESULT
            // does not catch.
            throw _com_error(E_OUTOFMEMORY);
        case Mode::ThrowOther:
            throw std::runtime_error("sink broke");
        case Mode::Ok:
            break;
        }
        return S_OK;
    }
    HRESULT get_Level(LONG* level) override
    {
        *level = 1;
        return S_OK;
    }
    ULONG refs = 0;
};

} // namespace vt::testing
