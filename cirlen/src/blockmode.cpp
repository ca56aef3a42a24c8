/*
 * Runs a block cipher in ECB, CBC, CFB, OFB or CTR over data that arrives in pieces. InitL takes
 * over the cipher, keys it and copies the IV into a chaining register; EncryptUpdateL and
 * DecryptUpdateL then check the lengths and pick the loop for the mode. State carries from call to
 * call in the register or, for CTR, in the block counter, while ECB goes straight to the cipher.
 * Reset goes back to the IV given to InitL; Clear also wipes the key, after which InitL is needed
 * again.
 */
#include "cirlen/blockmode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cipherobject.h"
#include "cirlen/aes.h"
#include "cirlen/serpent.h"
#include "kvcommon/cleanupstack.h"

namespace {

constexpr char KModeName[] = "BlockCipherModeObject";
// Blocks handed to the cipher in one call where a mode can work ahead
// (CBC decryption, CTR), so that a cipher can keep several in flight.
constexpr TInt KBatchBlocks = 32;
// Sizes the stack buffers of CbcDecrypt and Ctr, 32 * 16 = 512 bytes; InitL refuses a cipher with
// larger blocks.
constexpr TInt KMaxBlockBytes = 16;

// aOut may be aA or aB: each word is read before it is written.
inline void XorInto(TUint8* aOut, const TUint8* aA, const TUint8* aB, TInt aLength) noexcept
{
    using TChunk = TUint8 __attribute__((vector_size(16)));
    TInt i = 0;
    // Widest step first: 29 bytes go as 16, then 8, then 5 single ones. The memcpy calls allow
    // unaligned pointers, and a length of zero does nothing.
    for (; i + 16 <= aLength; i += 16) {
        TChunk a, b;
        std::memcpy(&a, aA + i, 16);
        std::memcpy(&b, aB + i, 16);
        a ^= b;
        std::memcpy(aOut + i, &a, 16);
    }
    for (; i + 8 <= aLength; i += 8) {
        TUint64 a, b;
        std::memcpy(&a, aA + i, 8);
        std::memcpy(&b, aB + i, 8);
        a ^= b;
        std::memcpy(aOut + i, &a, 8);
    }
    for (; i < aLength; ++i)
        aOut[i] = TUint8(aA[i] ^ aB[i]);
}

inline TUint64 LoadBigEndian64(const TUint8* aBytes) noexcept
{
    TUint64 value;
    std::memcpy(&value, aBytes, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
}

inline void StoreBigEndian64(TUint64 aValue, TUint8* aBytes) noexcept
{
    if (std::endian::native == std::endian::little)
        aValue = __builtin_bswap64(aValue);
    std::memcpy(aBytes, &aValue, 8);
}

// Adds aValue to the aLength-byte big-endian number at aBlock; a carry out
// of the first byte is dropped.
inline void AddBigEndian(TUint8* aBlock, TInt aLength, TUint64 aValue) noexcept
{
    // The last eight bytes are added as one number, and only the carry goes on to the bytes before
    // them. A block shorter than eight bytes skips that step: adding 1 to 00 FF makes 0x100 at the
    // last byte, which stores 00 and carries 1, giving 01 00.
    TInt i = aLength;
    if (aLength >= 8) {
        i -= 8;
        const TUint64 low = LoadBigEndian64(aBlock + i);
        const TUint64 sum = low + aValue;
        StoreBigEndian64(sum, aBlock + i);
        // An unsigned sum that wrapped is smaller than either addend, so this is the carry into
        // the higher bytes.
        aValue = sum < low ? 1 : 0;
    }
    for (--i; i >= 0 && aValue != 0; --i) {
        aValue += aBlock[i];
        aBlock[i] = TUint8(aValue);
        aValue >>= 8;
    }
}

// Whole-block checks of the chaining modes, in the order each mode makes them.
TInt CheckWholeBlocksFirst(TInt aLength, TInt aBlock, const TInt* aOutputLength) noexcept
{
    // The order decides which error is seen when both tests fail: 20 bytes in blocks of 16 with
    // room for 10 gives KErrCipherBlockLength here, but KErrCipherOutputTooSmall from
    // CheckRoomFirst.
    if (aLength < 0 || aLength % aBlock != 0)
        return KErrCipherBlockLength;
    if (aOutputLength == nullptr || *aOutputLength < aLength)
        return KErrCipherOutputTooSmall;
    return KErrNone;
}

TInt CheckRoomFirst(TInt aLength, TInt aBlock, const TInt* aOutputLength) noexcept
{
    if (aOutputLength == nullptr || *aOutputLength < aLength)
        return KErrCipherOutputTooSmall;
    // With aBlock 1, as CTR passes it, the remainder is always zero and only a negative length is
    // refused here.
    if (aLength < 0 || aLength % aBlock != 0)
        return KErrCipherBlockLength;
    return KErrNone;
}

} // namespace

CBlockSymCipherMode* CBlockSymCipherMode::NewL(MCryptoHost* aHost)
{
    CCleanupStack cleanup;
    CBlockSymCipherMode* self = new CBlockSymCipherMode(aHost);
    // ConstructL allocates and may leave, so the cleanup stack holds the object until it is
    // complete.
    cleanup.PushL(self);
    self->ConstructL();
    cleanup.Pop(self);
    return self;
}

CBlockSymCipherMode::CBlockSymCipherMode(MCryptoHost* aHost) noexcept
    : CBaseBlockSymCipherMode(aHost)
{
}

void CBlockSymCipherMode::ConstructL()
{
    SetNameL(KModeName, TInt(sizeof KModeName), nullptr, 0);
    iInitialIv = std::make_unique<RSecretBuffer>();
    iRegister = std::make_unique<RSecretBuffer>();
    iWork = std::make_unique<RSecretBuffer>();
}

CBlockSymCipherMode::~CBlockSymCipherMode()
{
    // The buffers are missing if ConstructL left early, and Clear uses all three. iWork is made
    // last, so its presence means the other two exist.
    if (iWork)
        Clear();
}

void CBlockSymCipherMode::Release()
{
    delete this;
}

void CBlockSymCipherMode::Clear()
{
    // Only the key goes; the cipher object stays owned, so a later InitL may pass a null cipher
    // and use it again.
    if (iCipher)
        iCipher->WipeKey();
    iInitialIv->Close();
    iRegister->Close();
    iWork->Close();
    iInitialised = false;
    iMode = -1;
    // Ctr raises the counter before using it, so -1 makes the first block use the register plus 0.
    iCounter = -1;
}

TInt CBlockSymCipherMode::InitL(const TUint8* aKey, TInt aKeyLength, const TUint8* aIv,
                                TInt aIvLength, TInt aMode, CBaseSymCipher* aCipher)
{
    // Done before the cipher is exchanged, so the old one has its key wiped while it is still
    // held.
    Clear();
    if (aCipher != nullptr && aCipher != iCipher.get()) {
        // Ownership passes to this object. The cipher already held is excluded above, because
        // resetting an owning pointer to its own object would destroy it.
        iCipher.reset(aCipher);
        // Both are views of the object iCipher owns and must change together with it. They are
        // null for another kind of cipher, which sends the mode through the general loops.
        iAes = dynamic_cast<const CAES*>(aCipher);
        iSerpent = dynamic_cast<const CXibSerpent*>(aCipher);
    }
    if (!iCipher)
        return KErrCipherNoCipher;
    // The chaining loops divide by the block size and keep blocks on the
    // stack: a cipher whose blocks are empty or do not fit there cannot run.
    const TInt block = iCipher->BlockSizeBytes();
    if (block < 1 || block > KMaxBlockBytes)
        return KErrCipherNoCipher;
    // On a failure or a leave from here on, nothing of the new key or IV
    // stays behind.
    TInt result = KErrNone;
    try {
        result = Initialise(aKey, aKeyLength, aIv, aIvLength, aMode);
    } catch (...) {
        Clear();
        throw;
    }
    if (result != KErrNone)
        Clear();
    return result;
}

TInt CBlockSymCipherMode::Initialise(const TUint8* aKey, TInt aKeyLength, const TUint8* aIv,
                                     TInt aIvLength, TInt aMode)
{
    // The key comes first, so a bad key is reported ahead of a bad IV or mode. Failures from here
    // on leave the clearing up to InitL.
    const TInt result = iCipher->SetKeyL(aKey, aKeyLength);
    if (result != KErrNone)
        return result;
    if (aMode != EModeEcb && (aIv == nullptr || aIvLength != iCipher->BlockSizeBytes()))
        return KErrCipherIvLength;
    if (aMode < EModeEcb || aMode > EModeCtr)
        return KErrCipherModeUnknown;
    if (aMode != EModeEcb)
        iInitialIv->AssignL(aIv, aIvLength);
    // An IV passed for ECB is not checked against the block size; it lands in the register, which
    // the ECB path does not read, and Reset drops it.
    if (aIv != nullptr && aIvLength > 0) {
        iRegister->AssignL(aIv, aIvLength);
        iWork->AssignL(nullptr, aIvLength);
    }
    // Set last, after the allocations that can leave, so that Ready cannot hold for a half-built
    // state.
    iMode = aMode;
    iInitialised = true;
    return KErrNone;
}

void CBlockSymCipherMode::Reset()
{
    if (!iInitialised)
        return;
    iCipher->Reset();
    // The register keeps its block, so nothing is allocated here; in ECB
    // there is no initial IV and the register goes.
    if (iRegister->Length() == iInitialIv->Length() && iInitialIv->Length() > 0)
        std::memcpy(iRegister->Ptr(), iInitialIv->Ptr(), std::size_t(iInitialIv->Length()));
    else
        iRegister->Close();
    if (iWork->Length() > 0)
        std::memset(iWork->Ptr(), 0, std::size_t(iWork->Length()));
    iCounter = -1;
}

TInt CBlockSymCipherMode::SetIvL(const TUint8* aIv, TInt aLength)
{
    // A register of another length would make the chaining modes read or
    // write past it.
    if ((aIv == nullptr && aLength > 0) ||
        (iCipher && aLength != iCipher->BlockSizeBytes()))
        return KErrCipherIvLength;
    // iInitialIv is left alone, so a later Reset returns to the IV of InitL and not to this one.
    iRegister->AssignL(aIv, aLength);
    // As Ctr counts up before use, the first block after this call takes the register plus 1,
    // whereas after InitL or Reset it takes the register plus 0.
    iCounter = 0;
    return KErrNone;
}

// A refused SetKeyL wipes the cipher's key while the mode stays initialised;
// the chaining loops would then hand out data that was never enciphered.
TBool CBlockSymCipherMode::Ready() const
{
    // iInitialised is set only once a cipher is held, so the second test never meets a null
    // iCipher.
    return iInitialised && iCipher->IsKeySet();
}

TInt CBlockSymCipherMode::SetKeyL(const TUint8* aKey, TInt aLength)
{
    if (!iCipher)
        return KErrCipherNotReady;
    // The register and the counter are not touched: chaining goes on from where it was under the
    // new key.
    return iCipher->SetKeyL(aKey, aLength);
}

void CBlockSymCipherMode::EncryptInPlace(TUint8* aBlocks, TInt aLength)
{
    TInt produced = aLength;
    // The cipher's result is not passed on, so callers must have been through Ready and must give
    // whole blocks.
    iCipher->EncryptBlocksL(aBlocks, aLength, aBlocks, &produced);
}

TInt CBlockSymCipherMode::EncryptUpdateL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                         TInt* aOutputLength)
{
    if (!Ready())
        return KErrCipherNotReady;
    const TInt block = iCipher->BlockSizeBytes();
    TInt result = KErrNone;
    switch (iMode) {
    case EModeEcb:
        // For ECB the length checks and the setting of *aOutputLength are left to the cipher.
        return iCipher->EncryptBlocksL(aInput, aLength, aOutput, aOutputLength);
    case EModeCbc:
        result = CheckWholeBlocksFirst(aLength, block, aOutputLength);
        if (result == KErrNone)
            result = CbcEncrypt(aInput, aLength, aOutput);
        break;
    case EModeCfb:
        result = CheckRoomFirst(aLength, block, aOutputLength);
        if (result == KErrNone)
            result = CfbEncrypt(aInput, aLength, aOutput);
        break;
    case EModeOfb:
        result = CheckWholeBlocksFirst(aLength, block, aOutputLength);
        if (result == KErrNone)
            result = Ofb(aInput, aLength, aOutput);
        break;
    case EModeCtr:
        // CTR works on a byte stream, so a length need not be a multiple of the block.
        result = CheckRoomFirst(aLength, 1, aOutputLength);
        if (result == KErrNone)
            result = Ctr(aInput, aLength, aOutput);
        break;
    default:
        return KErrCipherModeUnknown;
    }
    // The produced length is written only on success; a refused call leaves the caller's value as
    // it was.
    if (result == KErrNone)
        *aOutputLength = aLength;
    return result;
}

TInt CBlockSymCipherMode::DecryptUpdateL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                         TInt* aOutputLength)
{
    if (!Ready())
        return KErrCipherNotReady;
    const TInt block = iCipher->BlockSizeBytes();
    TInt result = KErrNone;
    switch (iMode) {
    case EModeEcb:
        return iCipher->DecryptBlocksL(aInput, aLength, aOutput, aOutputLength);
    case EModeCbc:
        result = CheckWholeBlocksFirst(aLength, block, aOutputLength);
        if (result == KErrNone)
            result = CbcDecrypt(aInput, aLength, aOutput);
        break;
    case EModeCfb:
        // Unlike CFB encryption, decryption tests the block length before the room.
        result = CheckWholeBlocksFirst(aLength, block, aOutputLength);
        if (result == KErrNone)
            result = CfbDecrypt(aInput, aLength, aOutput);
        break;
    case EModeOfb:
        result = CheckWholeBlocksFirst(aLength, block, aOutputLength);
        if (result == KErrNone)
            result = Ofb(aInput, aLength, aOutput);
        break;
    case EModeCtr:
        result = CheckRoomFirst(aLength, 1, aOutputLength);
        if (result == KErrNone)
            result = Ctr(aInput, aLength, aOutput);
        break;
    default:
        return KErrCipherModeUnknown;
    }
    if (result == KErrNone)
        *aOutputLength = aLength;
    return result;
}

TInt CBlockSymCipherMode::CbcEncrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput)
{
    // The register's length serves as the block size; Initialise and SetIvL accept no other length
    // for the chaining modes.
    const TInt block = iRegister->Length();
    TUint8* r = iRegister->Ptr();
    // The ciphers with a chain of their own run it without a call per block.
    if (iCipher->IsKeySet() && block == 16) {
        if (iAes != nullptr) {
            iAes->CbcEncrypt(r, aInput, aOutput, aLength / 16);
            return KErrNone;
        }
        if (iSerpent != nullptr) {
            iSerpent->CbcEncrypt(r, aInput, aOutput, aLength / 16);
            return KErrNone;
        }
    }
    for (TInt at = 0; at < aLength; at += block) {
        // r holds the previous ciphertext block, or the IV at the start. After the encryption it
        // holds the new one, which is both the output and the chain value for the next block, even
        // across calls. Each input block is read before its output is written, so in place works.
        XorInto(r, r, aInput + at, block);
        EncryptInPlace(r, block);
        std::memcpy(aOutput + at, r, std::size_t(block));
    }
    return KErrNone;
}

TInt CBlockSymCipherMode::CbcDecrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput)
{
    const TInt block = iRegister->Length();
    TUint8* r = iRegister->Ptr();
    if (iSerpent != nullptr && iSerpent->IsKeySet() && block == 16) {
        iSerpent->CbcDecrypt(r, aInput, aOutput, aLength / 16);
        return KErrNone;
    }
    // A false result sends the whole run through the batch loop below, from its first block.
    if (iAes != nullptr && iAes->IsKeySet() && block == 16 &&
        iAes->CbcDecrypt(r, aInput, aOutput, aLength / 16))
        return KErrNone;
    // The ciphertext of a batch is kept aside, so in-place decryption still
    // has each previous ciphertext block to chain with.
    TUint8 saved[KBatchBlocks * KMaxBlockBytes];
    for (TInt at = 0; at < aLength;) {
        // With 16-byte blocks, 40 blocks (640 bytes) go as a batch of 512 bytes and one of 128.
        const TInt length = std::min(aLength - at, KBatchBlocks * block);
        std::memcpy(saved, aInput + at, std::size_t(length));
        TInt produced = length;
        iCipher->DecryptBlocksL(saved, length, aOutput + at, &produced);
        // The first block of the batch chains with the register, the others with the saved
        // ciphertext one block back. For a batch of one block the second call has length 0 and
        // does nothing. The last ciphertext block then becomes the register for the next batch or
        // call.
        XorInto(aOutput + at, aOutput + at, r, block);
        XorInto(aOutput + at + block, aOutput + at + block, saved, length - block);
        std::memcpy(r, saved + length - block, std::size_t(block));
        at += length;
    }
    SecureZero(saved, std::min(std::size_t(aLength), sizeof saved));
    return KErrNone;
}

TInt CBlockSymCipherMode::CfbEncrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput)
{
    const TInt block = iRegister->Length();
    TUint8* r = iRegister->Ptr();
    for (TInt at = 0; at < aLength; at += block) {
        // The encrypted register XORed with the plaintext is the ciphertext, and it stays in r as
        // the input of the next encryption.
        EncryptInPlace(r, block);
        XorInto(r, r, aInput + at, block);
        std::memcpy(aOutput + at, r, std::size_t(block));
    }
    return KErrNone;
}

TInt CBlockSymCipherMode::CfbDecrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput)
{
    const TInt block = iRegister->Length();
    TUint8* r = iRegister->Ptr();
    TUint8* w = iWork->Ptr();
    for (TInt at = 0; at < aLength; at += block) {
        std::memcpy(w, r, std::size_t(block));
        // CFB uses the cipher's encrypting direction for decryption too. The keystream is made in
        // iWork, which leaves r free to take the ciphertext.
        EncryptInPlace(w, block);
        // The ciphertext must be in the register before the output is written, since aOutput may
        // be aInput; it is also the next chain value.
        std::memcpy(r, aInput + at, std::size_t(block));
        XorInto(aOutput + at, r, w, block);
    }
    return KErrNone;
}

TInt CBlockSymCipherMode::Ofb(const TUint8* aInput, TInt aLength, TUint8* aOutput)
{
    const TInt block = iRegister->Length();
    TUint8* r = iRegister->Ptr();
    for (TInt at = 0; at < aLength; at += block) {
        // The register is encrypted over and over and never takes in data, so the same routine
        // serves both directions.
        EncryptInPlace(r, block);
        XorInto(aOutput + at, aInput + at, r, block);
    }
    return KErrNone;
}

TInt CBlockSymCipherMode::Ctr(const TUint8* aInput, TInt aLength, TUint8* aOutput)
{
    const TInt block = iRegister->Length();
    const TUint8* r = iRegister->Ptr();
    // A 16-byte register is added to as two 64-bit halves; other sizes byte
    // by byte.
    const TBool wide = block == 16;
    const TUint64 high = wide ? LoadBigEndian64(r) : 0;
    const TUint64 low = wide ? LoadBigEndian64(r + 8) : 0;
    TInt at = 0;
    // Whole blocks through the AES instructions in one pass.
    if (wide && iAes != nullptr && iAes->IsKeySet() &&
        iAes->Ctr(high, low, TUint64(iCounter + 1), aInput, aOutput, aLength / 16)) {
        // iCounter is the number of the last block used, so the next one is iCounter + 1, which is
        // what the call above was given.
        iCounter += aLength / 16;
        // A tail shorter than 16 bytes is left for the loop below.
        at = aLength / 16 * 16;
    }
    const TInt rest = aLength - at;
    if (rest == 0)
        return KErrNone;
    TUint8 stream[KBatchBlocks * KMaxBlockBytes];
    while (at < aLength) {
        // Rounded up, so a partial block gets a whole keystream block: 20 bytes take (20 + 15) /
        // 16 = 2. The unused end of that block is not kept: if those were counters 0 and 1, the
        // next call starts at 2. Data split over calls therefore matches a single call only when
        // the pieces before the last are whole blocks.
        const TInt blocks = std::min<TInt>(KBatchBlocks, (aLength - at + block - 1) / block);
        for (TInt b = 0; b < blocks; ++b) {
            // Counter block: the register plus the counter as a big-endian
            // number; a carry out of the first byte is dropped.
            ++iCounter;
            TUint8* w = stream + b * block;
            if (wide) {
                const TUint64 sum = low + TUint64(iCounter);
                // With low at its maximum and a counter of 1, sum wraps to 0, is below low, and
                // the high half goes up by one.
                StoreBigEndian64(high + (sum < low ? 1 : 0), w);
                StoreBigEndian64(sum, w + 8);
            } else {
                std::memcpy(w, r, std::size_t(block));
                AddBigEndian(w, block, TUint64(iCounter));
            }
        }
        EncryptInPlace(stream, blocks * block);
        // Whole blocks are encrypted, but only as many bytes as remain are XORed.
        const TInt length = std::min(aLength - at, blocks * block);
        XorInto(aOutput + at, aInput + at, stream, length);
        at += length;
    }
    // The keystream used is rest rounded up to a whole block, always less than rest + block: for
    // rest 20, 32 bytes are used and 36 wiped, up to the buffer's size.
    SecureZero(stream, std::min(std::size_t(rest) + std::size_t(block), sizeof stream));
    return KErrNone;
}
