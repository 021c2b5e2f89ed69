// The SDK's .qzt objects: the reader (MediaFileReader), the file writer (ArchiveFileWriter) and
// the track, sample and recording objects they hand out and take.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "archive/qzt_archive.h"
#include "archive/qzt_writer.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/archive.h"
#include "tarnix/samplebytes.h"

namespace TNX::Qzt {

// Lets the file writer take a sample's bytes from one of our sample objects without a copy, and
// the CRC they were verified against when they were read (so a copy does not compute it again).
struct ISampleBytes : IUnknown {
    // A span owns nothing, so whoever takes it must keep the sample alive and its payload
    // unchanged for as long as the bytes are in use.
    virtual std::span<const std::uint8_t> Bytes() = 0;
    // False when the payload was not read whole from a set or was replaced since.
    virtual bool VerifiedCrc(std::uint32_t* crc) = 0;
    // The block the payload was read from; null when it was not read whole from a set or the
    // sample was changed since.
    virtual const SourceBlock* Source() = 0;

protected:
    // Protected and not virtual, so nobody can delete a sample through this interface; its
    // lifetime is ended by Release alone.
    ~ISampleBytes() = default;
};

} // namespace TNX::Qzt
VT_DEFINE_IID(TNX::Qzt::ISampleBytes, "{645DEEF2-4F7F-4716-9A6C-9752DCD70725}");

namespace TNX::Qzt {

// One sample with its own copy of the payload, plus two optional facts about where that payload
// came from. Those facts only let a writer save work: without them the sample is still complete
// and is written the long way.
class CSample : public CComObjectRootEx<CComMultiThreadModel>,
                public vt::DispatchImpl<CSample, IMediaFileSample>,
                public ISampleBytes,
                public IMediaFileSampleBytes {
public:
    using ComInterfaces =
        vt::InterfaceMap<IMediaFileSample, vt::Via<IDispatch, IMediaFileSample>, ISampleBytes, IMediaFileSampleBytes>;
    static const vt::DispatchTable<CSample> kDispatchTable;

    // Takes the sample as an rvalue so that a large payload can be moved in; the caller must not
    // count on what is left in s afterwards.
    static HRESULT Create(Sample&& s, IMediaFileSample** out);
    ~CSample();

    HRESULT get_Time(LONGLONG* pValue) override;
    HRESULT put_Time(LONGLONG value) override;
    HRESULT get_TrackID(ULONG* pValue) override;
    HRESULT put_TrackID(ULONG value) override;
    HRESULT get_Payload(SAFEARRAY** ppPayload) override;
    HRESULT put_Payload(SAFEARRAY* pPayload) override;
    std::span<const std::uint8_t> Bytes() override;
    bool VerifiedCrc(std::uint32_t* crc) override;
    const SourceBlock* Source() override;
    HRESULT GetBytes(const BYTE** ppData, ULONG* pSize) override;

private:
    std::int64_t m_time = 0;
    std::uint32_t m_track = 0;
    std::vector<std::uint8_t> m_payload;
    // Empty means that no CRC is vouched for, and the writer computes one. Writer::AddSample puts
    // a CRC it is given into the block header without checking it against the bytes, so this value
    // must never outlive the payload it belongs to.
    std::optional<std::uint32_t> m_crc;
    // Writer::AddSample copies the source block in place of the payload when track, time, length,
    // CRC and sequence agree. If a payload were swapped for another of the same length while the
    // old CRC and source stayed, that comparison would pass and the old bytes would be stored, so
    // both have to go together.
    std::optional<SourceBlock> m_source;
};

// A track description that clients can fill in or read. Writer::AddTrack stores a TrackInfo of its
// own, so changing a track object later does not reach a set that the track was already added to.
class CTrack : public CComObjectRootEx<CComMultiThreadModel>, public vt::DispatchImpl<CTrack, IMediaFileTrack> {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaFileTrack, vt::Via<IDispatch, IMediaFileTrack>>;
    static const vt::DispatchTable<CTrack> kDispatchTable;

    static HRESULT Create(const TrackInfo& info, IMediaFileTrack** out);

    HRESULT get_TrackID(ULONG* pValue) override;
    HRESULT put_TrackID(ULONG value) override;
    HRESULT get_SourceNumber(LONG* pValue) override;
    HRESULT put_SourceNumber(LONG value) override;
    HRESULT get_Name(BSTR* pValue) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT get_SourceURL(BSTR* pValue) override;
    HRESULT put_SourceURL(BSTR value) override;
    // VARIANT_BOOL has -1 for true, not 1, so the flags in TrackInfo need converting in both
    // directions.
    HRESULT get_HasVideo(VARIANT_BOOL* pValue) override;
    HRESULT put_HasVideo(VARIANT_BOOL value) override;
    HRESULT get_HasAudio(VARIANT_BOOL* pValue) override;
    HRESULT put_HasAudio(VARIANT_BOOL value) override;

private:
    // The source URL in here is optional: Writer::Start records an absent URL with a flag, apart
    // from one that is present but has length zero.
    TrackInfo m_info;
};

// A recording's name and one byte of flags, both held by value, so the object does not depend on
// the reader that made it.
class CRecording : public CComObjectRootEx<CComMultiThreadModel>,
                   public vt::DispatchImpl<CRecording, IMediaFileRecording> {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaFileRecording, vt::Via<IDispatch, IMediaFileRecording>>;
    static const vt::DispatchTable<CRecording> kDispatchTable;

    static HRESULT Create(const QString& name, std::uint8_t flags, IMediaFileRecording** out);

    HRESULT get_Name(BSTR* pValue) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT get_Flags(BYTE* pValue) override;
    HRESULT put_Flags(BYTE value) override;

private:
    QString m_name;
    std::uint8_t m_flags = 0;
};

// Several interfaces over a single Reader: a client that queries for another interface goes on
// with the same open set. IDispatch is reached through IMediaFileReader, which settles which base
// answers for it.
class CMediaFileReader : public CComObjectRootEx<CComMultiThreadModel>,
                         public vt::DispatchImpl<CMediaFileReader, IMediaFileReader>,
                         public IMediaFileHeadReader,
                         public IMediaFileRecordHeads,
                         public IMediaFileRecordRuns,
                         public IMediaFileSampleRun,
                         public IMediaFileOpenFault {
public:
    using ComInterfaces =
        vt::InterfaceMap<IMediaFileReader, vt::Via<IDispatch, IMediaFileReader>, IMediaFileHeadReader,
                         IMediaFileRecordHeads, IMediaFileRecordRuns, IMediaFileSampleRun, IMediaFileOpenFault>;
    static const vt::DispatchTable<CMediaFileReader> kDispatchTable;

    HRESULT Open(BSTR fileName, BSTR options) override;
    HRESULT Close() override;
    HRESULT GetFiles(SAFEARRAY** ppFiles) override;
    HRESULT GetRecording(BSTR name, IMediaFileRecording** ppRecording) override;
    HRESULT GetTrackIds(SAFEARRAY** ppTrackIds) override;
    HRESULT GetTrack(ULONG trackId, IMediaFileTrack** ppTrack) override;
    HRESULT GetFirstTime(ULONG trackId, LONGLONG* pTime) override;
    HRESULT GetLastTime(ULONG trackId, LONGLONG* pTime) override;
    HRESULT GetSampleAt(ULONG trackId, LONGLONG time, IMediaFileSample** ppSample) override;
    HRESULT GetNextSample(ULONG trackId, IMediaFileSample** ppSample) override;
    HRESULT GetPreviousSample(ULONG trackId, IMediaFileSample** ppSample) override;
    HRESULT CheckArchive(VARIANT_BOOL* pIntact) override;
    HRESULT IsArchiveDamaged(VARIANT_BOOL* pDamaged) override;
    HRESULT CancelCheck() override;
    HRESULT GetCheckProgress(SHORT* pPercent) override;

    // IMediaFileHeadReader
    HRESULT GetSampleHeadAt(ULONG trackId, LONGLONG time, ULONG headBytes, IMediaFileSample** ppSample) override;
    HRESULT GetNextSampleHead(ULONG trackId, ULONG headBytes, IMediaFileSample** ppSample) override;
    HRESULT GetPreviousSampleHead(ULONG trackId, ULONG headBytes, IMediaFileSample** ppSample) override;
    HRESULT GetCurrentSample(ULONG trackId, IMediaFileSample** ppSample) override;

    // IMediaFileRecordHeads
    HRESULT GetRecordHeadAt(ULONG trackId, LONGLONG time, MediaFileRecordHead* pHead) override;
    HRESULT GetRecordHeads(ULONG trackId, LONG step, ULONG maxCount, MediaFileRecordHead* pHeads,
                           ULONG* pCount) override;

    // IMediaFileRecordRuns
    HRESULT GetRecordRuns(ULONG trackId, LONGLONG lastTime, LONGLONG cutOrigin, LONGLONG cutPeriod, ULONG maxCount,
                          MediaFileRecordRun* pRuns, ULONG* pCount) override;

    // IMediaFileSampleRun
    HRESULT GetNextSamples(ULONG trackId, ULONG maxCount, IMediaFileSample** ppSamples, HRESULT* pResults,
                           ULONG* pCount) override;

    // IMediaFileOpenFault
    HRESULT GetOpenFault(BSTR* pFileName, MediaFileFaultEnum* pFault) override;
    HRESULT GetMemberFault(BSTR* pFileName, MediaFileFaultEnum* pFault) override;

private:
    // Runs one read of the reader into a new sample object.
    template <class Read> HRESULT Deliver(IMediaFileSample** out, Read read);
    Reader m_reader;
    std::mutex m_faultMutex;
    OpenFault m_fault; // of the last Open
};

// COM face of Writer, whose states dictate the order of calls: create the set, add tracks, start,
// add samples, finish. Tracks are refused once writing has started, and samples are refused before
// that.
class CArchiveFileWriter : public CComObjectRootEx<CComMultiThreadModel>,
                           public vt::DispatchImpl<CArchiveFileWriter, IArchiveFileWriter>,
                           public IArchiveFileWriterCancel {
public:
    using ComInterfaces =
        vt::InterfaceMap<IArchiveFileWriter, vt::Via<IDispatch, IArchiveFileWriter>, IArchiveFileWriterCancel>;
    static const vt::DispatchTable<CArchiveFileWriter> kDispatchTable;

    HRESULT CreateFileSet(BSTR fileName, LONG maxFileSize, LONG option1, LONG option2) override;
    HRESULT get_FileName(BSTR* pValue) override;
    HRESULT get_TrackCount(LONG* pValue) override;
    HRESULT AddTrack(IMediaFileTrack* pTrack) override;
    HRESULT StartWriting() override;
    HRESULT Finish() override;
    // The track id is given apart from the sample's own. It is part of the stored block header, so
    // a sample filed under a different id than its source block cannot be copied file to file and
    // is written anew.
    HRESULT AddSample(ULONG trackId, IMediaFileSample* pSample) override;
    // Without the object's lock, which the copy it stops holds.
    HRESULT Cancel() override;

private:
    // A Writer makes one set in its life, since its state never returns to Empty; another set
    // needs a new Writer.
    std::unique_ptr<Writer> m_writer;
    // Atomic because Cancel reads it without the lock, which it could not do with the unique_ptr
    // while another thread assigns it. It owns nothing, so it must stop pointing at a Writer
    // before that Writer is destroyed.
    std::atomic<Writer*> m_live{nullptr}; // m_writer, for Cancel
};

} // namespace TNX::Qzt
