/*
 * Gives the set-up services their common tools: a holder for secrets, a wrapper round the security
 * context, readers for server messages, senders for token notices, and access to the token object.
 * The message readers check an envelope's id before they use its payload and return false when it
 * is not theirs, so a waiting state can try them on whatever arrives. Senders that go straight to
 * the SIP stack do nothing when there is none. The confirmation and key change structures
 * overwrite their secret bytes when they are destroyed.
 */
#include "offmsg/setup/setupcommon.h"

#include <string.h>

#include <memory>

#include "cryptoapi/certstorage.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/guid.h"
#include "kordel/inidata.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/siprecords.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "kvcommon/leave.h"
#include "quellin/siprecord.h"

namespace NSecuritySetup {

namespace {

const TText16 KTokenContentType[] = u"user/token";
const TText16 KPartialPasswordContentType[] = u"user/partialPassword";
constexpr TUint32 KSettingsComId = FourCC("KD00");

TUint32 Number(const CSipRecord& aRecord, std::size_t aIndex)
{
    return TUint32(aRecord.NumberL(aIndex));
}

} // namespace

// Goes to the observer, and so to the client side, while the token notices below go to the server.
void PostTokenStateL(CPttManager& aManager, TUint32 aState, TUint32 aKind)
{
    aManager.Observer().PostMsgL(EAppExOffMsgsTokenStateInd, &aManager, 0, true,
                                 CAppExOffMsgsTokenStateInd::NewL(aKind, aState));
}

// The old bytes are overwritten first, since the move would free their buffer as it is. The new
// buffer changes hands without a further copy of the secret.
TSecret& TSecret::operator=(TSecret&& aOther) noexcept
{
    Wipe();
    iBytes = std::move(aOther.iBytes);
    return *this;
}

void TSecret::Wipe() noexcept
{
    // explicit_bzero is not optimised away as a plain memset before a free may be. It has to come
    // before clear(), which sets the size to 0 and leaves the bytes in memory.
    if (!iBytes.empty())
        explicit_bzero(iBytes.data(), iBytes.size());
    iBytes.clear();
}

// The secret's length counts UTF-8 bytes, not characters: a PIN of four digits gives 4 bytes, but
// a single "é" gives 2.
TSecret TSecret::FromTextL(const TDesC16& aText)
{
    const std::unique_ptr<HBufC8> utf8(Utf16ToUtf8L(aText));
    // Wiped also when the copy fails.
    struct TWipe
    {
        HBufC8& iText;
        ~TWipe() { iText.Des().FillZ(); }
    } wipe{*utf8};
    return FromBytes(*utf8);
}

TSecret TSecret::FromBytes(const TDesC8& aBytes)
{
    TSecret secret;
    secret.iBytes.assign(aBytes.Ptr(), aBytes.Ptr() + aBytes.Length());
    return secret;
}

// A null string gives an empty secret, so callers need no check of their own.
TSecret TSecret::FromString(const CKVString* aString)
{
    return aString != nullptr ? FromBytes(TPtrC8(aString->Ptr(), aString->Length())) : TSecret();
}

TSecret TSecret::FollowedBy(const TDesC8& aTail) const
{
    TSecret secret;
    // Reserving the full size first keeps the buffer in place: with 16 bytes and a tail of 4, room
    // for 20 is taken once. Growing later would free a buffer that still holds the secret, without
    // wiping it.
    secret.iBytes.reserve(iBytes.size() + std::size_t(aTail.Length()));
    secret.iBytes = iBytes;
    secret.iBytes.insert(secret.iBytes.end(), aTail.Ptr(), aTail.Ptr() + aTail.Length());
    return secret;
}

TSecurityContext::TSecurityContext(CPttManager& aManager)
{
    // iObject is kept apart from the cast result, so that the destructor can release an object
    // that turns out not to be a security context.
    if (MCryptoHost* host = aManager.CryptoFramework())
        iObject = host->CreateObjectL(KSecurityContextId, ECryptoTypeSecurityContext);
    iContext = dynamic_cast<MSecurityContext*>(iObject);
}

TSecurityContext::~TSecurityContext()
{
    // A registered object is left alone, as others may reach it through the framework; only one
    // that was never registered is released here.
    if (iObject != nullptr && !iObject->IsRegistered())
        iObject->Release();
}

TBool TSecurityContext::Flag() const
{
    // Without a context the flag reads as not set, which makes callers treat the security as not
    // set up.
    return iContext != nullptr && iContext->Flag() != 0;
}

void TSecurityContext::SetFlagL(TInt aFlag) const
{
    if (iContext != nullptr)
        iContext->SetFlagL(aFlag);
}

TSecret TSecurityContext::SharedKeyL() const
{
    if (iContext == nullptr)
        return TSecret();
    // The string from the context is released on return; the caller gets a copy of its own in the
    // secret.
    const NOffMsgCrypto::TReleasedPtr<CKVString> key(iContext->SharedKeyL());
    return TSecret::FromString(key.get());
}

TSecret TSecurityContext::PreviousSharedKeyL() const
{
    if (iContext == nullptr)
        return TSecret();
    const NOffMsgCrypto::TReleasedPtr<CKVString> key(iContext->PreviousSharedKeyL());
    return TSecret::FromString(key.get());
}

TBool ReadConfirmationL(const TQelEnvelope& aEnvelope, TDataConfirmation& aOut)
{
    const auto* record = aEnvelope.Id() == ESipSendDataMtSCnf ? aEnvelope.Payload<CSipRecord>()
                                                              : nullptr;
    if (record == nullptr)
        return false;
    // The fields are read by position: result 0, content type 4, data 5, request number 6. When
    // the envelope does not fit, aOut stays untouched.
    aOut.iResult = Number(*record, 0);
    aOut.iContentType = record->TextL(4);
    aOut.iData = record->BytesL(5);
    aOut.iRequestNumber = Number(*record, 6);
    return true;
}

// Both the content type and the request number must match. aOut is filled for another confirmation
// too, so its contents count only with ETheAnswer.
TPartialPasswordAnswer ReadPartialPasswordL(const TQelEnvelope& aEnvelope,
                                            TUint32 aRequestNumber, TDataConfirmation& aOut)
{
    if (!ReadConfirmationL(aEnvelope, aOut))
        return ENotAnAnswer;
    return aOut.iContentType == KPartialPasswordContentType &&
                   aOut.iRequestNumber == aRequestNumber
               ? ETheAnswer
               : EAnotherAnswer;
}

TBool ReadServerDataL(const TQelEnvelope& aEnvelope, TServerData& aOut)
{
    const auto* record = aEnvelope.Id() == ESipSendDataStMInd ? aEnvelope.Payload<CSipRecord>()
                                                              : nullptr;
    if (record == nullptr)
        return false;
    aOut.iContentType = record->TextL(0);
    aOut.iData = record->BytesL(2);
    aOut.iResult = Number(*record, 3);
    aOut.iCause = Number(*record, 4);
    return true;
}

TBool ReadSharedKeyChangeL(const TQelEnvelope& aEnvelope, TSharedKeyChange& aOut)
{
    if (aEnvelope.Id() != EChangeSharedKeyInd)
        return false;
    // The change comes in two forms, as a typed request or as a plain record with flag, text and
    // key in fields 0, 1 and 2. Both fill aOut alike, so callers need not know which one arrived.
    if (const auto* request = aEnvelope.Payload<CSipChangeSharedKeyReq>()) {
        aOut.iFlag = request->iValue;
        aOut.iText.assign(request->iText->Ptr(), std::size_t(request->iText->Length()));
        aOut.iKey.assign(reinterpret_cast<const char*>(request->iBytes->Ptr()),
                         std::size_t(request->iBytes->Length()));
        return true;
    }
    const auto* record = aEnvelope.Payload<CSipRecord>();
    if (record == nullptr)
        return false;
    aOut.iFlag = Number(*record, 0);
    aOut.iText = record->TextL(1);
    aOut.iKey = record->BytesL(2);
    return true;
}

void ConfirmSharedKeyL(CPttManager& aManager, const TSharedKeyChange& aChange)
{
    MQuellin* sip = aManager.SipStack();
    if (sip == nullptr)
        return;
    // Sends back the flag and the text of the change, but not the key.
    const std::unique_ptr<CSipChangeSharedKeyCnf> confirmation(CSipChangeSharedKeyCnf::NewL(
        aChange.iFlag, TPtrC16(aChange.iText.data(), TInt(aChange.iText.size()))));
    sip->ChangeSharedKeyCnfL(&aManager, -1, *confirmation);
}

// Goes through the manager's own interface and does not look at the SIP stack, unlike
// SendTokenNoticeL, which drops the notice when there is no stack.
void QueueTokenNoticeL(CPttManager& aManager, TUint32 aSecond)
{
    RAddressList none;
    const TGuid noSession;
    aManager.PttManagerInterface().SendDataMtSL(&aManager, &noSession,
                                                aManager.GetUser().Address(), none,
                                                TPtrC16(KTokenContentType), 1, 0, TPtrC16(),
                                                aSecond, TPtrC16(), TPtrC8());
}

void SendTokenNoticeL(CPttManager& aManager, TUint32 aSecond)
{
    MQuellin* sip = aManager.SipStack();
    if (sip == nullptr)
        return;
    const RSipTextList none;
    sip->SendDataMtSL(&aManager, -1, TGuid(), aManager.GetUser().Address(), none,
                      TPtrC16(KTokenContentType), 1, TPtrC16(), aSecond, TPtrC16(), TPtrC8(), 1);
}

void SendPartialPasswordRequestL(CPttManager& aManager, TUint32 aRequestNumber)
{
    MQuellin* sip = aManager.SipStack();
    if (sip == nullptr)
        return;
    const RSipTextList none;
    // The request number goes last; ReadConfirmationL finds it again in field 6 of the answer.
    sip->SendTextDataMtSL(&aManager, -1, TGuid(), aManager.GetUser().Address(), none,
                          TPtrC16(KPartialPasswordContentType), 1, TPtrC16(), 0, TPtrC16(),
                          TPtrC8(), 1, aRequestNumber);
}

TUint32 OffMsgMode(const CPttManager& aManager)
{
    const CPermissions* permissions = aManager.Permissions();
    // Without permissions the mode is 0, which selects neither the software token nor the smart
    // card.
    return permissions != nullptr ? TUint32(permissions->GetLoginMethod()) : 0;
}

void ResubscribeIfNeededL(CPttManager& aManager)
{
    auto* settings =
        static_cast<CIniData*>(aManager.OwnUtility().GetHandler(KSettingsComId));
    // Nothing is posted while the requested subscription equals the confirmed one, so calling this
    // at the end of each set-up does no harm.
    if (settings == nullptr || settings->iRequestedSubscription == settings->iConfirmedSubscription)
        return;
    aManager.PostMsgL(EAppExSubscribeToNotificationsInd, &aManager, 0, true,
                      CAppExSubscribeToNotificationsInd::NewL(
                          TUint32(settings->iRequestedSubscription), true));
}

// An empty path passes, while "a", zero, "b" is refused. aOut is overwritten even when the result
// is false, so callers must look at the result first.
TBool PathArgument(const TDesC16& aPath, std::string& aOut)
{
    aOut = Utf16ToUtf8String(aPath);
    // A zero inside would cut the path short of what the client named, and
    // an empty result means the text did not convert.
    return aOut.find('\0') == std::string::npos && (aOut.size() > 0 || aPath.Length() == 0);
}

namespace {

void Wipe(std::string& aSecret) noexcept
{
    // Only overwrites the bytes and keeps the length, which is enough for the destructors below,
    // where the string goes away next.
    if (!aSecret.empty())
        explicit_bzero(aSecret.data(), aSecret.size());
}

} // namespace

TDataConfirmation::~TDataConfirmation()
{
    Wipe(iData);
}

TSharedKeyChange::~TSharedKeyChange()
{
    Wipe(iKey);
}

TBool IsContentType(const std::u16string& aType, const char16_t* aLiteral) noexcept
{
    return aType == aLiteral;
}

void UseKeyForCertificatesL(const CPttManager& aManager, const MKeyObject* aKey)
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    auto* storage =
        holder != nullptr ? dynamic_cast<MCertStorage*>(holder->CertificateStorage()) : nullptr;
    if (storage == nullptr)
        return;
    // A storage that cannot keep the certificate (its store missing) leaves
    // with its code; only a lack of memory goes on.
    const TInt error = TrapLeave([&] { storage->UseKeyObjectL(aKey, 1); });
    if (error == KErrNoMemory)
        User::LeaveNoMemory();
}

// On success aObject and the result are two views of one registered object, and the caller
// releases it through aObject. On failure both are null, and an object of the wrong type has been
// released already.
MOffMsgToken* RegisteredTokenL(const CPttManager& aManager, CBaseCryptoObject*& aObject)
{
    aObject = nullptr;
    if (MCryptoHost* host = aManager.CryptoFramework())
        aObject = host->CreateObjectL(KTokenId, ECryptoTypeOffMsgToken);
    auto* token = dynamic_cast<MOffMsgToken*>(aObject);
    if (token == nullptr) {
        if (aObject != nullptr)
            aObject->Release();
        aObject = nullptr;
        return nullptr;
    }
    aObject->Register();
    return token;
}

MOffMsgToken* HeldToken(const CPttManager& aManager) noexcept
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    return holder != nullptr ? dynamic_cast<MOffMsgToken*>(holder->Token()) : nullptr;
}

TBool IsTokenSetUp(const CPttManager& aManager) noexcept
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    // HeldToken comes first for a reason: a token can only come from a holder, so holder is not
    // null in the tests after it. A token without data, or with empty data, does not count as set
    // up.
    return HeldToken(aManager) != nullptr && holder->TokenData() != nullptr &&
           holder->TokenData()->Length() > 0;
}

} // namespace NSecuritySetup
