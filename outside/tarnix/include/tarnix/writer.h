// The media-file writer: records data streams into .mp4 or .asf files, from a start to an end
// time for an export or until stopped for a manual recording.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct IDataStream;
struct ITime64;

struct IMediaFileWriter : IDispatch {
    struct Dispid {
        static constexpr DISPID FileSizeLimitKB = 1;
        static constexpr DISPID MaximumNumberOfFiles = 2;
        static constexpr DISPID RecordingStartTime = 3;
        static constexpr DISPID RecordingEndTime = 4;
        static constexpr DISPID FileFormat = 5;
        static constexpr DISPID AddStream = 6;
        static constexpr DISPID StartRecording = 7;
        static constexpr DISPID StopRecording = 8;
    };
    // A file that would pass the limit is closed and the next one begun.
    virtual HRESULT get_FileSizeLimitKB(LONG* pValue) = 0;
    virtual HRESULT put_FileSizeLimitKB(LONG kilobytes) = 0;
    // 0: no limit.
    virtual HRESULT get_MaximumNumberOfFiles(LONG* pValue) = 0;
    virtual HRESULT put_MaximumNumberOfFiles(LONG count) = 0;
    virtual HRESULT get_RecordingStartTime(ITime64** ppTime) = 0;
    virtual HRESULT put_RecordingStartTime(ITime64* pTime) = 0;
    // Reaching it stops the writer with rseEndTimeReached.
    virtual HRESULT get_RecordingEndTime(ITime64** ppTime) = 0;
    virtual HRESULT put_RecordingEndTime(ITime64* pTime) = 0;
    // MediaFileFormatEnum; a format the writer cannot write is refused.
    virtual HRESULT get_FileFormat(LONG* pValue) = 0;
    virtual HRESULT put_FileFormat(LONG format) = 0;
    // sourceUrl may carry "?aspect=%d".
    virtual HRESULT AddStream(IDataStream* pStream, MediaTypeEnum mediaType, LONG trackId, BSTR name, BSTR sourceUrl,
                              LONG number) = 0;
    // fileName has the format's extension; the program passes 0 as flags.
    virtual HRESULT StartRecording(BSTR fileName, LONG flags) = 0;
    virtual HRESULT StopRecording() = 0;

protected:
    ~IMediaFileWriter() = default;
};

// RecordingStopped(LONG Reason)   (RecordingStoppedEnum; the only report of a failure)
// Progress(LONG TotalEstSec, LONG ElapsedSec, LONG KBytesWritten, IUnknown* pCurrentRecTime,
//          LONG ErrorCount)      (pCurrentRecTime answers ITime64)
// NewFileCreated(BSTR Filename)
struct _IMediaFileWriterEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID RecordingStopped = 1;
        static constexpr DISPID Progress = 2;
        static constexpr DISPID NewFileCreated = 3;
    };

protected:
    ~_IMediaFileWriterEvents() = default;
};

} // namespace TNX

#define TNX_WRITER_INTERFACES(X)                                       \
    X(TNX::IMediaFileWriter, "{C16D1A4E-E5E6-47EC-A527-9E2D77100FEF}") \
    X(TNX::_IMediaFileWriterEvents, "{5BF7095C-5B36-46EB-ABEA-7B62EA9E94E7}")
TNX_DEFINE_IDS(TNX_WRITER_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kMediaFileWriterEventTypes{
    vt::uuidof<_IMediaFileWriterEvents>(),
    {
        {_IMediaFileWriterEvents::Dispid::RecordingStopped, {VT_I4}},
        {_IMediaFileWriterEvents::Dispid::Progress, {VT_I4, VT_I4, VT_I4, VT_UNKNOWN, VT_I4}},
        {_IMediaFileWriterEvents::Dispid::NewFileCreated, {VT_BSTR}},
    }};
} // namespace TNX
