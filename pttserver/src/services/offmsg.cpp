// Offline messages: stored for their recipients, pushed to a registered
// recipient and fetched by one that comes later; acknowledgements, delivery
// and read reports back to the sender, deletes, and the certificates that
// messages are encrypted to and signatures checked with.
#include <cctype>

#include "../connection.h"
#include "../envelopes.h"
#include "../server.h"
#include "../services.h"
#include "quellin/siptext.h"

namespace pttserver {

namespace {

constexpr TInt64 KAll32 = 0xFFFFFFFF;
// GetOffMsgL kinds.
constexpr TInt64 KNext = 1;
constexpr TInt64 KFromPosition = 2;
// StatusReportOffMsgMtSL kinds.
constexpr TInt64 KReportDelivered = 1;
constexpr TInt64 KReportRead = 2;
// Security kinds of a message: enveloped for the recipient's certificate,
// or without it.
constexpr TInt64 KForCertificate = 2;
constexpr TInt64 KWithoutCertificate = 6;
// The type a recipient's message has in its box.
constexpr TInt64 KReceived = 1;
// Causes of a refused message.
constexpr TInt64 KCauseNotAllowed = 1;
constexpr TInt64 KCauseUnknownRecipient = 2;
constexpr TInt64 KCauseMalformed = 3;

TInt64 Low(TInt64 aValue) { return aValue & KAll32; }

std::string ExpiryText(const std::vector<TInt64>& aTime)
{
    if (aTime.size() != 7 || aTime[0] <= 0)
        return {};
    for (TInt64 field : aTime) {
        if (field < 0 || field > 9999)
            return {};
    }
    return TOffMsgStore::TimeText(int(aTime[0]), int(aTime[1]), int(aTime[2]), int(aTime[3]),
                                  int(aTime[4]), int(aTime[5]));
}

std::vector<TSipValue> ReportFields(const TOffMsgReport& aReport, TInt64 aResult)
{
    // Reports do not move the recipient's fetch position: mark 0.
    return {aReport.iMessage, TInt64(0), TInt64(0), aReport.iStatus, aReport.iTime, aResult};
}

// To the sender now when registered, else kept until it fetches.
void Report(TContext& aContext, const std::string& aSender, const TOffMsgReport& aReport)
{
    if (auto connection = aContext.iServer.RegisteredConnection(aSender)) {
        connection->Send({TSipFrameKind::EIndication, KStatusReportOffMsgInd, 0, 0,
                          ReportFields(aReport, KOk)});
        return;
    }
    aContext.iServer.OffMsgs().KeepReport(aSender, aReport);
}

// Arguments: value, the sender's own id of the message (not kept: the
// server numbers messages), own address, recipient, status bits, content,
// security kind, attachment ids, expiration time.
void SendOffMsg(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Own(aContext, request.Text(2));
    const std::string recipient = LowerAscii(request.Text(3));
    const TInt64 security = request.Number(6);
    TOffMsg message;
    message.iSender = user != nullptr ? user->iAddress : std::string();
    message.iRecipient = recipient;
    message.iStatus = Low(request.Number(4));
    message.iSecurity = security;
    message.iContent = request.Bytes(5);
    message.iAttachments = request.Numbers(7);
    message.iExpires = ExpiryText(request.Numbers(8));
    TInt64 cause = 0;
    if (user == nullptr)
        cause = KCauseNotAllowed;
    else if (aContext.iServer.Config().FindUser(recipient) == nullptr)
        cause = KCauseUnknownRecipient;
    else if (message.iContent.empty() ||
             (security != KForCertificate && security != KWithoutCertificate))
        cause = KCauseMalformed;
    if (cause != 0) {
        aContext.Answer(KSendOffMsgCnf, {KRefused, cause, TInt64(0), std::string(),
                                         std::string()});
        return;
    }
    message = aContext.iServer.OffMsgs().Add(std::move(message));
    aContext.Answer(KSendOffMsgCnf,
                    {KOk, TInt64(0), message.iId, message.iSent, message.iExpires});
    // Pushed once; until the recipient acknowledges it a fetch hands it out.
    if (auto connection = aContext.iServer.RegisteredConnection(recipient))
        connection->Send({TSipFrameKind::EIndication, KDeliverOffMsgInd, 0, 0,
                          {TInt64(0), message.iId, Wide(message.iSender), Wide(recipient),
                           message.iStatus, message.iSent, std::string(), message.iContent,
                           message.iExpires}});
}

void AnswerWaiting(TContext& aContext, const TWaiting& aWaiting)
{
    if (!aWaiting.iMessage) {
        aContext.Answer(KGetMsgCnf, {aWaiting.iWaiting, aWaiting.iUnread, TInt64(0), TInt64(0),
                                     TInt64(0), TInt64(0), TInt64(0), std::u16string(),
                                     std::u16string(), TInt64(0), std::string(), std::string(),
                                     std::string(), TInt64(0), std::string(), std::string()});
        return;
    }
    const TOffMsg& message = *aWaiting.iMessage;
    // The message's id is its position: mark low and high words.
    aContext.Answer(KGetMsgCnf,
                    {aWaiting.iWaiting, aWaiting.iUnread, TInt64(1), message.iId, KReceived,
                     Low(message.iId), message.iId >> 32, Wide(message.iSender),
                     Wide(message.iRecipient), message.iStatus, message.iSent,
                     message.iDelivered, message.iRead, TInt64(aWaiting.iWaiting > 1),
                     message.iContent, message.iExpires});
}

// Arguments: own address, kind, two values. Kind 1 with (0, -1) asks for
// the next message, kind 2 with (0, position) for the next one past the
// position, kind 1 with (-1, id) acknowledges one (no answer). The reports
// kept for the user go out first.
void GetOffMsg(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Own(aContext, request.Text(0));
    const TInt64 kind = request.Number(1);
    const TInt64 first = Low(request.Number(2));
    const TInt64 second = Low(request.Number(3));
    const bool acknowledgement = kind == KNext && first == KAll32;
    if (user == nullptr) {
        if (!acknowledgement)
            AnswerWaiting(aContext, {});
        return;
    }
    TOffMsgStore& store = aContext.iServer.OffMsgs();
    for (const TOffMsgReport& report : store.TakeReports(user->iAddress))
        aContext.Indicate(KStatusReportOffMsgInd, ReportFields(report, KOk));
    if (acknowledgement) {
        // (-1, -1): the client could take no message; it stays waiting.
        if (second == KAll32)
            return;
        if (const auto delivered = store.Acknowledge(user->iAddress, {}, second))
            Report(aContext, delivered->first, delivered->second);
        return;
    }
    if (kind == KNext)
        AnswerWaiting(aContext, store.NextWaiting(user->iAddress, 0));
    else if (kind == KFromPosition)
        AnswerWaiting(aContext, store.NextWaiting(user->iAddress, second));
    else
        AnswerWaiting(aContext, {});
}

// Arguments: own address, the message's sender, message id, kind. Only the
// message's recipient reports, and only on messages from that sender.
void StatusReport(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Own(aContext, request.Text(0));
    const std::string sender = LowerAscii(request.Text(1));
    const TInt64 id = Low(request.Number(2));
    const TInt64 kind = request.Number(3);
    TOffMsgStore& store = aContext.iServer.OffMsgs();
    if (kind == KReportDelivered) {
        if (user == nullptr)
            return;
        if (const auto delivered = store.Acknowledge(user->iAddress, sender, id))
            Report(aContext, delivered->first, delivered->second);
        return;
    }
    if (kind != KReportRead)
        return;
    const auto read = user != nullptr ? store.MarkRead(user->iAddress, sender, id) : std::nullopt;
    if (!read) {
        aContext.Answer(KStatusReportOffMsgInd,
                        ReportFields({id, 0, std::string()}, KRefused));
        return;
    }
    aContext.Answer(KStatusReportOffMsgInd,
                    ReportFields({id, TOffMsgStore::KRead, read->iTime}, KOk));
    if (read->iStatus != 0)
        Report(aContext, sender, *read);
}

// Arguments: own address, message ids. Only the user's own received
// messages are deleted; other ids are passed over.
void DeleteOffMsg(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Own(aContext, request.Text(0));
    if (user == nullptr) {
        aContext.Answer(KDeleteOffMsgCnf, {KRefused, KCauseNotAllowed});
        return;
    }
    std::vector<TInt64> ids;
    for (TInt64 id : request.Numbers(1))
        ids.push_back(Low(id));
    aContext.iServer.OffMsgs().Delete(user->iAddress, ids);
    aContext.Answer(KDeleteOffMsgCnf, {KOk, TInt64(0)});
}

// The certificate requests of SendTextDataMtSL: "user/crypt-certificates"
// names the recipient in the address list (field 2), "user/sign-certificate"
// the signer's serial number as hexadecimal text (field 5). The answer's
// data is the certificate's DER.
bool CertificateData(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const std::string type = request.Text(3);
    std::optional<std::string> certificate;
    if (type == "user/crypt-certificates") {
        const auto& recipients = request.Texts(2);
        if (Own(aContext, request.Text(1)) != nullptr && recipients.size() == 1)
            certificate = aContext.iServer.OffMsgs().CertificateOf(
                LowerAscii(SipUtf8(recipients.front())));
    } else if (type == "user/sign-certificate") {
        std::string serial = request.Text(5);
        for (char& digit : serial)
            digit = char(std::toupper(static_cast<unsigned char>(digit)));
        if (Own(aContext, request.Text(1)) != nullptr)
            certificate = aContext.iServer.OffMsgs().CertificateBySerial(serial);
    } else {
        return false;
    }
    aContext.Answer(KSendDataMtSCnf,
                    {certificate ? KOk : KRefused, TInt64(0), std::u16string(), request.Bytes(0),
                     Wide(type), certificate.value_or(std::string()), request.Number(10)});
    return true;
}

} // namespace

void AddOffMsgServices(TServiceTable& aTable)
{
    aTable[TSipOperation::ESendOffMsgMtS] = SendOffMsg;
    aTable[TSipOperation::EGetOffMsg] = GetOffMsg;
    aTable[TSipOperation::EStatusReportOffMsgMtS] = StatusReport;
    aTable[TSipOperation::EDeleteOffMsgMtS] = DeleteOffMsg;
    // Confirmed data of other content types stays with the handler before.
    THandler others = aTable[TSipOperation::ESendTextDataMtS];
    aTable[TSipOperation::ESendTextDataMtS] = [others](TContext& aContext) {
        if (!CertificateData(aContext) && others)
            others(aContext);
    };
}

} // namespace pttserver
