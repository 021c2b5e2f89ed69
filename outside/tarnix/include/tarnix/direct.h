// Direct control of recorders through their device proxy: the command language (VXL) of
// family D recorders and exported archives, and the plain-value control of families B and C.
// Both hand out the recorder's archive writer (archive.h).
#pragma once

#include "tarnix/ids.h"

namespace TavikADirect {

struct IArchiveWriter;

// Answer of one command: a return code and key/value pairs.
struct IVXLResponseData : IDispatch {
    struct Dispid {
        static constexpr DISPID ReturnCode = 1;
        static constexpr DISPID GetValueAtKey = 2;
        static constexpr DISPID GetValueAtIndex = 3;
    };
    // VXLSuccess (1) when the recorder carried the command out.
    virtual HRESULT get_ReturnCode(LONG* pValue) = 0;
    // Keys compare case-sensitively; a missing key gives a null value.
    virtual HRESULT GetValueAtKey(BSTR key, BSTR* pValue) = 0;
    // Index 1 is the value of a single-key "config" answer.
    virtual HRESULT GetValueAtIndex(LONG index, BSTR* pValue) = 0;

protected:
    ~IVXLResponseData() = default;
};

// A command whose result streams in chunks (of 16-byte records for "MS-AUTHENTICATE-LIST").
struct IVXLJob : IDispatch {
    struct Dispid {
        static constexpr DISPID Start = 1;
        static constexpr DISPID Cancel = 2;
        static constexpr DISPID Progress = 3;
    };
    virtual HRESULT Start() = 0;
    virtual HRESULT Cancel() = 0;
    // Percent.
    virtual HRESULT get_Progress(float* pValue) = 0;

protected:
    ~IVXLJob() = default;
};

// VXLJobEvent(VXLJobStatusEnum status, BYTE* pChunk, LONG size), delivered synchronously on the
// thread that advised.
struct _IVXLJobEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID VXLJobEvent = 1;
    };

protected:
    ~_IVXLJobEvents() = default;
};

// Dual, on the device proxy of a family D recorder and of an exported archive.
struct IDeviceDirectControl : IDispatch {
    struct Dispid {
        static constexpr DISPID ExecuteVXL = 1;
        static constexpr DISPID ExecuteVXLJob = 2;
        static constexpr DISPID SessionID = 3;
        static constexpr DISPID GetArchiveWriter = 4;
        static constexpr DISPID ExecuteVxlDirect = 5;
        static constexpr DISPID HoldStreamSwitchVXL = 6;
        static constexpr DISPID ReleaseStreamSwitchVXL = 7;
        static constexpr DISPID GetNumberOfAnalogVideoInputs = 8;
        static constexpr DISPID HoldMoveToVXL = 9;
        static constexpr DISPID ReleaseMoveToVXL = 10;
        static constexpr DISPID GetMoveToVXLStatus = 11;
        static constexpr DISPID GetNetworkBandwitdh = 12;
        static constexpr DISPID GetCompatibilityMode = 13;
        static constexpr DISPID SetZeroInstallMode = 14;
        static constexpr DISPID GetZeroInstallMode = 15;
    };
    // The program calls it with async false and command id 0; the caller owns the answer.
    virtual HRESULT ExecuteVXL(BSTR command, BSTR argument, VARIANT_BOOL async, LONG commandId,
                               IVXLResponseData** ppResponse) = 0;
    virtual HRESULT ExecuteVXLJob(BSTR command, BSTR argument, LONG chunkSize, VARIANT_BOOL syncNotify,
                                  IVXLJob** ppJob) = 0;
    virtual HRESULT get_SessionID(LONG* pValue) = 0;
    virtual HRESULT GetArchiveWriter(IArchiveWriter** ppIArchiveWriter) = 0;
    virtual HRESULT ExecuteVxlDirect(BSTR command, BSTR argument, BSTR* pAnswer) = 0;
    virtual HRESULT HoldStreamSwitchVXL() = 0;
    virtual HRESULT ReleaseStreamSwitchVXL() = 0;
    virtual HRESULT GetNumberOfAnalogVideoInputs(LONG* pValue) = 0;
    virtual HRESULT HoldMoveToVXL() = 0;
    virtual HRESULT ReleaseMoveToVXL() = 0;
    virtual HRESULT GetMoveToVXLStatus(LONG* pValue) = 0;
    virtual HRESULT GetNetworkBandwitdh(LONG* pValue) = 0;
    virtual HRESULT GetCompatibilityMode(LONG* pValue) = 0;
    virtual HRESULT SetZeroInstallMode() = 0;
    virtual HRESULT GetZeroInstallMode(VARIANT_BOOL* pValue) = 0;

protected:
    ~IDeviceDirectControl() = default;
};

} // namespace TavikADirect

namespace TavikB {

struct IArchiveWriter;

// Dual, on the device proxy of family B and C recorders. Only the members the program calls have
// names; the Reserved slots keep the others' places and answer E_NOTIMPL unless an
// implementation gives them a meaning.
struct IDeviceDirectControl : IDispatch {
    struct Dispid {
        static constexpr DISPID UserIndex = 1;
        static constexpr DISPID DVRTimeUtc = 6;
        static constexpr DISPID GetUserNameAt = 7;
        static constexpr DISPID GetArchiveWriter = 13;
        static constexpr DISPID GetRusqelStatus = 14;
    };
    // Index of the user the viewer is logged on as.
    virtual HRESULT get_UserIndex(LONG* pValue) = 0;
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    // The recorder's clock in UTC.
    virtual HRESULT get_DVRTimeUtc(DATE* pValue) = 0;
    // Empty once the index passes the last user.
    virtual HRESULT GetUserNameAt(LONG index, BSTR* pName) = 0;
    virtual HRESULT Reserved7() { return E_NOTIMPL; }
    virtual HRESULT Reserved8() { return E_NOTIMPL; }
    virtual HRESULT Reserved9() { return E_NOTIMPL; }
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    virtual HRESULT Reserved11() { return E_NOTIMPL; }
    virtual HRESULT GetArchiveWriter(IArchiveWriter** ppIArchiveWriter) = 0;
    virtual HRESULT GetRusqelStatus(VARIANT_BOOL* pValue) = 0;

protected:
    ~IDeviceDirectControl() = default;
};

} // namespace TavikB

#define TNX_DIRECT_INTERFACES(X)                                                    \
    X(TavikADirect::IVXLResponseData, "{36BA8160-9891-4119-86D7-52D2C8AE458B}")     \
    X(TavikADirect::IVXLJob, "{D66D77C8-89F8-4541-B8F3-5943CB6C071F}")              \
    X(TavikADirect::_IVXLJobEvents, "{CFD90D76-3BC0-4E7C-9D44-3AF161E3C5BF}")       \
    X(TavikADirect::IDeviceDirectControl, "{2F4C7F7D-6151-46EE-8419-D52B99CCE59D}") \
    X(TavikB::IDeviceDirectControl, "{51391090-6F5E-4F27-B78D-5CFECAA1344E}")
TNX_DEFINE_IDS(TNX_DIRECT_INTERFACES)
