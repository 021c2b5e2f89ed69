// Stand-ins for the SDK's objects in the SDK stand-in's tests: every member fails with
// E_NOTIMPL, so that a test's own object gives only what its case reads.
#pragma once

#include "testsupport/sdkstubs.h"

// IDispatch of a test object, which the code under test reaches through its vtable only.
template <class I> class DispatchStub : public I {
public:
    VT_FAKE_NO_DISPATCH
};

// IDataStream over Base, which derives from it (the interface itself or a vt::UnknownImpl that
// answers it): the viewer's tests' stub serves both.
template <class Base> using DataStreamStub = sdkfake::DataStreamStub<Base>;
