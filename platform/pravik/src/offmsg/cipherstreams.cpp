/*
 * Enciphers and deciphers a file piece by piece and passes the result straight to the output
 * stream. Both directions share the context, the key and the failure state of CGcmStream: once
 * iFailure is set, later writes return it and do nothing more. The header goes out or is read
 * first and sets the nonce, then comes the content, and Close produces or checks the tag.
 * Deciphered data therefore reaches the output before the tag is checked, and only a successful
 * Close confirms it.
 */
#include "cipherstreams.h"

#include <openssl/err.h>

#include <cstring>

#include "common/discardable.h"
#include "common/ossl.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

using namespace CipherStreams;

namespace {

constexpr TUint8 KVersion = 1;
// The header less its version byte: 13 - 1 = 12 bytes, the nonce length of GCM.
constexpr std::size_t KNonceLength = KHeaderLength - 1;
// Work in pieces so a large write needs no second buffer of its size.
constexpr std::size_t KPiece = 64 * 1024;

} // namespace

void CGcmStream::Release()
{
    delete this;
}

CGcmStream::~CGcmStream()
{
    EVP_CIPHER_CTX_free(iContext);
}

void CGcmStream::ConstructL(const TSecret& aKey, bool aEncrypt)
{
    if (aKey.size() != KKeyLength)
        User::Leave(KErrCryptoArgument);
    iKey = aKey;
    // Only the cipher, the direction and the nonce length are set here. Key and nonce follow in a
    // second init call, once the nonce has been drawn or read from the header.
    iContext = EVP_CIPHER_CTX_new();
    if (iContext == nullptr ||
        EVP_CipherInit_ex(iContext, EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          aEncrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(iContext, EVP_CTRL_GCM_SET_IVLEN, int(KNonceLength), nullptr) != 1)
        User::Leave(KErrCryptoLibrary);
}

TInt CGcmStream::Emit(const TUint8* aData, std::size_t aLength)
{
    // Without an output the data is dropped and the call succeeds. Empty pieces are not passed on.
    if (iOutput == nullptr || aLength == 0)
        return KErrNone;
    return iOutput->WriteL(aData, TInt(aLength));
}

CEncryptStream* CEncryptStream::NewL(const TSecret& aKey)
{
    THeldPtr<CEncryptStream> self(new CEncryptStream());
    self->ConstructL(aKey, true);
    return self.release();
}

TInt CEncryptStream::StartL()
{
    TUint8 header[KHeaderLength] = {KVersion};
    // A new random nonce for each stream: using one twice under the same key would break GCM.
    Ossl::RandomL(header + 1, KNonceLength);
    int length = 0;
    // The update without an output buffer feeds the whole header in as additional data, so the tag
    // also covers the version byte. The deciphering side has to feed the same 13 bytes.
    if (EVP_EncryptInit_ex(iContext, nullptr, nullptr, iKey.data(), header + 1) != 1 ||
        EVP_EncryptUpdate(iContext, nullptr, &length, header, int(KHeaderLength)) != 1)
        User::Leave(KErrCryptoLibrary);
    iStarted = true;
    return Emit(header, KHeaderLength);
}

TInt CEncryptStream::WriteL(const TUint8* aData, TInt aLength)
{
    if (iClosed || iFailure != KErrNone)
        return iFailure != KErrNone ? iFailure : KErrSecurityState;
    if (aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrCryptoArgument;
    // The first write sends the header, even when it carries no data.
    if (!iStarted && (iFailure = StartL()) != KErrNone)
        return iFailure;
    TBytes out(std::min<std::size_t>(std::size_t(aLength), KPiece) + 16);
    // A write of 150000 bytes goes out as 65536, 65536 and 18928. The first piece the output
    // refuses ends the loop, and its error is kept for later calls.
    for (std::size_t done = 0; done < std::size_t(aLength);) {
        const std::size_t piece = std::min(std::size_t(aLength) - done, KPiece);
        int length = 0;
        if (EVP_EncryptUpdate(iContext, out.data(), &length, aData + done, int(piece)) != 1)
            User::Leave(KErrCryptoLibrary);
        if ((iFailure = Emit(out.data(), std::size_t(length))) != KErrNone)
            return iFailure;
        done += piece;
    }
    return KErrNone;
}

TInt CEncryptStream::Close()
{
    if (iClosed)
        return iFailure;
    iClosed = true;
    if (iFailure != KErrNone)
        return iFailure;
    return TrapLeave([this] {
        // An empty file still gets a header and a tag, 13 + 16 = 29 bytes.
        if (!iStarted)
            User::LeaveIfError(StartL());
        TUint8 tail[16];
        TUint8 tag[KTagLength];
        int length = 0;
        // The tag exists only after the final call. GCM has no padding, so the tail is empty and
        // Emit skips it.
        if (EVP_EncryptFinal_ex(iContext, tail, &length) != 1 ||
            EVP_CIPHER_CTX_ctrl(iContext, EVP_CTRL_GCM_GET_TAG, int(KTagLength), tag) != 1)
            User::Leave(KErrCryptoLibrary);
        User::LeaveIfError(Emit(tail, std::size_t(length)));
        User::LeaveIfError(Emit(tag, KTagLength));
    });
}

CDecryptStream* CDecryptStream::NewL(const TSecret& aKey)
{
    THeldPtr<CDecryptStream> self(new CDecryptStream());
    self->ConstructL(aKey, false);
    self->iPlain.resize(KPiece + 16);
    return self.release();
}

// Marks the stream as failed, empties OpenSSL's error queue so that later calls do not find stale
// entries, and tells the output to discard its data if it offers that interface.
TInt CDecryptStream::Fail()
{
    iFailure = KErrSecurityBadProof;
    ERR_clear_error();
    if (auto* output = dynamic_cast<MDiscardableOutput*>(iOutput))
        output->Discard();
    return iFailure;
}

TInt CDecryptStream::WriteL(const TUint8* aData, TInt aLength)
{
    if (iClosed || iFailure != KErrNone)
        return iFailure != KErrNone ? iFailure : KErrSecurityState;
    if (aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrCryptoArgument;
    std::size_t left = std::size_t(aLength);
    // The header may arrive spread over several writes. Until all 13 bytes are there nothing is
    // deciphered, as the nonce is not complete.
    if (iHeaderLength < KHeaderLength) {
        const std::size_t take = std::min(left, KHeaderLength - iHeaderLength);
        std::memcpy(iHeader + iHeaderLength, aData, take);
        iHeaderLength += take;
        aData += take;
        left -= take;
        if (iHeaderLength < KHeaderLength)
            return KErrNone;
        int length = 0;
        if (iHeader[0] != KVersion)
            return Fail();
        if (EVP_DecryptInit_ex(iContext, nullptr, nullptr, iKey.data(), iHeader + 1) != 1 ||
            EVP_DecryptUpdate(iContext, nullptr, &length, iHeader, int(KHeaderLength)) != 1)
            User::Leave(KErrCryptoLibrary);
    }
    // The last 16 bytes seen may be the tag: they wait for more input.
    while (left > 0) {
        // With an empty tail, 20 bytes give a room of 16: 4 are deciphered and 16 held. If 10 more
        // arrive, the room is 0, so the 10 oldest held bytes are deciphered, 6 move up and the new
        // 10 fill the tail to 16 again.
        const std::size_t room = KTagLength - iTailLength;
        if (left <= room) {
            std::memcpy(iTail + iTailLength, aData, left);
            iTailLength += left;
            return KErrNone;
        }
        const std::size_t piece = std::min(left - room, KPiece);
        int length = 0;
        // Held tail bytes go first, then the new bytes that stay out of the tail.
        const std::size_t fromTail = std::min(iTailLength, piece);
        if (fromTail > 0) {
            if (EVP_DecryptUpdate(iContext, iPlain.data(), &length, iTail, int(fromTail)) != 1)
                User::Leave(KErrCryptoLibrary);
            // The ranges can overlap, hence memmove; the remaining bytes keep their order at the
            // front.
            std::memmove(iTail, iTail + fromTail, iTailLength - fromTail);
            iTailLength -= fromTail;
            if (TInt error = Emit(iPlain.data(), std::size_t(length)); error != KErrNone)
                return iFailure = error;
        }
        const std::size_t fresh = piece - fromTail;
        if (fresh > 0) {
            if (EVP_DecryptUpdate(iContext, iPlain.data(), &length, aData, int(fresh)) != 1)
                User::Leave(KErrCryptoLibrary);
            aData += fresh;
            left -= fresh;
            if (TInt error = Emit(iPlain.data(), std::size_t(length)); error != KErrNone)
                return iFailure = error;
        }
    }
    return KErrNone;
}

TInt CDecryptStream::Close()
{
    if (iClosed)
        return iFailure;
    iClosed = true;
    if (iFailure != KErrNone)
        return iFailure;
    // Input shorter than 29 bytes cannot hold both a header and a tag.
    if (iHeaderLength < KHeaderLength || iTailLength != KTagLength)
        return Fail();
    TUint8 tail[16];
    int length = 0;
    // The expected tag has to be set before the final call, which compares it with the computed
    // one.
    if (EVP_CIPHER_CTX_ctrl(iContext, EVP_CTRL_GCM_SET_TAG, int(KTagLength), iTail) != 1 ||
        EVP_DecryptFinal_ex(iContext, tail, &length) != 1)
        return Fail();
    return KErrNone;
}
