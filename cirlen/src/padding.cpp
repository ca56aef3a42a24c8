// The two paddings of the block-mode object.
#include <cstring>

#include "cirlen/blockmode.h"

namespace {

// Callers may pass a null aError when they only need the returned pointer.
void SetError(TInt* aError, TInt aCode) noexcept
{
    if (aError != nullptr)
        *aError = aCode;
}

// A pad byte must hold p (or p - 1), so blocks are 1 to 255 bytes; any other
// size would divide by zero or write truncated pad bytes.
constexpr TBool IsUsableBlockSize(TInt aBlockSize) noexcept
{
    return aBlockSize >= 1 && aBlockSize <= 255;
}

} // namespace

CBufData* CBlockSymCipherMode::PadL(const TUint8* aData, TInt aLength, TInt aPadding,
                                    TInt aBlockSize, TInt* aError)
{
    if (aPadding != EPadCountMinusOne && aPadding != EPadPkcs7) {
        SetError(aError, KErrCipherPaddingUnknown);
        return nullptr;
    }
    // This has to precede the remainder below, which needs a nonzero block size. Null data is
    // accepted only with length 0.
    if (!IsUsableBlockSize(aBlockSize) || aLength < 0 || (aData == nullptr && aLength > 0)) {
        SetError(aError, KErrCipherBlockLength);
        return nullptr;
    }
    // At least one byte is added, so the padding can be recognised again. With 16-byte blocks, 13
    // bytes get 3 more and 16 bytes get a whole extra block.
    const TInt pad = aBlockSize - aLength % aBlockSize;
    CBufData* padded = CBufData::NewL(aLength + pad);
    if (aLength > 0)
        std::memcpy(padded->Ptr(), aData, std::size_t(aLength));
    // For a pad of 3, EPadPkcs7 writes 3 three times and EPadCountMinusOne writes 2 three times.
    const TUint8 value = TUint8(aPadding == EPadPkcs7 ? pad : pad - 1);
    std::memset(padded->Ptr() + aLength, value, std::size_t(pad));
    SetError(aError, KErrNone);
    return padded;
}

CBufData* CBlockSymCipherMode::UnpadL(const TUint8* aData, TInt aLength, TInt aPadding,
                                      TInt aBlockSize, TInt* aError)
{
    if (aPadding != EPadCountMinusOne && aPadding != EPadPkcs7) {
        SetError(aError, KErrCipherPaddingUnknown);
        return nullptr;
    }
    if (!IsUsableBlockSize(aBlockSize) || aLength < 0 || (aData == nullptr && aLength > 0)) {
        SetError(aError, KErrCipherBlockLength);
        return nullptr;
    }
    TInt pad = 0;
    if (aPadding == EPadCountMinusOne) {
        if (aLength == 0 || aLength % aBlockSize != 0) {
            SetError(aError, KErrCipherBlockLength);
            return nullptr;
        }
        // The count is 1 to 256 and may span more than one block; its upper limit is the data
        // length, tested below.
        pad = aData[aLength - 1] + 1;
    } else {
        // Empty input yields 0 and is refused as malformed, like a last byte of 0.
        pad = aLength > 0 ? aData[aLength - 1] : 0;
        if (pad == 0 || pad > aBlockSize) {
            SetError(aError, KErrCipherPaddingMalformed);
            return nullptr;
        }
    }
    if (aLength < pad) {
        SetError(aError, KErrCipherPaddingMalformed);
        return nullptr;
    }
    // Every pad byte must repeat the last one, whichever padding is used.
    for (TInt i = aLength - pad; i < aLength; ++i) {
        if (aData[i] != aData[aLength - 1]) {
            SetError(aError, KErrCipherPaddingMalformed);
            return nullptr;
        }
    }
    // When the padding fills the whole input, the result has length 0.
    CBufData* data = CBufData::NewFromDataL(aData, aLength - pad);
    SetError(aError, KErrNone);
    return data;
}
