// Archives: the .qzt file set reader and writer objects of the SDK, and the archive writers that
// recorders and exported archives hand out to copy a span of their tracks into a new file set.
//
// Reader and file writer times are signed 64-bit counts of 100 ns since 2000-01-01 00:00:00 UTC.
// Each reading party uses a reader of its own; a reader keeps one read position per track.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

// One sample of a track: one GOV record.
struct IMediaFileSample : IDispatch {
    struct Dispid {
        static constexpr DISPID Time = 1;
        static constexpr DISPID TrackID = 2;
        static constexpr DISPID Payload = 3;
    };
    virtual HRESULT get_Time(LONGLONG* pValue) = 0;
    virtual HRESULT put_Time(LONGLONG value) = 0;
    virtual HRESULT get_TrackID(ULONG* pValue) = 0;
    virtual HRESULT put_TrackID(ULONG value) = 0;
    // A one-dimensional VT_UI1 array holding the record, a copy.
    virtual HRESULT get_Payload(SAFEARRAY** ppPayload) = 0;
    virtual HRESULT put_Payload(SAFEARRAY* pPayload) = 0;

protected:
    ~IMediaFileSample() = default;
};

// The description of a track, as the reader gives it and the file writer takes it.
struct IMediaFileTrack : IDispatch {
    struct Dispid {
        static constexpr DISPID TrackID = 1;
        static constexpr DISPID SourceNumber = 2;
        static constexpr DISPID Name = 3;
        static constexpr DISPID SourceURL = 4;
        static constexpr DISPID HasVideo = 5;
        static constexpr DISPID HasAudio = 6;
    };
    virtual HRESULT get_TrackID(ULONG* pValue) = 0;
    virtual HRESULT put_TrackID(ULONG value) = 0;
    virtual HRESULT get_SourceNumber(LONG* pValue) = 0;
    virtual HRESULT put_SourceNumber(LONG value) = 0;
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    // Null when the track has none.
    virtual HRESULT get_SourceURL(BSTR* pValue) = 0;
    virtual HRESULT put_SourceURL(BSTR value) = 0;
    virtual HRESULT get_HasVideo(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_HasVideo(VARIANT_BOOL value) = 0;
    virtual HRESULT get_HasAudio(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_HasAudio(VARIANT_BOOL value) = 0;

protected:
    ~IMediaFileTrack() = default;
};

// One recording (recording session) of a file set.
struct IMediaFileRecording : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID Flags = 2;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    // Reader-defined bits; the authenticity check of an archive wants both 0x04 and 0x08.
    virtual HRESULT get_Flags(BYTE* pValue) = 0;
    virtual HRESULT put_Flags(BYTE value) = 0;

protected:
    ~IMediaFileRecording() = default;
};

// The reader of a .qzt file set (class MediaFileReader). Moves fail at the ends of a track.
struct IMediaFileReader : IDispatch {
    struct Dispid {
        static constexpr DISPID Open = 1;
        static constexpr DISPID Close = 2;
        static constexpr DISPID GetFiles = 3;
        static constexpr DISPID GetRecording = 4;
        static constexpr DISPID GetTrackIds = 5;
        static constexpr DISPID GetTrack = 6;
        static constexpr DISPID GetFirstTime = 7;
        static constexpr DISPID GetLastTime = 8;
        static constexpr DISPID GetSampleAt = 9;
        static constexpr DISPID GetNextSample = 10;
        static constexpr DISPID GetPreviousSample = 11;
        static constexpr DISPID CheckArchive = 12;
        static constexpr DISPID IsArchiveDamaged = 13;
        static constexpr DISPID CancelCheck = 14;
        static constexpr DISPID GetCheckProgress = 15;
    };
    // Success: this instance now reads that file set. The program passes an empty options text.
    virtual HRESULT Open(BSTR fileName, BSTR options) = 0;
    virtual HRESULT Close() = 0;
    // The full names of the set's files, a one-dimensional VT_BSTR array; its recordings are
    // named by these too.
    virtual HRESULT GetFiles(SAFEARRAY** ppFiles) = 0;
    virtual HRESULT GetRecording(BSTR name, IMediaFileRecording** ppRecording) = 0;
    // A one-dimensional VT_UI4 array.
    virtual HRESULT GetTrackIds(SAFEARRAY** ppTrackIds) = 0;
    virtual HRESULT GetTrack(ULONG trackId, IMediaFileTrack** ppTrack) = 0;
    virtual HRESULT GetFirstTime(ULONG trackId, LONGLONG* pTime) = 0;
    virtual HRESULT GetLastTime(ULONG trackId, LONGLONG* pTime) = 0;
    // The sample at the time (the one whose span holds it); later moves continue from it.
    virtual HRESULT GetSampleAt(ULONG trackId, LONGLONG time, IMediaFileSample** ppSample) = 0;
    virtual HRESULT GetNextSample(ULONG trackId, IMediaFileSample** ppSample) = 0;
    virtual HRESULT GetPreviousSample(ULONG trackId, IMediaFileSample** ppSample) = 0;
    // The container's own integrity check of the whole set; blocks while it runs.
    virtual HRESULT CheckArchive(VARIANT_BOOL* pIntact) = 0;
    // Asked after CheckArchive answered no: VARIANT_FALSE when the set is only cut short.
    virtual HRESULT IsArchiveDamaged(VARIANT_BOOL* pDamaged) = 0;
    // Ends a running CheckArchive, which then answers no.
    virtual HRESULT CancelCheck() = 0;
    // Percent of the running check.
    virtual HRESULT GetCheckProgress(SHORT* pPercent) = 0;

protected:
    ~IMediaFileReader() = default;
};

// Our extension of the reader, answered by the same object: moves that read only the head of a
// record, for the searches that look at GOV headers alone. They share the reader's positions
// with GetSampleAt and its siblings and fail as they do. The sample's payload holds the first
// headBytes bytes of the record (the whole record when it is shorter); the container's block
// header is checked, the record's checksum only when the head is the whole record.
struct IMediaFileHeadReader : IUnknown {
    virtual HRESULT GetSampleHeadAt(ULONG trackId, LONGLONG time, ULONG headBytes, IMediaFileSample** ppSample) = 0;
    virtual HRESULT GetNextSampleHead(ULONG trackId, ULONG headBytes, IMediaFileSample** ppSample) = 0;
    virtual HRESULT GetPreviousSampleHead(ULONG trackId, ULONG headBytes, IMediaFileSample** ppSample) = 0;
    // The whole record the track's position is on (after a head move), checked as
    // GetNextSample checks it; the position does not move.
    virtual HRESULT GetCurrentSample(ULONG trackId, IMediaFileSample** ppSample) = 0;

protected:
    ~IMediaFileHeadReader() = default;
};

// How a file of a set keeps the set from opening (IMediaFileOpenFault).
enum MediaFileFaultEnum : LONG {
    mffNone = 0,
    mffMissing = 1, // there is no file of that name
    mffNotAFile = 2, // the name is a folder or another thing that is no regular file
    mffUnreadable = 3, // the file is there but cannot be read
    mffDamaged = 4, // the file does not verify or belongs to another set
};

// Our extension of the reader, answered by the same object: why its last Open failed, named by
// the file of the set at fault (the catalogue or one of its data files). Known when Open
// returns, so a caller can tell the user at once.
struct IMediaFileOpenFault : IUnknown {
    // S_OK with the file's full name and its fault; S_FALSE with a null name and mffNone when
    // the last Open succeeded, none was made, or its failure lies with no file.
    virtual HRESULT GetOpenFault(BSTR* pFileName, MediaFileFaultEnum* pFault) = 0;
    // Of the set that is open: S_OK with the full name and fault of the first data file that
    // is not read (the set plays without it); S_FALSE with a null name and mffNone when every
    // data file is read or no set is open.
    virtual HRESULT GetMemberFault(BSTR* pFileName, MediaFileFaultEnum* pFault) = 0;

protected:
    ~IMediaFileOpenFault() = default;
};

// What a search decides a record by: the fields of the GOV header the record begins with.
struct MediaFileRecordHead {
    LONGLONG time; // the sample's
    ULONGLONG lastFrameStamp;
    HRESULT result; // the move's: a failed move carries no head
    ULONG flags;
    BYTE isGov; // 0: the record does not begin with a GOV header (the fields are 0)
    BYTE segment;
    BYTE frameRateCode;
    BYTE videoStandard;
};

// Our extension of the reader, answered by the same object: many head moves in one call, with no
// sample object per record. The heads come from the set's index where it carries them, else from
// head reads. Each head's result is the one the single move (GetSampleHeadAt, GetNextSampleHead,
// GetPreviousSampleHead) would give, on the same positions; a batch ends after its first failed
// move. The call itself fails only as those moves fail before they move (E_UNEXPECTED before
// Open, E_INVALIDARG for an unknown track) or for bad arguments.
struct IMediaFileRecordHeads : IUnknown {
    virtual HRESULT GetRecordHeadAt(ULONG trackId, LONGLONG time, MediaFileRecordHead* pHead) = 0;
    // step 1: the next records, -1: the previous ones; *pCount (>= 1) heads are filled.
    virtual HRESULT GetRecordHeads(ULONG trackId, LONG step, ULONG maxCount, MediaFileRecordHead* pHeads,
                                   ULONG* pCount) = 0;

protected:
    ~IMediaFileRecordHeads() = default;
};

// Records that a forward head walk meets one after another with the same flags, isGov and
// segment, and last-frame stamps that do not run backwards: the first and last record's heads and
// how many records the run holds. A failed move (the end of the track among them) is a run of its
// own, with count 1 and last equal to first.
struct MediaFileRecordRun {
    MediaFileRecordHead first;
    MediaFileRecordHead last;
    ULONG count;
};

// Our extension for the walks that only ask when the flags change: forward from the track's
// position, runs whose records all lie at or before lastTime, except that the first record after
// lastTime is a run of its own and ends the batch, as a failed move does. With a cutPeriod above
// 0 no run holds two times on either side of cutOrigin + k x cutPeriod, and a record before
// cutOrigin is a run of its own. Expanded, the runs are the single forward head moves, with their
// results and on their positions; the position is left on the last record given. E_NOTIMPL for a
// set whose index carries no heads.
struct IMediaFileRecordRuns : IUnknown {
    virtual HRESULT GetRecordRuns(ULONG trackId, LONGLONG lastTime, LONGLONG cutOrigin, LONGLONG cutPeriod,
                                  ULONG maxCount, MediaFileRecordRun* pRuns, ULONG* pCount) = 0;

protected:
    ~IMediaFileRecordRuns() = default;
};

// Our extension of the reader, answered by the same object: many GetNextSample moves in one call,
// their records read side by side, for a walk that takes every record in turn. Each sample and
// result is the one the single move gives, on the same positions; a run ends after its first
// failed move (its sample null) and leaves the position where the single moves leave it. A run
// may hold fewer than maxCount records when they are large. The call fails only as
// GetNextSample fails before it moves (E_UNEXPECTED before Open, E_INVALIDARG for an unknown
// track) or for bad arguments; the samples filled are the caller's to release.
struct IMediaFileSampleRun : IUnknown {
    // *pCount (>= 1) samples and results are filled.
    virtual HRESULT GetNextSamples(ULONG trackId, ULONG maxCount, IMediaFileSample** ppSamples, HRESULT* pResults,
                                   ULONG* pCount) = 0;

protected:
    ~IMediaFileSampleRun() = default;
};

// The writer of a new .qzt file set (class ArchiveFileWriter). AddSample answers
// hrFileSetSizeLimit or hrDiskFull when the set cannot grow.
struct IArchiveFileWriter : IDispatch {
    struct Dispid {
        static constexpr DISPID CreateFileSet = 1;
        static constexpr DISPID FileName = 2;
        static constexpr DISPID TrackCount = 3;
        static constexpr DISPID AddTrack = 4;
        static constexpr DISPID StartWriting = 5;
        static constexpr DISPID Finish = 6;
        static constexpr DISPID AddSample = 7;
    };
    // maxFileSize: kilobytes per file of the set. The callers pass -2 and -1 for the two options;
    // their meaning is the writer's.
    virtual HRESULT CreateFileSet(BSTR fileName, LONG maxFileSize, LONG option1, LONG option2) = 0;
    virtual HRESULT get_FileName(BSTR* pValue) = 0;
    virtual HRESULT get_TrackCount(LONG* pValue) = 0;
    virtual HRESULT AddTrack(IMediaFileTrack* pTrack) = 0;
    virtual HRESULT StartWriting() = 0;
    virtual HRESULT Finish() = 0;
    virtual HRESULT AddSample(ULONG trackId, IMediaFileSample* pSample) = 0;

protected:
    ~IArchiveFileWriter() = default;
};

// Our extension of the file writer, answered by the same object; callable from any thread while
// another one adds samples. Cancel: the sample being copied stops within a bounded chunk (and is
// not kept), later samples answer E_ABORT, and Finish writes the index of what was written
// without waiting for the disk.
struct IArchiveFileWriterCancel : IUnknown {
    virtual HRESULT Cancel() = 0;

protected:
    ~IArchiveFileWriterCancel() = default;
};

} // namespace TNX

namespace TavikADirect {

// Dual. Copies a span of chosen tracks into a new file set, or estimates its size. Progress and
// the estimate arrive as _IArchiveWriterEvents on the thread that obtained the writer; after the
// final status a last RecordingProgress of 100 follows.
struct IArchiveWriter : IDispatch {
    struct Dispid {
        static constexpr DISPID AddTrack = 1;
        static constexpr DISPID ClearTracks = 2;
        static constexpr DISPID StartTime = 3;
        static constexpr DISPID EndTime = 4;
        static constexpr DISPID StartSizeEstimation = 5;
        static constexpr DISPID StartRecording = 6;
        static constexpr DISPID Cancel = 7;
        static constexpr DISPID Filename = 8;
        static constexpr DISPID Status = 9;
        static constexpr DISPID MaxFileSize = 10;
    };
    // E_INVALIDARG for a track the source does not have.
    virtual HRESULT AddTrack(LONG trackId) = 0;
    virtual HRESULT ClearTracks() = 0;
    virtual HRESULT put_StartTime(DATE value) = 0;
    virtual HRESULT get_StartTime(DATE* pValue) = 0;
    virtual HRESULT put_EndTime(DATE value) = 0;
    virtual HRESULT get_EndTime(DATE* pValue) = 0;
    // E_FAIL while estimating or recording.
    virtual HRESULT StartSizeEstimation() = 0;
    virtual HRESULT StartRecording() = 0;
    // Harmless in every state.
    virtual HRESULT Cancel() = 0;
    // The name of the new file set (".qzt").
    virtual HRESULT put_Filename(BSTR value) = 0;
    virtual HRESULT get_Filename(BSTR* pValue) = 0;
    virtual HRESULT get_Status(ArchiveWriterStatusEnum* pValue) = 0;
    // Kilobytes per file; 1 to 0x500000.
    virtual HRESULT put_MaxFileSize(LONG value) = 0;
    virtual HRESULT get_MaxFileSize(LONG* pValue) = 0;

protected:
    ~IArchiveWriter() = default;
};

// Fired with the writer (its IArchiveWriter as VT_DISPATCH) first:
//   RecordingProgress(IDispatch* pWriter, LONG percent)
//   EstimationProgress(IDispatch* pWriter, LONG percent)
//   SizeEstimation(IDispatch* pWriter, LONGLONG bytes)   (VT_I8; receivers accept VT_UI8 too)
struct _IArchiveWriterEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID RecordingProgress = 1;
        static constexpr DISPID EstimationProgress = 2;
        static constexpr DISPID SizeEstimation = 3;
    };

protected:
    ~_IArchiveWriterEvents() = default;
};

} // namespace TavikADirect

namespace TavikB {

// The archive writer of family B and C recorders: the family D writer's members with the same
// meaning, and a write mode that is set before the times.
struct IArchiveWriter : IDispatch {
    struct Dispid : TavikADirect::IArchiveWriter::Dispid {
        static constexpr DISPID Mode = 11;
    };
    virtual HRESULT AddTrack(LONG trackId) = 0;
    virtual HRESULT ClearTracks() = 0;
    virtual HRESULT put_StartTime(DATE value) = 0;
    virtual HRESULT get_StartTime(DATE* pValue) = 0;
    virtual HRESULT put_EndTime(DATE value) = 0;
    virtual HRESULT get_EndTime(DATE* pValue) = 0;
    // Succeeds with exactly S_OK.
    virtual HRESULT StartSizeEstimation() = 0;
    virtual HRESULT StartRecording() = 0;
    virtual HRESULT Cancel() = 0;
    virtual HRESULT put_Filename(BSTR value) = 0;
    virtual HRESULT get_Filename(BSTR* pValue) = 0;
    virtual HRESULT get_Status(ArchiveWriterStatusEnum* pValue) = 0;
    virtual HRESULT put_MaxFileSize(LONG value) = 0;
    virtual HRESULT get_MaxFileSize(LONG* pValue) = 0;
    virtual HRESULT put_Mode(ArchiveWriterModeEnum mode) = 0;
    virtual HRESULT get_Mode(ArchiveWriterModeEnum* pMode) = 0;

protected:
    ~IArchiveWriter() = default;
};

// The same three events as TavikADirect::_IArchiveWriterEvents.
struct _IArchiveWriterEvents : IDispatch {
    using Dispid = TavikADirect::_IArchiveWriterEvents::Dispid;

protected:
    ~_IArchiveWriterEvents() = default;
};

} // namespace TavikB

#define TNX_ARCHIVE_INTERFACES(X)                                                    \
    X(TNX::IMediaFileSample, "{5DE46CEC-7B4E-4FE6-A251-DC885AC5380B}")               \
    X(TNX::IMediaFileTrack, "{129C09FA-A0CF-4651-9EC4-D21052743011}")                \
    X(TNX::IMediaFileRecording, "{B7C05A35-6B43-4DCE-83DF-D5B4E6C99733}")            \
    X(TNX::IMediaFileReader, "{4DB0E4D6-0839-46B1-9F5C-CEE87B9666BF}")               \
    X(TNX::IMediaFileHeadReader, "{9A3C5E71-2B84-4F0D-B6E2-5D17C0A48F39}")           \
    X(TNX::IMediaFileRecordHeads, "{4C8E2B17-93D5-4A6F-8E01-7B3F5C9D2A64}")          \
    X(TNX::IMediaFileRecordRuns, "{A61F0C3B-5E27-4D98-B4C1-2E8D7F693B50}")           \
    X(TNX::IMediaFileSampleRun, "{FDE1E106-9808-48DF-BCAD-4D812DCB0260}")            \
    X(TNX::IMediaFileOpenFault, "{5D729FB9-F3A0-4401-8393-5F1A99F938CB}")            \
    X(TNX::IArchiveFileWriter, "{EF2E69AE-5923-4F2B-A45D-8C67F403A3A0}")             \
    X(TNX::IArchiveFileWriterCancel, "{6578D72E-1F8E-4B2F-84DC-34B3164D47D2}")       \
    X(TavikADirect::IArchiveWriter, "{B06CFE14-678C-4AB5-A9A6-BDF31D4FE519}")        \
    X(TavikADirect::_IArchiveWriterEvents, "{EFC1C2D2-C423-4A9D-8CA2-EA1A69E68775}") \
    X(TavikB::IArchiveWriter, "{B047DF72-0E0E-481E-9E08-1A28F3BD2850}")              \
    X(TavikB::_IArchiveWriterEvents, "{5E21D01A-5E2A-4E22-864F-58B54BD0CEA1}")
TNX_DEFINE_IDS(TNX_ARCHIVE_INTERFACES)
