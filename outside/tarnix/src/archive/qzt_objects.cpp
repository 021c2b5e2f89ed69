/*
 * Puts COM objects over the .qzt reader and writer: samples, tracks and recordings as small value
 * objects, plus the reader and the file writer that exchange them with callers. Calls arrive
 * directly through the interfaces or by name through the dispatch tables, and array values need
 * adapters of their own there. A sample read here keeps its payload, its CRC and its source block
 * together, so the file writer can take them over without a SAFEARRAY in between; changing the
 * sample drops whatever no longer fits. On the writer, CreateFileSet has to succeed before tracks,
 * StartWriting, samples or Finish are accepted.
 */
#include "archive/qzt_objects.h"

#include <cstring>

#include "platform/com/activation.h"
#include "platform/com/safearray.h"
#include "tarnix/classes.h"

namespace TNX::Qzt {

namespace {

// Dispatch access to the members whose values are arrays.
template <class T, auto Get, VARTYPE Elem> HRESULT ArrayGetter(T& self, vt::DispInvocation& call)
{
    // The getters behind this adapter take nothing from the caller, since their single parameter
    // is the returned array. The call is therefore bound with zero arguments.
    if (const HRESULT hr = call.Bind(0); FAILED(hr))
        return call.Reject(hr);
    SAFEARRAY* psa = nullptr;
    const HRESULT hr = (self.*Get)(&psa);
    if (FAILED(hr))
        return hr;
    // On success the array belongs to this function until it is placed in the result variant,
    // whose receiver then frees it. A caller that asked for no result would leave it without an
    // owner, so it is destroyed in that case.
    if (VARIANT* r = call.Result()) {
        r->vt = static_cast<VARTYPE>(VT_ARRAY | Elem);
        r->parray = psa;
    } else {
        SafeArrayDestroy(psa);
    }
    return hr;
}

HRESULT PayloadPutter(CSample& self, vt::DispInvocation& call)
{
    if (const HRESULT hr = call.Bind(1); FAILED(hr))
        return call.Reject(hr);
    const VARIANT* v = call.ArgValue(0);
    // The type must match exactly: a by-reference array or one of another element type is refused
    // as a mismatch on argument 0. The array stays the caller's, because put_Payload copies the
    // bytes out of it.
    if (!v || v->vt != (VT_ARRAY | VT_UI1))
        return call.RejectArg(DISP_E_TYPEMISMATCH, 0);
    return self.put_Payload(v->parray);
}

// Returns a new BSTR that the caller frees. A null result from ToBstr is reported as
// E_OUTOFMEMORY, so a value for which null is a legal answer must be handled before coming here,
// as get_SourceURL does.
HRESULT CopyOut(const QString& s, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = vt::ToBstr(s);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// VARIANT_TRUE is -1, not 1, so a C++ bool cannot simply be cast to VARIANT_BOOL.
VARIANT_BOOL Bool(bool b)
{
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Shared first half of the Create functions. It clears *out, so a failed creation leaves the
// caller a null pointer, and returns the concrete object, whose fields the Create function fills
// before storing it in *out.
template <class T, class I> HRESULT NewObject(CComObject<T>** obj, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // CreateInstance hands back an object with a reference count of zero. The AddRef below makes
    // the one reference that passes to the caller when Create stores the object in *out, so Create
    // must not add another.
    const HRESULT hr = CComObject<T>::CreateInstance(obj);
    if (FAILED(hr))
        return hr;
    (*obj)->AddRef();
    return S_OK;
}

} // namespace

// ---- Sample

const vt::DispMember<CSample> kSampleMembers[] = {
    {IMediaFileSample::Dispid::Time, u"Time", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaFileSample::get_Time>},
    {IMediaFileSample::Dispid::Time, u"Time", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileSample::put_Time>},
    {IMediaFileSample::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaFileSample::get_TrackID>},
    {IMediaFileSample::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileSample::put_TrackID>},
    {IMediaFileSample::Dispid::Payload, u"Payload", DISPATCH_PROPERTYGET,
     ArrayGetter<CSample, &IMediaFileSample::get_Payload, VT_UI1>},
    {IMediaFileSample::Dispid::Payload, u"Payload", DISPATCH_PROPERTYPUT, PayloadPutter},
};
// The table is built from the member array above it, so the array has to stay defined first in
// this file. Payload goes through ArrayGetter and PayloadPutter, the other members through the
// generic DispFn.
const vt::DispatchTable<CSample> CSample::kDispatchTable{kSampleMembers, {}, u"Tnx.MediaFileSample"};

// Takes the sample's payload and source by move, so no payload bytes are copied and s should not
// be used afterwards. No lock is needed while the fields are set, as nobody else can reach the
// object before *out is assigned.
HRESULT CSample::Create(Sample&& s, IMediaFileSample** out)
{
    CComObject<CSample>* obj = nullptr;
    if (const HRESULT hr = NewObject(&obj, out); FAILED(hr))
        return hr;
    obj->m_time = s.time;
    obj->m_track = s.track;
    obj->m_payload = std::move(s.payload);
    obj->m_crc = s.crc;
    obj->m_source = std::move(s.source);
    *out = obj;
    return S_OK;
}

CSample::~CSample()
{
    // The buffer is handed to GivePayloadBuffer instead of simply dying with the object. This also
    // covers the temporary sample that CArchiveFileWriter::AddSample makes.
    GivePayloadBuffer(std::move(m_payload));
}

HRESULT CSample::get_Time(LONGLONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    ObjectLock lock(this);
    *pValue = m_time;
    return S_OK;
}
HRESULT CSample::put_Time(LONGLONG value)
{
    ObjectLock lock(this);
    m_time = value;
    // The source block was recorded for the old time, so it no longer describes this sample. The
    // CRC covers the payload alone and stays valid.
    m_source.reset();
    return S_OK;
}
HRESULT CSample::get_TrackID(ULONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    ObjectLock lock(this);
    *pValue = m_track;
    return S_OK;
}
HRESULT CSample::put_TrackID(ULONG value)
{
    ObjectLock lock(this);
    m_track = value;
    // As with the time, a new track parts the sample from its source block but leaves the payload
    // CRC usable.
    m_source.reset();
    return S_OK;
}

// Each call builds a new array that the caller must destroy; changing it does not touch the
// sample. An empty payload gives an array with no elements, not a null pointer. GetBytes and Bytes
// give access without this copy.
HRESULT CSample::get_Payload(SAFEARRAY** ppPayload)
{
    if (!ppPayload)
        return E_POINTER;
    ObjectLock lock(this);
    *ppPayload = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m_payload.size()));
    if (!*ppPayload)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    if (!m_payload.empty() && SUCCEEDED(SafeArrayAccessData(*ppPayload, &data))) {
        std::memcpy(data, m_payload.data(), m_payload.size());
        SafeArrayUnaccessData(*ppPayload);
    }
    return S_OK;
}

HRESULT CSample::put_Payload(SAFEARRAY* pPayload)
{
    VARTYPE vt = VT_EMPTY;
    // Only a one-dimensional array of bytes is accepted. The checks come before the data is
    // touched, because the copy below counts one byte per element of a single dimension.
    if (!pPayload || SafeArrayGetDim(pPayload) != 1 || FAILED(SafeArrayGetVartype(pPayload, &vt)) || vt != VT_UI1)
        return E_INVALIDARG;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(pPayload, 1, &lo);
    SafeArrayGetUBound(pPayload, 1, &hi);
    // The lower bound need not be 0: bounds 5 to 14 give 14 - 5 + 1 = 10 bytes. An empty array has
    // its upper bound one below the lower, such as 0 and -1, and gives 0. The subtraction is done
    // in 64 bits because the distance between two LONG bounds can exceed a LONG.
    const std::size_t n = hi >= lo ? static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1) : 0;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(pPayload, &data)))
        return E_INVALIDARG;
    // The bytes are copied before the lock is taken, so other users of the sample wait only for
    // the move. The caller keeps its array.
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
    SafeArrayUnaccessData(pPayload);
    ObjectLock lock(this);
    m_payload = std::move(bytes);
    // Both the CRC and the source block belong to the replaced bytes. If either stayed, the file
    // writer would be given it along with the new payload.
    m_crc.reset();
    m_source.reset();
    return S_OK;
}

// Valid while the caller holds the sample and nobody puts a new payload.
std::span<const std::uint8_t> CSample::Bytes()
{
    return m_payload;
}

// Lends the sample's own buffer without copying. The lock covers only the reading of pointer and
// size, so the caller must keep its reference and not use the pointer after a put_Payload. For an
// empty payload the size is 0 and the pointer may be null.
HRESULT CSample::GetBytes(const BYTE** ppData, ULONG* pSize)
{
    if (!ppData || !pSize)
        return E_POINTER;
    ObjectLock lock(this);
    *ppData = m_payload.data();
    *pSize = static_cast<ULONG>(m_payload.size());
    return S_OK;
}

const SourceBlock* CSample::Source()
{
    ObjectLock lock(this);
    // The pointer leads into this object's optional, so it ends with the sample or with the next
    // change of time, track or payload, each of which resets the optional. Null means that no
    // source is known.
    return m_source ? &*m_source : nullptr;
}

// Returns false and leaves *crc alone when no CRC is held, as after put_Payload. AddSample then
// passes no CRC to the writer.
bool CSample::VerifiedCrc(std::uint32_t* crc)
{
    ObjectLock lock(this);
    if (!m_crc)
        return false;
    *crc = *m_crc;
    return true;
}

// ---- Track

const vt::DispMember<CTrack> kTrackMembers[] = {
    {IMediaFileTrack::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaFileTrack::get_TrackID>},
    {IMediaFileTrack::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileTrack::put_TrackID>},
    {IMediaFileTrack::Dispid::SourceNumber, u"SourceNumber", DISPATCH_PROPERTYGET,
     vt::DispFn<&IMediaFileTrack::get_SourceNumber>},
    {IMediaFileTrack::Dispid::SourceNumber, u"SourceNumber", DISPATCH_PROPERTYPUT,
     vt::DispFn<&IMediaFileTrack::put_SourceNumber>},
    {IMediaFileTrack::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaFileTrack::get_Name>},
    {IMediaFileTrack::Dispid::Name, u"Name", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileTrack::put_Name>},
    {IMediaFileTrack::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYGET,
     vt::DispFn<&IMediaFileTrack::get_SourceURL>},
    {IMediaFileTrack::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYPUT,
     vt::DispFn<&IMediaFileTrack::put_SourceURL>},
    {IMediaFileTrack::Dispid::HasVideo, u"HasVideo", DISPATCH_PROPERTYGET,
     vt::DispFn<&IMediaFileTrack::get_HasVideo, VT_BOOL>},
    {IMediaFileTrack::Dispid::HasVideo, u"HasVideo", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileTrack::put_HasVideo>},
    {IMediaFileTrack::Dispid::HasAudio, u"HasAudio", DISPATCH_PROPERTYGET,
     vt::DispFn<&IMediaFileTrack::get_HasAudio, VT_BOOL>},
    {IMediaFileTrack::Dispid::HasAudio, u"HasAudio", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileTrack::put_HasAudio>},
};
const vt::DispatchTable<CTrack> CTrack::kDispatchTable{kTrackMembers, {}, u"Tnx.MediaFileTrack"};

// The object gets its own copy of the track data, so later changes through the setters stay in
// this object and do not reach the reader that supplied it.
HRESULT CTrack::Create(const TrackInfo& info, IMediaFileTrack** out)
{
    CComObject<CTrack>* obj = nullptr;
    if (const HRESULT hr = NewObject(&obj, out); FAILED(hr))
        return hr;
    obj->m_info = info;
    *out = obj;
    return S_OK;
}

HRESULT CTrack::get_TrackID(ULONG* p)
{
    if (!p)
        return E_POINTER;
    ObjectLock lock(this);
    *p = m_info.id;
    return S_OK;
}
HRESULT CTrack::put_TrackID(ULONG v)
{
    ObjectLock lock(this);
    m_info.id = v;
    return S_OK;
}
HRESULT CTrack::get_SourceNumber(LONG* p)
{
    if (!p)
        return E_POINTER;
    ObjectLock lock(this);
    *p = m_info.sourceNumber;
    return S_OK;
}
HRESULT CTrack::put_SourceNumber(LONG v)
{
    ObjectLock lock(this);
    m_info.sourceNumber = v;
    return S_OK;
}
HRESULT CTrack::get_Name(BSTR* p)
{
    ObjectLock lock(this);
    return CopyOut(m_info.name, p);
}
HRESULT CTrack::put_Name(BSTR v)
{
    ObjectLock lock(this);
    m_info.name = vt::FromBstr(v);
    return S_OK;
}
HRESULT CTrack::get_SourceURL(BSTR* p)
{
    if (!p)
        return E_POINTER;
    ObjectLock lock(this);
    // A track without a URL answers S_OK with a null BSTR, which keeps it apart from a track whose
    // URL is an empty string. It must not go through CopyOut, where null means out of memory.
    if (!m_info.sourceUrl) {
        *p = nullptr;
        return S_OK;
    }
    return CopyOut(*m_info.sourceUrl, p);
}
HRESULT CTrack::put_SourceURL(BSTR v)
{
    ObjectLock lock(this);
    // Mirrors the getter: null removes the URL, while an empty but non-null BSTR stores an empty
    // one. AddTrack relies on the same distinction when it copies a track.
    if (v)
        m_info.sourceUrl = vt::FromBstr(v);
    else
        m_info.sourceUrl.reset();
    return S_OK;
}
HRESULT CTrack::get_HasVideo(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    ObjectLock lock(this);
    *p = Bool(m_info.video);
    return S_OK;
}
HRESULT CTrack::put_HasVideo(VARIANT_BOOL v)
{
    ObjectLock lock(this);
    // Any non-zero value counts as true, so a caller passing 1 instead of VARIANT_TRUE is
    // understood. Reading it back gives VARIANT_TRUE.
    m_info.video = v != VARIANT_FALSE;
    return S_OK;
}
HRESULT CTrack::get_HasAudio(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    ObjectLock lock(this);
    *p = Bool(m_info.audio);
    return S_OK;
}
HRESULT CTrack::put_HasAudio(VARIANT_BOOL v)
{
    ObjectLock lock(this);
    m_info.audio = v != VARIANT_FALSE;
    return S_OK;
}

// ---- Recording

const vt::DispMember<CRecording> kRecordingMembers[] = {
    {IMediaFileRecording::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaFileRecording::get_Name>},
    {IMediaFileRecording::Dispid::Name, u"Name", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileRecording::put_Name>},
    {IMediaFileRecording::Dispid::Flags, u"Flags", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaFileRecording::get_Flags>},
    {IMediaFileRecording::Dispid::Flags, u"Flags", DISPATCH_PROPERTYPUT, vt::DispFn<&IMediaFileRecording::put_Flags>},
};
const vt::DispatchTable<CRecording> CRecording::kDispatchTable{kRecordingMembers, {}, u"Tnx.MediaFileRecording"};

// Holds copies of the name and flags only. Setting them later changes this object and nothing in
// the archive.
HRESULT CRecording::Create(const QString& name, std::uint8_t flags, IMediaFileRecording** out)
{
    CComObject<CRecording>* obj = nullptr;
    if (const HRESULT hr = NewObject(&obj, out); FAILED(hr))
        return hr;
    obj->m_name = name;
    obj->m_flags = flags;
    *out = obj;
    return S_OK;
}
HRESULT CRecording::get_Name(BSTR* p)
{
    ObjectLock lock(this);
    return CopyOut(m_name, p);
}
HRESULT CRecording::put_Name(BSTR v)
{
    ObjectLock lock(this);
    m_name = vt::FromBstr(v);
    return S_OK;
}
HRESULT CRecording::get_Flags(BYTE* p)
{
    if (!p)
        return E_POINTER;
    ObjectLock lock(this);
    *p = m_flags;
    return S_OK;
}
HRESULT CRecording::put_Flags(BYTE v)
{
    ObjectLock lock(this);
    m_flags = v;
    return S_OK;
}

// ---- Reader

using R = IMediaFileReader;
// VT_BOOL is named for CheckArchive and IsArchiveDamaged because VARIANT_BOOL is a typedef of
// short, and the type alone cannot tell a truth value from a 16-bit number. The fault, head, run,
// current-sample and batch calls have no entry here, so only callers of the interface itself get
// them from this class's table.
const vt::DispMember<CMediaFileReader> kReaderMembers[] = {
    {R::Dispid::Open, u"Open", DISPATCH_METHOD, vt::DispFn<&R::Open>},
    {R::Dispid::Close, u"Close", DISPATCH_METHOD, vt::DispFn<&R::Close>},
    {R::Dispid::GetFiles, u"GetFiles", DISPATCH_METHOD, ArrayGetter<CMediaFileReader, &R::GetFiles, VT_BSTR>},
    {R::Dispid::GetRecording, u"GetRecording", DISPATCH_METHOD, vt::DispFn<&R::GetRecording>},
    {R::Dispid::GetTrackIds, u"GetTrackIds", DISPATCH_METHOD, ArrayGetter<CMediaFileReader, &R::GetTrackIds, VT_UI4>},
    {R::Dispid::GetTrack, u"GetTrack", DISPATCH_METHOD, vt::DispFn<&R::GetTrack>},
    {R::Dispid::GetFirstTime, u"GetFirstTime", DISPATCH_METHOD, vt::DispFn<&R::GetFirstTime>},
    {R::Dispid::GetLastTime, u"GetLastTime", DISPATCH_METHOD, vt::DispFn<&R::GetLastTime>},
    {R::Dispid::GetSampleAt, u"GetSampleAt", DISPATCH_METHOD, vt::DispFn<&R::GetSampleAt>},
    {R::Dispid::GetNextSample, u"GetNextSample", DISPATCH_METHOD, vt::DispFn<&R::GetNextSample>},
    {R::Dispid::GetPreviousSample, u"GetPreviousSample", DISPATCH_METHOD, vt::DispFn<&R::GetPreviousSample>},
    {R::Dispid::CheckArchive, u"CheckArchive", DISPATCH_METHOD, vt::DispFn<&R::CheckArchive, VT_BOOL>},
    {R::Dispid::IsArchiveDamaged, u"IsArchiveDamaged", DISPATCH_METHOD, vt::DispFn<&R::IsArchiveDamaged, VT_BOOL>},
    {R::Dispid::CancelCheck, u"CancelCheck", DISPATCH_METHOD, vt::DispFn<&R::CancelCheck>},
    {R::Dispid::GetCheckProgress, u"GetCheckProgress", DISPATCH_METHOD, vt::DispFn<&R::GetCheckProgress>},
};
const vt::DispatchTable<CMediaFileReader> CMediaFileReader::kDispatchTable{kReaderMembers, {}, u"Tnx.MediaFileReader"};

HRESULT CMediaFileReader::Open(BSTR fileName, BSTR)
{
    OpenFault fault;
    const HRESULT hr =
        !fileName || SysStringLen(fileName) == 0 ? E_INVALIDARG : m_reader.Open(vt::FromBstr(fileName), &fault);
    // The fault is stored after every attempt, also a successful or refused one, so GetOpenFault
    // speaks of the latest Open and not of an earlier failure. The mutex is not held while the set
    // is being opened, so a GetOpenFault call does not wait for that.
    std::lock_guard lock(m_faultMutex);
    m_fault = fault;
    return hr;
}

namespace {

// Translates a fault for both fault queries. No fault gives S_FALSE, mffNone and a null name; any
// listed fault gives S_OK and the file's name, which the caller frees. The switch has no default,
// so a new Fault kind needs its own case or *pFault stays unset.
HRESULT GiveFault(const OpenFault& fault, BSTR* pFileName, MediaFileFaultEnum* pFault)
{
    *pFileName = nullptr;
    switch (fault.kind) {
    case Fault::None:
        *pFault = mffNone;
        return S_FALSE;
    case Fault::Missing:
        *pFault = mffMissing;
        break;
    case Fault::NotAFile:
        *pFault = mffNotAFile;
        break;
    case Fault::Unreadable:
        *pFault = mffUnreadable;
        break;
    case Fault::Damaged:
        *pFault = mffDamaged;
        break;
    }
    *pFileName = vt::ToBstr(fault.file);
    return S_OK;
}

} // namespace

HRESULT CMediaFileReader::GetOpenFault(BSTR* pFileName, MediaFileFaultEnum* pFault)
{
    if (!pFileName || !pFault)
        return E_POINTER;
    OpenFault fault;
    {
        // The fault is copied under the mutex and turned into a BSTR after it is released, which
        // keeps the string allocation outside the lock.
        std::lock_guard lock(m_faultMutex);
        fault = m_fault;
    }
    return GiveFault(fault, pFileName, pFault);
}

HRESULT CMediaFileReader::GetMemberFault(BSTR* pFileName, MediaFileFaultEnum* pFault)
{
    if (!pFileName || !pFault)
        return E_POINTER;
    // The shared pointer keeps the archive alive for the length of this call, even if another
    // thread closes the reader meanwhile. With no set open, a default OpenFault is reported.
    const std::shared_ptr<const Archive> set = m_reader.Set();
    return GiveFault(set ? set->FirstMemberFault() : OpenFault(), pFileName, pFault);
}

HRESULT CMediaFileReader::Close()
{
    m_reader.Close();
    return S_OK;
}

HRESULT CMediaFileReader::GetFiles(SAFEARRAY** ppFiles)
{
    if (!ppFiles)
        return E_POINTER;
    *ppFiles = nullptr;
    std::vector<QString> files;
    if (const HRESULT hr = m_reader.Files(&files); FAILED(hr))
        return hr;
    // The strings put into a VT_BSTR array belong to the array, so destroying it frees them too,
    // and the caller must not free them one by one.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(files.size()));
    if (!psa)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    SafeArrayAccessData(psa, &data);
    for (std::size_t i = 0; i < files.size(); ++i)
        static_cast<BSTR*>(data)[i] = vt::ToBstr(files[i]);
    SafeArrayUnaccessData(psa);
    *ppFiles = psa;
    return S_OK;
}

HRESULT CMediaFileReader::GetRecording(BSTR name, IMediaFileRecording** ppRecording)
{
    if (!ppRecording)
        return E_POINTER;
    *ppRecording = nullptr;
    std::uint8_t flags = 0;
    const QString n = vt::FromBstr(name);
    // An unknown name or another failure ends here with *ppRecording still null. On success the
    // same converted name is used for the lookup and for the new object.
    if (const HRESULT hr = m_reader.RecordingFlags(n, &flags); FAILED(hr))
        return hr;
    return CRecording::Create(n, flags, ppRecording);
}

HRESULT CMediaFileReader::GetTrackIds(SAFEARRAY** ppTrackIds)
{
    if (!ppTrackIds)
        return E_POINTER;
    *ppTrackIds = nullptr;
    std::vector<std::uint32_t> ids;
    if (const HRESULT hr = m_reader.TrackIds(&ids); FAILED(hr))
        return hr;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI4, 0, static_cast<ULONG>(ids.size()));
    if (!psa)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    // With no tracks there is nothing to copy, and the caller still receives a valid array of zero
    // elements.
    if (!ids.empty() && SUCCEEDED(SafeArrayAccessData(psa, &data))) {
        std::memcpy(data, ids.data(), ids.size() * sizeof(std::uint32_t));
        SafeArrayUnaccessData(psa);
    }
    *ppTrackIds = psa;
    return S_OK;
}

HRESULT CMediaFileReader::GetTrack(ULONG trackId, IMediaFileTrack** ppTrack)
{
    if (!ppTrack)
        return E_POINTER;
    *ppTrack = nullptr;
    TrackInfo info;
    if (const HRESULT hr = m_reader.Track(trackId, &info); FAILED(hr))
        return hr;
    return CTrack::Create(info, ppTrack);
}

HRESULT CMediaFileReader::GetFirstTime(ULONG trackId, LONGLONG* pTime)
{
    if (!pTime)
        return E_POINTER;
    return m_reader.FirstTime(trackId, pTime);
}

HRESULT CMediaFileReader::GetLastTime(ULONG trackId, LONGLONG* pTime)
{
    if (!pTime)
        return E_POINTER;
    return m_reader.LastTime(trackId, pTime);
}

// Common path of the calls that return one sample: read fills a Sample, which is then moved into a
// new CSample. A failed read returns its own code with *out null, so no sample object is created
// for it. The lambdas capture by reference, which works because read runs before this function
// returns.
template <class Read> HRESULT CMediaFileReader::Deliver(IMediaFileSample** out, Read read)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Sample s;
    const HRESULT hr = read(&s);
    if (FAILED(hr))
        return hr;
    return CSample::Create(std::move(s), out);
}

HRESULT CMediaFileReader::GetSampleAt(ULONG trackId, LONGLONG time, IMediaFileSample** ppSample)
{
    return Deliver(ppSample, [&](Sample* s) { return m_reader.SampleAt(trackId, time, s); });
}

HRESULT CMediaFileReader::GetNextSample(ULONG trackId, IMediaFileSample** ppSample)
{
    return Deliver(ppSample, [&](Sample* s) { return m_reader.NextSample(trackId, s); });
}

HRESULT CMediaFileReader::GetPreviousSample(ULONG trackId, IMediaFileSample** ppSample)
{
    return Deliver(ppSample, [&](Sample* s) { return m_reader.PreviousSample(trackId, s); });
}

HRESULT CMediaFileReader::GetSampleHeadAt(ULONG trackId, LONGLONG time, ULONG headBytes, IMediaFileSample** ppSample)
{
    // The head calls use the same delivery as the full ones; the difference lies only in which
    // reader function is called and in headBytes being passed along.
    return Deliver(ppSample, [&](Sample* s) { return m_reader.SampleHeadAt(trackId, time, headBytes, s); });
}

HRESULT CMediaFileReader::GetNextSampleHead(ULONG trackId, ULONG headBytes, IMediaFileSample** ppSample)
{
    return Deliver(ppSample, [&](Sample* s) { return m_reader.NextSampleHead(trackId, headBytes, s); });
}

HRESULT CMediaFileReader::GetPreviousSampleHead(ULONG trackId, ULONG headBytes, IMediaFileSample** ppSample)
{
    return Deliver(ppSample, [&](Sample* s) { return m_reader.PreviousSampleHead(trackId, headBytes, s); });
}

HRESULT CMediaFileReader::GetCurrentSample(ULONG trackId, IMediaFileSample** ppSample)
{
    return Deliver(ppSample, [&](Sample* s) { return m_reader.CurrentSample(trackId, s); });
}

HRESULT CMediaFileReader::GetRecordHeadAt(ULONG trackId, LONGLONG time, MediaFileRecordHead* pHead)
{
    if (!pHead)
        return E_POINTER;
    std::size_t count = 0;
    // A step of 0 together with a time asks for the one record at that time, and the caller's
    // struct serves as an array of length 1. The call can succeed while the record itself failed,
    // so the record's own result is returned in that case.
    const HRESULT hr = m_reader.HeadMoves(trackId, 0, time, pHead, 1, &count);
    return FAILED(hr) ? hr : pHead->result;
}

HRESULT CMediaFileReader::GetRecordHeads(ULONG trackId, LONG step, ULONG maxCount, MediaFileRecordHead* pHeads,
                                         ULONG* pCount)
{
    if (!pHeads || !pCount)
        return E_POINTER;
    *pCount = 0;
    // Only one record forward or one back per move is accepted; 0 is kept for GetRecordHeadAt,
    // which supplies the time that such a move needs.
    if ((step != 1 && step != -1) || maxCount == 0)
        return E_INVALIDARG;
    std::size_t count = 0;
    // The heads are written straight into the caller's array, which must have room for maxCount
    // entries. S_OK covers the call as a whole; each head has a result of its own. *pCount stays 0
    // if the call fails.
    const HRESULT hr = m_reader.HeadMoves(trackId, step, std::nullopt, pHeads, maxCount, &count);
    if (FAILED(hr))
        return hr;
    *pCount = static_cast<ULONG>(count);
    return S_OK;
}

HRESULT CMediaFileReader::GetRecordRuns(ULONG trackId, LONGLONG lastTime, LONGLONG cutOrigin, LONGLONG cutPeriod,
                                        ULONG maxCount, MediaFileRecordRun* pRuns, ULONG* pCount)
{
    if (!pRuns || !pCount)
        return E_POINTER;
    *pCount = 0;
    // A cutPeriod of 0 is allowed; only negative values are refused.
    if (maxCount == 0 || cutPeriod < 0)
        return E_INVALIDARG;
    std::size_t count = 0;
    // The braces fill the run limits by position, so the order of last time, cut origin and cut
    // period must follow the struct.
    const HRESULT hr = m_reader.RunMoves(trackId, {lastTime, cutOrigin, cutPeriod}, pRuns, maxCount, &count);
    if (FAILED(hr))
        return hr;
    *pCount = static_cast<ULONG>(count);
    return S_OK;
}

// Fetches several samples in one call. ppSamples and pResults must both have room for maxCount
// entries, and only the first *pCount of each are set. The caller must look at each result, since
// S_OK is also returned when the last move failed, and must release each sample it received.
HRESULT CMediaFileReader::GetNextSamples(ULONG trackId, ULONG maxCount, IMediaFileSample** ppSamples, HRESULT* pResults,
                                         ULONG* pCount)
{
    if (!ppSamples || !pResults || !pCount)
        return E_POINTER;
    *pCount = 0;
    std::vector<Reader::SampleMove> moves;
    if (const HRESULT hr = m_reader.NextSamples(trackId, maxCount, &moves); FAILED(hr))
        return hr;
    for (Reader::SampleMove& m : moves) {
        ppSamples[*pCount] = nullptr;
        // A sample object that cannot be made fails its move as GetNextSample's would.
        pResults[*pCount] = FAILED(m.result) ? m.result : CSample::Create(std::move(m.sample), &ppSamples[*pCount]);
        // The failed move is counted before the loop stops, so its code reaches the caller. If the
        // second of three moves fails, *pCount is 2, pResults[1] holds the failure, ppSamples[1]
        // is null and the third move is not delivered.
        if (FAILED(pResults[(*pCount)++]))
            break;
    }
    return S_OK;
}

HRESULT CMediaFileReader::CheckArchive(VARIANT_BOOL* pIntact)
{
    if (!pIntact)
        return E_POINTER;
    bool intact = false;
    const HRESULT hr = m_reader.Check(&intact);
    // *pIntact is written only when the check ran through, so a caller must look at the HRESULT
    // first. A damaged set is a successful call with VARIANT_FALSE.
    if (SUCCEEDED(hr))
        *pIntact = Bool(intact);
    return hr;
}

HRESULT CMediaFileReader::IsArchiveDamaged(VARIANT_BOOL* pDamaged)
{
    if (!pDamaged)
        return E_POINTER;
    bool damaged = true;
    const HRESULT hr = m_reader.IsDamaged(&damaged);
    // As in CheckArchive, the output is left untouched on failure and the code from the reader is
    // passed on.
    if (SUCCEEDED(hr))
        *pDamaged = Bool(damaged);
    return hr;
}

HRESULT CMediaFileReader::CancelCheck()
{
    // Neither this call nor CheckArchive takes a lock in this object, so a second thread can ask
    // for the cancel while the check is running.
    m_reader.CancelCheck();
    return S_OK;
}

HRESULT CMediaFileReader::GetCheckProgress(SHORT* pPercent)
{
    if (!pPercent)
        return E_POINTER;
    *pPercent = static_cast<SHORT>(m_reader.CheckProgress());
    return S_OK;
}

// ---- File writer

using W = IArchiveFileWriter;
const vt::DispMember<CArchiveFileWriter> kWriterMembers[] = {
    {W::Dispid::CreateFileSet, u"CreateFileSet", DISPATCH_METHOD, vt::DispFn<&W::CreateFileSet>},
    {W::Dispid::FileName, u"FileName", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_FileName>},
    {W::Dispid::TrackCount, u"TrackCount", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_TrackCount>},
    {W::Dispid::AddTrack, u"AddTrack", DISPATCH_METHOD, vt::DispFn<&W::AddTrack>},
    {W::Dispid::StartWriting, u"StartWriting", DISPATCH_METHOD, vt::DispFn<&W::StartWriting>},
    {W::Dispid::Finish, u"Finish", DISPATCH_METHOD, vt::DispFn<&W::Finish>},
    {W::Dispid::AddSample, u"AddSample", DISPATCH_METHOD, vt::DispFn<&W::AddSample>},
};
const vt::DispatchTable<CArchiveFileWriter> CArchiveFileWriter::kDispatchTable{
    kWriterMembers, {}, u"Tnx.ArchiveFileWriter"};

HRESULT CArchiveFileWriter::CreateFileSet(BSTR fileName, LONG maxFileSize, LONG option1, LONG option2)
{
    auto writer = std::make_unique<Writer>();
    // The new set is created before the lock is taken and before the members change. If that
    // fails, the new writer is discarded and an earlier one stays in use.
    const HRESULT hr = writer->Create(vt::FromBstr(fileName), maxFileSize, option1, option2);
    if (FAILED(hr))
        return hr;
    ObjectLock lock(this);
    // m_live must be switched first, because the move below destroys the previous writer. In the
    // other order m_live would for a moment point at a destroyed object.
    m_live.store(writer.get());
    m_writer = std::move(writer);
    return S_OK;
}

HRESULT CArchiveFileWriter::Cancel()
{
    // Goes through the atomic pointer and not through ObjectLock, since AddSample and Finish hold
    // that lock while they work and a cancel would have to wait for them. Without a writer there
    // is nothing to cancel, and the call still succeeds.
    if (Writer* writer = m_live.load())
        writer->Cancel();
    return S_OK;
}

HRESULT CArchiveFileWriter::get_FileName(BSTR* pValue)
{
    ObjectLock lock(this);
    // Before CreateFileSet has succeeded, the answer is an empty string and not an error.
    return CopyOut(m_writer ? m_writer->CataloguePath() : QString(), pValue);
}

HRESULT CArchiveFileWriter::get_TrackCount(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    ObjectLock lock(this);
    *pValue = m_writer ? static_cast<LONG>(m_writer->TrackCount()) : 0;
    return S_OK;
}

HRESULT CArchiveFileWriter::AddTrack(IMediaFileTrack* pTrack)
{
    if (!pTrack)
        return E_INVALIDARG;
    TrackInfo info;
    ULONG id = 0;
    LONG source = 0;
    CComBSTR name, url;
    VARIANT_BOOL video = VARIANT_FALSE, audio = VARIANT_FALSE;
    // All six getters run, in this order, while the list is being built; the loop then returns the
    // first failure. The track may be any implementation of the interface, so it is read before
    // this object's lock is taken.
    for (const HRESULT hr : {pTrack->get_TrackID(&id), pTrack->get_SourceNumber(&source), pTrack->get_Name(&name),
                             pTrack->get_SourceURL(&url), pTrack->get_HasVideo(&video), pTrack->get_HasAudio(&audio)})
        if (FAILED(hr))
            return hr;
    info.id = id;
    info.sourceNumber = source;
    info.name = name.ToQString();
    // A null BSTR means no URL and leaves the optional empty, while an empty string is carried
    // over as a URL.
    if (url.m_str)
        info.sourceUrl = url.ToQString();
    info.video = video != VARIANT_FALSE;
    info.audio = audio != VARIANT_FALSE;
    ObjectLock lock(this);
    return m_writer ? m_writer->AddTrack(info) : E_UNEXPECTED;
}

HRESULT CArchiveFileWriter::StartWriting()
{
    ObjectLock lock(this);
    return m_writer ? m_writer->Start() : E_UNEXPECTED;
}

HRESULT CArchiveFileWriter::Finish()
{
    ObjectLock lock(this);
    // The writer object is kept after finishing, so the file name and track count can still be
    // asked for.
    return m_writer ? m_writer->Finish() : E_UNEXPECTED;
}

// Stores the sample under the trackId given here; the sample's own TrackID is not consulted, while
// its time is. Samples that offer ISampleBytes are passed on without copying, others are copied
// through their SAFEARRAY.
HRESULT CArchiveFileWriter::AddSample(ULONG trackId, IMediaFileSample* pSample)
{
    if (!pSample)
        return E_INVALIDARG;
    LONGLONG time = 0;
    if (const HRESULT hr = pSample->get_Time(&time); FAILED(hr))
        return hr;
    CComPtr<ISampleBytes> own;
    // This succeeds for samples that give direct access to their bytes. Their CRC and source block
    // go to the writer too, where they are known; std::nullopt tells it that there is no CRC.
    if (SUCCEEDED(pSample->QueryInterface(&own))) {
        std::uint32_t crc = 0;
        const bool known = own->VerifiedCrc(&crc);
        ObjectLock lock(this);
        return m_writer ? m_writer->AddSample(trackId, time, own->Bytes(), known ? std::optional(crc) : std::nullopt,
                                              own->Source())
                        : E_UNEXPECTED;
    }
    SAFEARRAY* psa = nullptr;
    if (const HRESULT hr = pSample->get_Payload(&psa); FAILED(hr))
        return hr;
    // A temporary CSample takes over the checking and copying of the array, so a payload that is
    // not a byte vector is refused by put_Payload. Neither a CRC nor a source block is passed on
    // this path.
    CComObject<CSample>* copy = nullptr;
    HRESULT hr = CComObject<CSample>::CreateInstance(&copy);
    if (SUCCEEDED(hr)) {
        // The count starts at zero, so this reference keeps the copy alive until the Release
        // below, which destroys it.
        copy->AddRef();
        hr = copy->put_Payload(psa);
        if (SUCCEEDED(hr)) {
            ObjectLock lock(this);
            hr = m_writer ? m_writer->AddSample(trackId, time, copy->Bytes()) : E_UNEXPECTED;
        }
        copy->Release();
    }
    // get_Payload made the array for this caller, so it is destroyed on success and on each
    // failure after that point.
    SafeArrayDestroy(psa);
    return hr;
}

// ---- Creation by class id

namespace {
// Makes one creation function per class. The lambda captures nothing, so all it needs is the type
// T, fixed at compile time.
template <class T> vt::ClassCreator Creator()
{
    return [](REFIID riid, void** ppv) { return vt::CreateComInstance<T>(nullptr, riid, ppv); };
}

// These objects exist for their construction, which ties the class id to its creator and to two
// ProgIDs, one with a version number and one without. Samples, tracks and recordings get no such
// entry here; the reader makes them through their Create functions.
const vt::ClassRegistration g_readerClass(CLSID_MediaFileReader, Creator<CMediaFileReader>(),
                                          {QStringLiteral("Tnx.MediaFileReader.1"),
                                           QStringLiteral("Tnx.MediaFileReader")});
const vt::ClassRegistration g_writerClass(CLSID_ArchiveFileWriter, Creator<CArchiveFileWriter>(),
                                          {QStringLiteral("Tnx.ArchiveFileWriter.1"),
                                           QStringLiteral("Tnx.ArchiveFileWriter")});
} // namespace

} // namespace TNX::Qzt
