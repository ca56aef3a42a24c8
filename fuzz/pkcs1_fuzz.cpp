// Differential fuzz target for the PKCS#1 v1.5 decoders: each block is
// decoded by the scheme objects and by the short reference decoders below,
// which follow RFC 8017 directly, and the two verdicts must agree.
//
// Input: one selector byte (bit 0: EME or EMSA), then for EMSA a 32-byte
// SHA-256 digest, then the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvcommon/leave.h"
#include "pkcs1schemes.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// EME-PKCS1-v1_5 decoding: 00 02, eight or more non-zero bytes, 00, and a
// message of at least one byte. The message offset, or -1.
int ReferenceEme(const TBytes& aBlock)
{
    if (aBlock.size() < 2 || aBlock[0] != 0 || aBlock[1] != 2)
        return -1;
    std::size_t zero = 2;
    while (zero < aBlock.size() && aBlock[zero] != 0)
        ++zero;
    if (zero == aBlock.size() || zero - 2 < 8 || zero + 1 == aBlock.size())
        return -1;
    return int(zero + 1);
}

// EMSA-PKCS1-v1_5 check: exactly 00 01 FF..FF 00 DigestInfo(SHA-256, digest)
// with at least eight FF bytes.
bool ReferenceEmsa(const TBytes& aBlock, const std::uint8_t* aDigest)
{
    static const std::uint8_t KPrefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                           0x01, 0x05, 0x00, 0x04, 0x20};
    const std::size_t t = sizeof(KPrefix) + 32;
    if (aBlock.size() < t + 11 || aBlock[0] != 0 || aBlock[1] != 1)
        return false;
    const std::size_t fill = aBlock.size() - t - 3;
    for (std::size_t i = 0; i < fill; ++i) {
        if (aBlock[2 + i] != 0xFF)
            return false;
    }
    const std::uint8_t* rest = aBlock.data() + 2 + fill;
    return rest[0] == 0 && std::memcmp(rest + 1, KPrefix, sizeof(KPrefix)) == 0 &&
           std::memcmp(rest + 1 + sizeof(KPrefix), aDigest, 32) == 0;
}

void Check(bool aAgree)
{
    if (!aAgree)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    if (aSize < 1 || aSize > 1024)
        return 0;
    const bool emsa = (aData[0] & 1) != 0;
    ++aData;
    --aSize;
    const TInt error = TrapLeave([&] {
        if (!emsa) {
            const TBytes block(aData, aData + aSize);
            THeldPtr<C_RSAES_PKCS1_V1_5> scheme(C_RSAES_PKCS1_V1_5::NewL(nullptr));
            TRsaesParams params{0, nullptr, -1};
            const TInt result = scheme->DecodeL(block.data(), TInt(block.size()), &params);
            const int expected = ReferenceEme(block);
            Check((result == KErrNone) == (expected >= 0));
            Check(result != KErrNone || params.iMessageOffset == expected);
            Check(result == KErrNone || result == KErrSchemeBadBlock);
            return;
        }
        if (aSize < 32)
            return;
        const TBytes block(aData + 32, aData + aSize);
        static const std::uint8_t KOid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
        THeldPtr<CBufData> oid(CBufData::NewFromDataL(KOid, sizeof(KOid)));
        THeldPtr<CBufData> digest(CBufData::NewFromDataL(aData, 32));
        THeldPtr<C_RSASSA_PKCS1_v1_5> scheme(C_RSASSA_PKCS1_v1_5::NewL(nullptr));
        TRsassaParams params{oid.get(), nullptr, digest.get(), TInt32(block.size() * 8), 1};
        const TInt result = scheme->DecodeL(block.data(), TInt(block.size()), &params);
        Check((result == KErrNone) == ReferenceEmsa(block, aData));
    });
    Check(error == KErrNone);
    return 0;
}
