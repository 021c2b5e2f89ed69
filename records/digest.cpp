/*
 * Computes MD5 digests over units and GOV headers, leaving out the field that holds the stored
 * digest. A run is Start, then Add calls, then Finish; m_ok carries a failure in any step through
 * to Finish. ComputeUnitDigest does a whole run, while StartGovDigest leaves its run open, so the
 * two need separate contexts when interleaved.
 */
#include "records/digest.h"

#include <cstring>

#include <openssl/evp.h>

#include "records/format.h"

namespace Quendar {

namespace {
// Fetched once: an implicit fetch on every Start costs a provider lookup per unit.
const EVP_MD* Md5()
{
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md;
}
} // namespace

CRecordDigest::CRecordDigest() : m_ctx(EVP_MD_CTX_new())
{
}

CRecordDigest::~CRecordDigest()
{
    EVP_MD_CTX_free(m_ctx);
}

bool CRecordDigest::Start()
{
    // A context that failed to allocate in the constructor shows up here as false.
    m_ok = m_ctx != nullptr && Md5() != nullptr && EVP_DigestInit_ex2(m_ctx, Md5(), nullptr) == 1 &&
           EVP_DigestUpdate(m_ctx, Format::kDigestPreSeed.data(), Format::kDigestPreSeed.size()) == 1;
    return m_ok;
}

void CRecordDigest::Add(const void* bytes, std::size_t length)
{
    if (m_ok && length > 0)
        m_ok = EVP_DigestUpdate(m_ctx, bytes, length) == 1;
}

bool CRecordDigest::Finish(std::uint8_t out[16])
{
    unsigned int written = 0;
    const bool ok = m_ok && EVP_DigestFinal_ex(m_ctx, out, &written) == 1 && written == 16;
    // Until the next Start, Add does nothing and another Finish yields false and zeros.
    m_ok = false;
    if (m_ctx)
        EVP_MD_CTX_reset(m_ctx);
    if (!ok)
        std::memset(out, 0, 16);
    return ok;
}

bool DigestsEqual(const std::uint8_t* computed, const std::uint8_t* stored)
{
    return std::memcmp(computed, stored, Format::kDigestLength) == 0;
}

bool ComputeUnitDigest(CRecordDigest& ctx, const std::uint8_t* unit, std::uint32_t headerLength,
                       std::uint64_t payloadLength, bool isText, std::uint64_t streamPosition, std::uint8_t out[16])
{
    // The length check also keeps the unsigned subtraction below from wrapping.
    if (headerLength < Format::kUnitHeaderLength || !ctx.Start()) {
        std::memset(out, 0, 16);
        return false;
    }
    ctx.Add(unit, Format::kUnitOffDigest);
    const std::uint32_t afterDigest = Format::kUnitOffDigest + Format::kDigestLength;
    // With a 36-byte header this adds bytes 26 to 35, after bytes 0 to 9 above.
    ctx.Add(unit + afterDigest, headerLength - afterDigest);
    const std::uint8_t* payload = unit + headerLength;
    if (isText) {
        ctx.Add(Format::kTextDigestConstant.data(), Format::kTextDigestConstant.size());
        ctx.Add(payload, payloadLength);
    } else {
        // With a 36-byte header at stream position 0, a 10000-byte payload is added as 0-4060,
        // 4060-8156 and 8156-10000.
        ForEachCoveredRange(payloadLength, headerLength + streamPosition,
                            [&](std::uint64_t begin, std::uint64_t end) { ctx.Add(payload + begin, end - begin); });
    }
    return ctx.Finish(out);
}

bool StartGovDigest(CRecordDigest& ctx, const std::uint8_t* govHeader, std::uint32_t headerLength)
{
    const std::uint32_t afterDigest = Format::kGovOffDigest + Format::kDigestLength;
    // The least length is 85 + 16 = 101, where the second Add gets zero bytes and is skipped.
    if (headerLength < afterDigest || !ctx.Start())
        return false;
    ctx.Add(govHeader, Format::kGovOffDigest);
    ctx.Add(govHeader + afterDigest, headerLength - afterDigest);
    return true;
}

} // namespace Quendar
