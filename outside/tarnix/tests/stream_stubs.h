// Stand-ins for the SDK's data stream in the SDK stand-in's tests: every member fails with
// E_NOTIMPL, so that a test's own stream gives only what its case reads.
#pragma once

#include "tarnix/enums.h"
#include "tarnix/media.h"

// IDispatch of a test object, which the code under test reaches through its vtable only.
template <class I> class DispatchStub : public I {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// IDataStream over Base, which derives from it (the interface itself or a vt::UnknownImpl that
// answers it).
template <class Base> class DataStreamStub : public DispatchStub<Base> {
public:
    HRESULT get_Multicast(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Multicast(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Encoder(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Encoder(LONG) override { return E_NOTIMPL; }
    HRESULT get_Coding(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Coding(LONG) override { return E_NOTIMPL; }
    HRESULT get_Filter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_Volume(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Volume(LONG) override { return E_NOTIMPL; }
    HRESULT get_MetaDataFilter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_MetaDataFilter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_EnableLipSync(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_EnableLipSync(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Protocol(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Protocol(LONG) override { return E_NOTIMPL; }
    HRESULT get_KeyFrameMode(LONG*) override { return E_NOTIMPL; }
    HRESULT put_KeyFrameMode(LONG) override { return E_NOTIMPL; }
    HRESULT Stop(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_MediaType(TNX::MediaTypeEnum*) override { return E_NOTIMPL; }
};
