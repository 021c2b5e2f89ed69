/*
 * Keeps OLE streams and storages wholly in memory. The contents live in byte vectors held by
 * shared_ptr: a storage maps names to such vectors, and each stream it hands out shares the vector
 * but has its own position, starting at 0. What one stream writes is therefore seen by others open
 * on the same vector, and the bytes outlive whichever of storage and stream is released first.
 * Nothing here takes a lock, so callers must serialize use of shared bytes themselves.
 */
#include "platform/com/storage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "platform/com/comobject.h"

namespace vt {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MemoryStream final : public UnknownImpl<IStream> {
public:
    explicit MemoryStream(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        const size_t size = bytes_->size();
        // Seek may leave the position past the end; testing that first keeps size - pos_ from
        // wrapping. With 10 bytes, position 8 and count 5 this gives 2.
        const ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<size_t>(count, size - pos_));
        if (n)
            std::memcpy(buffer, bytes_->data() + pos_, n);
        pos_ += n;
        if (read)
            *read = n;
        return S_OK;
    }
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        try {
            // resize fills a gap with zeros: 4 bytes, position 10 and count 2 give 12 bytes, of
            // which 4 to 9 are zero.
            if (bytes_->size() < pos_ + count)
                bytes_->resize(pos_ + count);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (count)
            std::memcpy(bytes_->data() + pos_, buffer, count);
        pos_ += count;
        if (written)
            *written = count;
        return S_OK;
    }
    HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override
    {
        LONGLONG base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<LONGLONG>(pos_);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<LONGLONG>(bytes_->size());
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        // base is not negative here, so -base cannot overflow. From base 10 a move of -10 lands on
        // 0, while -11 is refused and leaves the position alone.
        if (move < -base)
            return STG_E_INVALIDFUNCTION; // before the start
        pos_ = static_cast<size_t>(base + move);
        if (position)
            *position = pos_;
        return S_OK;
    }

private:
    std::shared_ptr<Bytes> bytes_; // shared with the storage that holds the stream
    size_t pos_ = 0;
};

HRESULT Hand(std::shared_ptr<Bytes> bytes, IStream** stream)
{
    try {
        *stream = new MemoryStream(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

class MemoryStorage final : public UnknownImpl<IStorage> {
public:
    HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** stream) override
    {
        if (!stream)
            return STG_E_INVALIDPOINTER;
        *stream = nullptr;
        if (!name)
            return STG_E_INVALIDPOINTER;
        auto& slot = streams_[name];
        if (slot && !(mode & STGM_CREATE))
            return STG_E_FILEALREADYEXISTS;
        // A fresh vector rather than a cleared one: streams still open on the replaced one keep
        // their old bytes and no longer share with the storage.
        slot = std::make_shared<Bytes>();
        return Hand(slot, stream);
    }
    HRESULT OpenStream(LPCOLESTR name, void*, DWORD, DWORD, IStream** stream) override
    {
        if (!stream)
            return STG_E_INVALIDPOINTER;
        *stream = nullptr;
        if (!name)
            return STG_E_INVALIDPOINTER;
        const auto it = streams_.find(name);
        if (it == streams_.end() || !it->second)
            return STG_E_FILENOTFOUND;
        return Hand(it->second, stream);
    }

private:
    std::map<std::u16string, std::shared_ptr<Bytes>> streams_;
};

} // namespace

HRESULT CreateMemoryStream(std::vector<std::uint8_t> bytes, IStream** stream)
{
    if (!stream)
        return E_POINTER;
    *stream = nullptr;
    return Hand(std::make_shared<Bytes>(std::move(bytes)), stream);
}

HRESULT CreateMemoryStorage(IStorage** storage)
{
    if (!storage)
        return E_POINTER;
    try {
        *storage = new MemoryStorage;
    } catch (const std::bad_alloc&) {
        *storage = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

std::vector<std::uint8_t> ReadWholeStream(IStream* stream)
{
    Bytes out;
    if (!stream || FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return out;
    std::uint8_t chunk[4096];
    ULONG n = 0;
    // A read of 0 bytes marks the end: 10000 bytes arrive as 4096, 4096, 1808 and 0. A failed read
    // also ends the loop, keeping what was gathered so far.
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &n)) && n > 0)
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

} // namespace vt
