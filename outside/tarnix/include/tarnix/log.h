// The SDK's logging objects. Callable from any thread; a sink that accepts the five values of
// LogMessage will do.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

// The main logging object.
struct ILog : IDispatch {
    struct Dispid {
        static constexpr DISPID LogMessage = 1;
        static constexpr DISPID Level = 2;
    };
    // className is "<component>::<class>" (49 characters at most), message at most 511.
    virtual HRESULT LogMessage(BSTR className, BSTR methodName, BSTR zone, LONG level, BSTR message) = 0;
    // Messages above this level are not wanted; callers skip formatting them.
    virtual HRESULT get_Level(LONG* pLevel) = 0;

protected:
    ~ILog() = default;
};

// The second logging object: created beside the main one and held for the logger's lifetime.
struct ILogSettings : IDispatch {
    struct Dispid {
        static constexpr DISPID Level = 1;
    };
    virtual HRESULT get_Level(LONG* pLevel) = 0;
    virtual HRESULT put_Level(LONG level) = 0;

protected:
    ~ILogSettings() = default;
};

} // namespace TNX

#define TNX_LOG_INTERFACES(X)                              \
    X(TNX::ILog, "{AE4FDBA6-2DDA-4936-979B-15DEB268D9BC}") \
    X(TNX::ILogSettings, "{35534533-D884-44B4-BF38-6632B7C6608A}")
TNX_DEFINE_IDS(TNX_LOG_INTERFACES)
