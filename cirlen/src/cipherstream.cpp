/*
 * Turns writes of any size into single-block calls on a cipher mode and passes the results to an
 * output stream, with padding added or removed at the end. InitL takes over the mode and sizes two
 * one-block buffers; WriteL gathers input in the first, and ProcessBlock puts results in the
 * second. Close handles the last block, lets go of the mode and closes the output, so InitL is
 * needed before further writes.
 */
#include "cirlen/cipherstream.h"

#include <cstring>

#include "cipherobject.h"
#include "kvcommon/cleanupstack.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KStreamName[] = "CipherStream";

// Keeps the first failure of a sequence of steps.
inline void KeepFirst(TInt& aFirst, TInt aResult) noexcept
{
    if (aFirst == KErrNone)
        aFirst = aResult;
}

} // namespace

CBlockCipherStream::~CBlockCipherStream() = default;

TBool CBlockCipherStream::SetOutputStream(IOutputStream* aStream)
{
    iOutput = aStream;
    return true;
}

CSymCipherStream* CSymCipherStream::NewL(MCryptoHost* aHost)
{
    CCleanupStack cleanup;
    CSymCipherStream* self = new CSymCipherStream(aHost);
    cleanup.PushL(self);
    self->ConstructL();
    cleanup.Pop(self);
    return self;
}

CSymCipherStream::CSymCipherStream(MCryptoHost* aHost) noexcept : CBlockCipherStream(aHost)
{
    SetType(ECryptoTypeCipherStream);
}

void CSymCipherStream::ConstructL()
{
    SetNameL(KStreamName, TInt(sizeof KStreamName), nullptr, 0);
    iInput = std::make_unique<RSecretBuffer>();
    iOutputBlock = std::make_unique<RSecretBuffer>();
}

// Destroying an open stream still finishes it: the last block is written and the output closed, so
// the output stream must outlive this object.
CSymCipherStream::~CSymCipherStream()
{
    if (iInput)
        Close();
}

void CSymCipherStream::Release()
{
    delete this;
}

TBool CSymCipherStream::IsReady() const noexcept
{
    // FreeBuffers brings the length to 0, so after a failed InitL the stream is not ready although
    // it holds a mode.
    return iMode && iInput->Length() > 0;
}

void CSymCipherStream::FreeBuffers() noexcept
{
    iInput->Close();
    iOutputBlock->Close();
    iBuffered = 0;
}

TInt CSymCipherStream::InitL(CBaseBlockSymCipherMode* aMode, TBool aEncrypt, TInt aPadding)
{
    iPadding = aPadding;
    if (aMode == nullptr)
        return KErrCipherNotReady;
    if (aMode != iMode.get())
        iMode.reset(aMode);
    iEncrypt = aEncrypt;
    // Buffers sized for an earlier mode must not outlive a failed InitL.
    FreeBuffers();
    if (iMode->Cipher() == nullptr)
        return KErrCipherNotReady;
    // An unknown padding would only be found at Close, with the data lost.
    if (aPadding != EPadCountMinusOne && aPadding != EPadPkcs7 && aPadding != EPadNone)
        return KErrCipherPaddingUnknown;
    iBlockSize = iMode->Cipher()->BlockSizeBytes();
    try {
        iInput->AssignL(nullptr, iBlockSize);
        iOutputBlock->AssignL(nullptr, iBlockSize);
    } catch (...) {
        // Half a pair of buffers must not read as ready.
        FreeBuffers();
        throw;
    }
    return KErrNone;
}

TInt CSymCipherStream::ProcessBlock(const TUint8* aBlock)
{
    TInt produced = iBlockSize;
    const TInt result =
        iEncrypt ? iMode->EncryptUpdateL(aBlock, iBlockSize, iOutputBlock->Ptr(), &produced)
                 : iMode->DecryptUpdateL(aBlock, iBlockSize, iOutputBlock->Ptr(), &produced);
    if (result != KErrNone)
        return result;
    if (iOutput == nullptr)
        return KErrCipherNoOutputStream;
    return iOutput->WriteL(iOutputBlock->Ptr(), produced);
}

TInt CSymCipherStream::WriteL(const TUint8* aData, TInt aLength)
{
    if (!IsReady())
        return KErrCipherNotReady;
    if (aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrCipherBlockLength;
    // Decrypting with a padding, the last complete block stays back for Close.
    const TBool holdBack = !iEncrypt && iPadding != EPadNone;
    const auto blockDue = [&](TInt aLeft) {
        // With 16-byte blocks and an empty buffer, 32 bytes make two blocks due. When holding
        // back, the first is due because 32 > 16, but the remaining 16 are not, and they wait in
        // the buffer for Finish to unpad.
        const TInt total = iBuffered + aLeft;
        return holdBack ? total > iBlockSize : total >= iBlockSize;
    };
    TUint8* buffer = iInput->Ptr();
    TInt taken = 0;
    if (blockDue(aLength)) {
        // A due block means aData has at least this many bytes. When holding back, the buffer may
        // already be full; topUp is then 0 and the buffered block goes out as it is.
        const TInt topUp = iBlockSize - iBuffered;
        std::memcpy(buffer + iBuffered, aData, std::size_t(topUp));
        taken = topUp;
        iBuffered = 0;
        const TInt result = ProcessBlock(buffer);
        if (result != KErrNone)
            return result;
        // Further blocks are read straight from the caller's data without passing through the
        // buffer.
        while (blockDue(aLength - taken)) {
            const TInt next = ProcessBlock(aData + taken);
            if (next != KErrNone)
                return next;
            taken += iBlockSize;
        }
    }
    if (aLength > taken) {
        // At most one block is left once no block is due, so it fits the buffer.
        std::memcpy(buffer + iBuffered, aData + taken, std::size_t(aLength - taken));
        iBuffered += aLength - taken;
    }
    return KErrNone;
}

TInt CSymCipherStream::Finish()
{
    if (iPadding == EPadNone)
        return iBuffered == 0 ? KErrNone : KErrCipherBlockLength;
    TInt error = KErrNone;
    if (iEncrypt) {
        THeldPtr<CBufData> padded(
            iMode->PadL(iInput->Ptr(), iBuffered, iPadding, iBlockSize, &error));
        if (!padded)
            return error;
        // The padded copy contains the buffered bytes; without this WriteL would count them a
        // second time.
        iBuffered = 0;
        // Nothing is held back when encrypting, so every whole block of the padded data goes out
        // at once.
        return WriteL(padded->Ptr(), padded->Length());
    }
    // A padded ciphertext ends in at least one block.
    if (iBuffered == 0)
        return KErrCipherBlockLength;
    TInt produced = iBlockSize;
    const TInt result =
        iMode->DecryptUpdateL(iInput->Ptr(), iBuffered, iInput->Ptr(), &produced);
    if (result != KErrNone)
        return result;
    THeldPtr<CBufData> plain(iMode->UnpadL(iInput->Ptr(), produced, iPadding, iBlockSize, &error));
    if (!plain)
        return error;
    if (iOutput == nullptr)
        return KErrCipherNoOutputStream;
    // A last block made up of padding alone gives no plaintext, and then nothing is written.
    return plain->Length() > 0 ? iOutput->WriteL(plain->Ptr(), plain->Length()) : KErrNone;
}

TInt CSymCipherStream::Close()
{
    TInt error = KErrNone;
    if (IsReady()) {
        // A leave is turned into a result so that the release below still happens. Finish has not
        // set error in that case, and KeepFirst takes the leave code.
        const TInt result = TrapLeave([&] { error = Finish(); });
        KeepFirst(error, result);
    }
    FreeBuffers();
    // The held mode marks the stream as open, so a second Close does not close the output again.
    // The output is closed even when Finish failed, and the earlier error is the one returned.
    if (iMode) {
        iMode.reset();
        if (iOutput != nullptr)
            KeepFirst(error, iOutput->Close());
    }
    return error;
}
