// Certificate look-up, attachment key envelopes and cipher streams, in the
// worker thread.
#include <mutex>

#include "cryptoapi/certstorage.h"
#include "cryptoapi/offmsgtoken.h"
#include "kordel/envelopeids.h"
#include "offmsg/kvcalculatethrd.h"

using namespace NOffMsgCrypto;

namespace {

constexpr TInt32 KCertificateId = 22;

} // namespace

void CKVCalculateThrd::HandleGetCertificateL(MEnvelopeHandler* aReplyTo,
                                             const CGetCertificateReq& aRequest)
{
    MOffMsgCryptoHolder* holder = Holder();
    MCertStorage* storage = holder ? Storage(*holder) : nullptr;
    // Without a storage the request ends unanswered.
    if (!storage)
        return;
    const std::unique_ptr<CBufData> part1(BufferL(View(aRequest.iPart1)));
    const std::unique_ptr<CBufData> part2(BufferL(View(aRequest.iPart2)));
    // Set before the look-up starts, since the storage's callback depends on it when the
    // certificate is not there yet.
    holder->SetStorageReplyContext(this, aReplyTo, aRequest.iSequence, aRequest.iRequesterId);
    TInt error = KErrNone;
    const TReleasedPtr<CBaseCertificate> certificate(storage->FindCertificateL(*part1, *part2, &error));
    // Without the certificate the storage answers later, through its callback.
    if (!certificate)
        return;
    const TReleasedPtr<CKVString> der(certificate->EncodingL(&error));
    ReplyL(aReplyTo, EGetCertificateCnf,
           CGetCertificateCnf::NewL(aRequest.iSequence, aRequest.iRequesterId, true,
                                    der ? View(*der) : TPtrC8()));
}

void CKVCalculateThrd::HandleCreateAttachmentEnvelopeL(MEnvelopeHandler* aReplyTo,
                                                       const CCreateAttachmentEnvelopeReq& aRequest)
{
    // An empty envelope is the sign of failure, so the requester learns that there is no key
    // envelope but not why.
    const auto reply = [&](const TDesC8& aEnvelope) {
        ReplyL(aReplyTo, ECreateAttachmentEnvelopeCnf,
               CCreateAttachmentEnvelopeCnf::NewL(aEnvelope, aRequest.iSequence));
    };
    // Without a token the upload still hears of it, or it would wait for ever.
    MOffMsgCryptoHolder* holder = Holder();
    if (!holder)
        return reply(TPtrC8());
    {
        // Only the presence of a token matters here. It is not used afterwards, so the lock can be
        // dropped before the key envelope is made.
        std::lock_guard lock(holder->Lock());
        if (!holder->Token())
            return reply(TPtrC8());
    }
    // The key object stays with the request, hence a plain pointer without a releasing owner. The
    // cast gives null for a missing object as well as for one of another kind.
    const auto* cipher = dynamic_cast<const MKeyObject*>(aRequest.iKeyObject);
    const TReleasedPtr<CBaseCertificate> certificate(
        CreateL<CBaseCertificate>(Host(), KCertificateId, ECryptoTypeCertificate));
    const TPtrC8 der = View(aRequest.iCertificate);
    // The order of the tests keeps ParseDerL from being called on a null certificate. Unlike in
    // encryption, an empty certificate is not skipped but goes to the parser.
    if (!cipher || !certificate || certificate->ParseDerL(der.Ptr(), der.Length()) != KErrNone)
        return reply(TPtrC8());
    TInt error = KErrNone;
    const TReleasedPtr<CKVString> envelope(cipher->KeyEnvelopeL(*certificate, &error));
    if (error != KErrNone || !envelope)
        return reply(TPtrC8());
    reply(View(*envelope));
}

void CKVCalculateThrd::HandleGetBlockCipherStreamL(MEnvelopeHandler* aReplyTo,
                                                   const CGetBlockCipherStreamReq& aRequest)
{
    TReleasedPtr<MCipherStream> stream;
    // A missing holder, a missing token or a failed creation leaves the stream null, and the
    // answer is sent all the same.
    if (MOffMsgCryptoHolder* holder = Holder()) {
        std::lock_guard lock(holder->Lock());
        if (auto* token = dynamic_cast<MOffMsgToken*>(holder->Token())) {
            const TPtrC8 envelope = View(aRequest.iKeyEnvelope);
            // Created under the lock because the token does the work.
            stream.reset(token->CreateCipherStreamL(envelope.Ptr(), envelope.Length(), 0));
        }
    }
    // The stream is handed over to the answer, which carries the attachment id so that the
    // receiver can match it to its request.
    std::unique_ptr<CGetBlockCipherStreamCnf> answer(
        CGetBlockCipherStreamCnf::NewL(stream.release(), aRequest.iAttachmentId));
    ReplyL(aReplyTo, EGetBlockCipherStreamCnf, answer.release());
}
