// Byte streams and storages of OLE structured storage, as far as the objects that persist
// through them need: reading, writing and seeking a stream, and named streams in a storage.
// The memory forms serve hosts that keep a saved object in memory, and tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/unknwn.h"

inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHr(0x80030001);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHr(0x80030009);
inline constexpr HRESULT STG_E_READFAULT = MakeHr(0x8003001E);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHr(0x80030050);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHr(0x80030070);

// Seek origins.
inline constexpr DWORD STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2;

// Storage access modes (the bits this layer looks at).
inline constexpr DWORD STGM_READ = 0x0, STGM_WRITE = 0x1, STGM_READWRITE = 0x2, STGM_SHARE_EXCLUSIVE = 0x10,
                       STGM_CREATE = 0x1000;

struct IStream : IUnknown {
    // Reads up to count bytes; *read (when given) the number read, fewer than count at the end
    // (still S_OK, as OLE answers it).
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
    // Moves the position; *position (when given) the new one from the start.
    virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) = 0;

protected:
    ~IStream() = default;
};
VT_DEFINE_IID(IStream, "{0000000C-0000-0000-C000-000000000046}");

struct IStorage : IUnknown {
    // A new stream of the name; with STGM_CREATE an existing one is replaced (emptied),
    // otherwise STG_E_FILEALREADYEXISTS.
    virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
    // The stream of the name at its start; STG_E_FILENOTFOUND when there is none.
    virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;

protected:
    ~IStorage() = default;
};
VT_DEFINE_IID(IStorage, "{0000000B-0000-0000-C000-000000000046}");

namespace vt {
// A stream over its own memory, holding bytes at first, positioned at its start.
HRESULT CreateMemoryStream(std::vector<std::uint8_t> bytes, IStream** stream);
// A storage in memory, without streams at first.
HRESULT CreateMemoryStorage(IStorage** storage);
// Every byte of a stream from its start; the position is left at the end.
std::vector<std::uint8_t> ReadWholeStream(IStream* stream);
} // namespace vt
