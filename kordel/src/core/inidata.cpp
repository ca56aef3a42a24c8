/*
 * Keeps a host text, an init text, an accepted server certificate and a port in memory, and serves
 * the host text and the port to other components. The setters replace owned values, and an empty
 * value clears the field. A get envelope is answered by a post to its sender, while a set envelope
 * is stored without an answer.
 */
#include "kordel/inidata.h"

#include <memory>

#include "kordel/envelopeids.h"

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");

TOwnedText TextOrNoneL(const TDesC16& aText)
{
    return aText.Length() > 0 ? NPayload::TextL(aText) : TOwnedText();
}

} // namespace

CIniData::CIniData(CQelUtility* aUtility) noexcept : CQelSyncHandler(KSettingsComId, aUtility) {}

CIniData* CIniData::NewL(CQelUtility* aUtility)
{
    auto self = std::unique_ptr<CIniData>(new CIniData(aUtility));
    self->BaseConstructL();
    return self.release();
}

CIniData::~CIniData()
{
    iHost.reset();
    iInitText.reset();
    iAcceptedServerCertificate.reset();
    Deregister();
}

void CIniData::SetTextL(const TDesC16& aHost)
{
    // The old text goes first, so if making the new one leaves, the host is unset rather than
    // stale.
    iHost.reset();
    iHost = TextOrNoneL(aHost);
}

void CIniData::SetInitTextL(const TDesC16& aText)
{
    iInitText.reset();
    iInitText = TextOrNoneL(aText);
}

void CIniData::SetAcceptedServerCertificateL(const TDesC8& aCertificate)
{
    iAcceptedServerCertificate.reset();
    if (aCertificate.Length() > 0)
        iAcceptedServerCertificate = NPayload::BytesL(aCertificate);
}

TInt CIniData::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    MEnvelopeHandler* sender = aEnvelope.Sender();
    switch (aEnvelope.Id()) {
    case EIniGetTextReq: {
        if (sender == nullptr)
            return KErrArgument;
        auto answer = NPayload::New<CIniTextCnf>();
        // An unset host is answered with an empty text, so the receiver needs no null check.
        answer->iText = iHost ? NPayload::TextL(*iHost) : NPayload::TextL(TPtrC16());
        // The post owns the answer from the call on, also when it fails.
        return TrapHandler(
            [&] { sender->PostMsgL(EIniGetTextCnf, this, 0, true, answer.release()); });
    }
    case EIniSetTextInd:
        if (const auto* text = static_cast<const TDesC16*>(aEnvelope.Param2Ptr()))
            SetTextL(*text);
        else
            SetTextL(TPtrC16());
        return 1;
    case EIniGetValueReq:
        if (sender == nullptr)
            return KErrArgument;
        return TrapHandler([&] { sender->PostMsgL(EIniGetValueCnf, this, iPort, 0); });
    case EIniSetValueInd:
        // Only the low 16 bits are kept: 65537 is stored as 1.
        iPort = TUint16(aEnvelope.Param2Int() & 0xffff);
        return 1;
    default:
        return 0;
    }
}
