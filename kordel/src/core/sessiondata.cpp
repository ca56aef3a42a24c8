// Session data: the client's text messages enciphered with the session's
// token, the server's data deciphered for the client or taken as the session
// key, the notice of offline messages deleted on the server, and the
// position report the client sends.
#include <memory>

#include "cryptoapi/sessioncrypto.h"
#include "cryptoapi/sessiondatacipher.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/textconv.h"

#include "kordel/clientanswers.h"
#include "kordel/pttmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

const TText16 KOffMsgDeleted[] = u"app/notification/offmsgDeleted";
const TText16 KTextContentType[] = u"text/text";
const TText16 KImageContentType[] = u"image/jpeg";
const TText16 KSessionKeyContentType[] = u"sec/sesk";
const TText16 KNotificationContentType[] = u"conf/notification";
const TText16 KFileAssocContentType[] = u"conf/file-assoc";
const TText16 KGpsContentType[] = u"application/gps";
// The time-out of a data confirmation.
constexpr TInt KConfirmTimeout = 60000;

// The whole text has to match: a type followed by parameters is not recognised.
TBool Is(const HBufC16& aText, const TText16* aLiteral) noexcept
{
    return aText.Compare(TPtrC16(aLiteral)) == 0;
}

// The session's token, the caller's; null without one.
THeldPtr<CKvRtpToken> TokenOf(const CSessionCtrlObject& aSession)
{
    MSessionCrypto* crypto = aSession.SessionCrypto();
    if (crypto == nullptr)
        return nullptr;
    TInt error = KErrNone;
    // The pointer is held before the error is looked at, so a token that comes with an error is
    // let go too.
    THeldPtr<CKvRtpToken> token(crypto->RtpTokenL(&error));
    if (error != KErrNone)
        token.reset();
    return token;
}

// Casting a null token gives null, so callers need just one test for a missing token and for one
// that cannot encipher. The result belongs to the token, which has to stay held while the cipher
// is used.
MSessionDataCipher* CipherOf(const THeldPtr<CKvRtpToken>& aToken) noexcept
{
    return dynamic_cast<MSessionDataCipher*>(aToken.get());
}

// The enciphered or deciphered block, null on a token error.
THeldPtr<CKVString> CipherL(MSessionDataCipher& aCipher, const TDesC8& aData, TBool aEncipher)
{
    TInt error = KErrNone;
    THeldPtr<CKVString> result(aEncipher
                                   ? aCipher.EncipherDataL(aData.Ptr(), aData.Length(), &error)
                                   : aCipher.DecipherDataL(aData.Ptr(), aData.Length(), &error));
    if (error != KErrNone || result == nullptr)
        return nullptr;
    return result;
}

// A view into the string, which must outlive it.
TPtrC8 BytesOf(const CKVString& aString) noexcept
{
    return TPtrC8(aString.Ptr(), aString.Length());
}

} // namespace

// Enciphers the text with the token of its session and sends it from the user's address. Every
// missing condition ends the method silently: no SIP stack, a disabled service id, an unknown
// session, no token or a cipher error. Plain text is never sent in its place.
void CPttManager::OnSendTextMsgL(const TQelEnvelope& aEnvelope)
{
    const auto* message = aEnvelope.Payload<CAppExSendTextMsgInd>();
    if (message == nullptr || iSip == nullptr || IsServiceIdDisabled(NServiceId::KSendTextMsg))
        return;
    const CSessionCtrlObject* session = iSessionManager->FindSession(message->iSession);
    if (session == nullptr)
        return;
    const THeldPtr<CKvRtpToken> token = TokenOf(*session);
    MSessionDataCipher* cipher = CipherOf(token);
    if (cipher == nullptr)
        return;
    const THeldPtr<CKVString> enciphered = CipherL(*cipher, *message->iUtf8Text, true);
    if (!enciphered)
        return;
    const std::unique_ptr<HBufC8> bytes(CopyBytesL(BytesOf(*enciphered)));
    iSip->SendDataMtSL(this, -1, message->iSession, iUser->Address(), message->iAddresses,
                       TPtrC16(KTextContentType), 1, TPtrC16(), 0, TPtrC16(), *bytes, 1);
}

// Null while the user has no name or no session exists, and for an unknown session; callers then
// ignore the data without confirming it.
CSessionCtrlObject* CPttManager::SessionOfData(const CAppExSendDataStMInd& aData) const
{
    if (!iUser->IsNameSet() || iSessionManager->Count() == 0)
        return nullptr;
    return iSessionManager->FindSession(aData.iSession);
}

// Confirms by content type, with the session given by the caller, which may be an empty id.
// Without a SIP stack nothing is sent.
void CPttManager::ConfirmDataL(const TGuid& aSession, const TDesC16& aContentType)
{
    if (iSip == nullptr)
        return;
    const std::unique_ptr<CSipSendDataStMCnf> confirmation(
        CSipSendDataStMCnf::NewL(aSession, aContentType, 1, 0, TPtrC8(), TPtrC16(), 0));
    iSip->ConfirmDataStML(this, KConfirmTimeout, *confirmation);
}

// Rebuilds the server's message for the client with only the text and the bytes replaced.
// Deciphered text goes into aText with empty bytes, a deciphered image into aBytes with the
// original text.
void CPttManager::PostDataToClientL(TInt aId, const CAppExSendDataStMInd& aData,
                                    const TDesC16& aText, const TDesC8& aBytes)
{
    Observer().PostMsgL(aId, this, 0, true,
                        CAppExSendDataStMInd::NewL(aData.iSession, *aData.iSender,
                                                   aData.iRecipients, *aData.iContentType,
                                                   aData.iValueA, aText, aData.iValueB,
                                                   *aData.iSecondText, aBytes));
}

// The deciphered bytes are UTF-8 and are widened for the client. If the token or the deciphering
// fails, the client gets nothing.
void CPttManager::PostDecipheredTextL(TInt aId, const CSessionCtrlObject& aSession,
                                      const CAppExSendDataStMInd& aData)
{
    const THeldPtr<CKvRtpToken> token = TokenOf(aSession);
    MSessionDataCipher* cipher = CipherOf(token);
    if (cipher == nullptr)
        return;
    const THeldPtr<CKVString> text = CipherL(*cipher, *aData.iData, false);
    if (!text)
        return;
    const std::unique_ptr<HBufC16> wide(Utf8ToUtf16L(BytesOf(*text)));
    PostDataToClientL(aId, aData, *wide, TPtrC8());
}

// Acts on three content types and ignores the rest: text is confirmed and deciphered, an image is
// deciphered only, and a key block goes to the session's crypto object without reaching the
// client.
void CPttManager::OnSessionDataL(const TQelEnvelope& aEnvelope)
{
    const auto* data = aEnvelope.Payload<CAppExSendDataStMInd>();
    CSessionCtrlObject* session = data != nullptr ? SessionOfData(*data) : nullptr;
    if (session == nullptr)
        return;
    const HBufC16& type = *data->iContentType;
    if (Is(type, KTextContentType)) {
        // The confirmation goes out before deciphering, so it tells of the arrival and not of
        // readable content.
        ConfirmDataL(TGuid(), type);
        PostDecipheredTextL(EAppExSendDataStMInd, *session, *data);
    } else if (Is(type, KImageContentType)) {
        const THeldPtr<CKvRtpToken> token = TokenOf(*session);
        MSessionDataCipher* cipher = CipherOf(token);
        if (cipher == nullptr)
            return;
        // With no data there is nothing to decipher, yet the client still gets the message and its
        // text.
        if (data->iData->Length() == 0) {
            PostDataToClientL(EAppExSendDataStMInd, *data, *data->iText, TPtrC8());
            return;
        }
        const THeldPtr<CKVString> image = CipherL(*cipher, *data->iData, false);
        if (image)
            PostDataToClientL(EAppExSendDataStMInd, *data, *data->iText, BytesOf(*image));
    } else if (Is(type, KSessionKeyContentType)) {
        // A refused block changes nothing: the object checks who made it.
        if (MSessionCrypto* crypto = session->SessionCrypto())
            crypto->SetSessionKeyL(data->iData->Ptr(), data->iData->Length());
    }
}

// Differs from OnSessionDataL in that text reaches the client under the list id and is confirmed
// with its own session. It also takes the notice of deleted offline messages, which needs no
// session.
void CPttManager::OnSessionDataSecondRouteL(const TQelEnvelope& aEnvelope)
{
    const auto* data = aEnvelope.Payload<CAppExSendDataStMInd>();
    if (data == nullptr)
        return;
    const HBufC16& type = *data->iContentType;
    if (Is(type, KTextContentType) || Is(type, KNotificationContentType) ||
        Is(type, KFileAssocContentType)) {
        CSessionCtrlObject* session = SessionOfData(*data);
        // Notification and file-association data end here without a confirmation or a message to
        // the client.
        if (session != nullptr && Is(type, KTextContentType)) {
            ConfirmDataL(data->iSession, type);
            PostDecipheredTextL(EAppExSendDataStMListInd, *session, *data);
        }
        return;
    }
    if (!Is(type, KOffMsgDeleted))
        return;
    // Consecutive 32-bit little-endian ids; a shorter rest is not read.
    TOffMsgIdList ids(8);
    const TUint8* bytes = data->iData->Ptr();
    // With 10 bytes, ids are read at 0 and 4; at 8 the test 12 <= 10 fails and the last two bytes
    // stay unread.
    for (TInt at = 0; at + 4 <= data->iData->Length(); at += 4) {
        // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted
        // by 24 would not fit a signed int. The bytes 01 02 00 00 give 513.
        ids.AppendL(TUint32(bytes[at]) | (TUint32(bytes[at + 1]) << 8) |
                    (TUint32(bytes[at + 2]) << 16) | (TUint32(bytes[at + 3]) << 24));
    }
    // The deletion comes before the confirmation, so if it leaves, the server gets no
    // confirmation.
    OffMsgInterface().DeleteOffMsgL(this, ids, true);
    ConfirmDataL(TGuid(), type);
}

// Sends the position bytes unchanged as GPS data from the user's address, with an empty session id
// and no recipients. Without an address the report is dropped.
void CPttManager::OnPositionReportL(const TQelEnvelope& aEnvelope)
{
    const auto* position = aEnvelope.Payload<CAppExOffMsgsGuiInd>();
    if (position == nullptr || iUser->Address().Length() == 0)
        return;
    RAddressList none;
    const TGuid noSession;
    PttManagerInterface().SendDataMtSL(this, &noSession, iUser->Address(), none,
                                       TPtrC16(KGpsContentType), 0, 0, TPtrC16(), 0, TPtrC16(),
                                       *position->iData);
}
