/*
 * Fills three certificate slots with either one encoding or the start of a certification path.
 * Failures are not reported: a slot stays null or gets an empty buffer, and At returns an empty
 * view for both, so callers can pass on all three slots unconditionally.
 */
#include "offmsg/services/certificateanswer.h"

#include "cryptoapi/certstorage.h"
#include "kordel/pttmanager.h"
#include "kordel/zebmemmsgbox.h"

namespace {

constexpr TInt KAnswerCertificates = 3;

// A copy of aEncoding (null: empty) that the caller owns.
HBufC8* CopyOfL(const CKVString* aEncoding)
{
    const TInt length = aEncoding != nullptr ? aEncoding->Length() : 0;
    // Allocated even for length zero, so the result is an empty buffer and not null.
    HBufC8* copy = HBufC8::NewL(length);
    if (length > 0)
        copy->Des().Copy(TPtrC8(aEncoding->Ptr(), length));
    return copy;
}

HBufC8* EncodingOfL(const CBaseCertificate* aCertificate)
{
    TInt error = 0;
    std::unique_ptr<CKVString, TRelease> encoding(
        aCertificate != nullptr ? aCertificate->EncodingL(&error) : nullptr);
    // An encoding that comes with an error is discarded; the holder releases it.
    return CopyOfL(error == 0 ? encoding.get() : nullptr);
}

} // namespace

// aIndex must be 0 to 2; it is not checked.
TPtrC8 TCertificateTexts::At(TInt aIndex) const
{
    const HBufC8* text = iTexts[aIndex].get();
    return text != nullptr ? TPtrC8(*text) : TPtrC8();
}

MCertStorage* CertificateStorageOf(CPttManager& aManager) noexcept
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    return holder != nullptr ? dynamic_cast<MCertStorage*>(holder->CertificateStorage())
                             : nullptr;
}

void AssembleCertificateAnswerL(MCertStorage* aStorage, const CBaseCertificate& aCertificate,
                                TBool aPath, const STimeData& aTime, TCertificateTexts& aAnswer)
{
    for (auto& text : aAnswer.iTexts)
        text.reset();
    // Storage and time are not used without a path, so aStorage may be null then.
    if (!aPath) {
        aAnswer.iTexts[0].reset(EncodingOfL(&aCertificate));
        return;
    }
    TInt error = 0;
    std::unique_ptr<MCertChain, TRelease> path(
        aStorage != nullptr ? aStorage->CertificationPathL(aCertificate, aTime, &error)
                            : nullptr);
    if (path == nullptr || error != 0)
        return;
    // A path of five gives its first three certificates; a path of two leaves the third slot null.
    const TInt count = path->Count() < KAnswerCertificates ? path->Count() : KAnswerCertificates;
    for (TInt i = 0; i < count; ++i)
        aAnswer.iTexts[i].reset(EncodingOfL(path->At(i)));
}
