// The SDK's time object: one UTC DATE, shared by reference (filters keep the object, so a later
// put_UTC changes what they filter on).
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct ITime64 : IDispatch {
    struct Dispid {
        static constexpr DISPID UTC = 1;
    };
    virtual HRESULT get_UTC(DATE* pValue) = 0;
    virtual HRESULT put_UTC(DATE value) = 0;

protected:
    ~ITime64() = default;
};

} // namespace TNX

#define TNX_TIME64_INTERFACES(X) X(TNX::ITime64, "{41E4D918-8F9E-4759-8546-6F85DFDFDBDE}")
TNX_DEFINE_IDS(TNX_TIME64_INTERFACES)
