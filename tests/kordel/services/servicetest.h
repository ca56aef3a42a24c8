// The session services against the scripted SIP stack: a started manager
// whose server peer records every request, answers the test posts as the
// stack would, and the client's envelopes with the fields the tests read.
#pragma once

#include <string>
#include <vector>

#include "kordel/clientanswers.h"
#include "kordel/inidata.h"
#include "manager_fixture.h"
#include "quellin/siprecord.h"

namespace servicetest {

using namespace managertest;

// A client envelope: its id, numbers and texts in payload order.
struct TAnswer
{
    TInt iId;
    std::vector<TInt64> iNumbers;
    std::vector<std::u16string> iTexts;
};

inline std::u16string Wide(const std::unique_ptr<HBufC16>& aText)
{
    return aText ? std::u16string(aText->Ptr(), std::size_t(aText->Length())) : std::u16string();
}

class ServiceTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        StartAndInitialiseL();
        iClient.iAction = [this](TQelEnvelope& aEnvelope) { Record(aEnvelope); };
        iSettings = dynamic_cast<CIniData*>(iManager->Utility()->GetHandler(FourCC("KD00")));
        ASSERT_NE(iSettings, nullptr);
        iManager->GetUser().SetClientTextL(2, TPtrC16(u"1.0"));
        iManager->GetUser().SetClientTextL(3, TPtrC16(u"linux"));
    }

public:
    void Record(TQelEnvelope& aEnvelope)
    {
        TAnswer answer{aEnvelope.Id(), {}, {}};
        if (const auto* login = aEnvelope.Payload<CAppExLoginProtocolServiceCnf>()) {
            answer.iNumbers = {login->iResult, login->iCause};
            answer.iTexts = {Wide(login->iTextA), Wide(login->iTextB), Wide(login->iTextC)};
        } else if (const auto* contacts = aEnvelope.Payload<CAppExGetContactsServiceCnf>()) {
            answer.iNumbers = {contacts->iValueA, contacts->iValueB, contacts->iContacts.Count()};
        } else if (const auto* check = aEnvelope.Payload<CAppExCheckConnectionCnf>()) {
            answer.iNumbers = {check->iOk};
        } else if (const auto* address = aEnvelope.Payload<CAppExGetAddressCnf>()) {
            answer.iNumbers = {address->iResult, address->iCause};
            answer.iTexts = {Wide(address->iAddress)};
        } else if (const auto* gone = aEnvelope.Payload<CAppExDeregisterByServerInd>()) {
            answer.iNumbers = {gone->iValue};
            answer.iTexts = {Wide(gone->iText)};
        } else if (const auto* state = aEnvelope.Payload<CAppExConnectionStateChangedInd>()) {
            answer.iNumbers = {state->iState, state->iValue, state->iPort};
            answer.iTexts = {Wide(state->iText), Wide(state->iSecondText)};
        } else if (const auto* boot = aEnvelope.Payload<CBootKordelRsp>()) {
            answer.iNumbers = {boot->iOk};
        } else if (const auto* pin = aEnvelope.Payload<CAppExUserAcceptCertWithPinInd>()) {
            answer.iNumbers = {pin->iValue};
            answer.iTexts = {Wide(pin->iText)};
        } else if (const auto* prompt =
                       aEnvelope.Payload<CAppExUserAcceptCertWithNamePasswInd>()) {
            answer.iNumbers = {prompt->iBytesA ? prompt->iBytesA->Length() : -1};
        } else if (const auto* status = aEnvelope.Payload<CAppExStatusChangedInd>()) {
            answer.iNumbers = {status->iConnectionStatus, status->iPresenceStatus,
                               status->iClientType, status->iLoginMethod};
            answer.iTexts = {Wide(status->iAddress)};
        }
        iAnswers.push_back(answer);
    }

    // The client's envelopes with aId.
    std::vector<TAnswer> Answers(TInt aId) const
    {
        std::vector<TAnswer> found;
        for (const TAnswer& answer : iAnswers) {
            if (answer.iId == aId)
                found.push_back(answer);
        }
        return found;
    }

    // Posts a stack answer or indication with the server's fields.
    void Answer(TInt aId, std::vector<TSipValue> aFields)
    {
        iManager->PostMsgL(aId, iManager, 0, true, new CSipRecord(std::move(aFields)));
        envoqtest::RunPending();
    }
    void Post(TInt aId, CBase* aPayload)
    {
        iManager->PostMsgL(aId, &iClient, 0, true, aPayload);
        envoqtest::RunPending();
    }

    // The stack's operations asked for since the last call, in order.
    std::vector<TSipOperation> TakeOperations()
    {
        std::vector<TSipOperation> operations;
        for (const TSipRequest& request : iServer.iRequests)
            operations.push_back(request.iOperation);
        iLastRequests = iServer.iRequests;
        iServer.iRequests.clear();
        return operations;
    }

    // The stack's operations up to aLast, which may follow the crypto
    // worker's confirmation from its own thread; the requests of them all
    // become the last requests.
    std::vector<TSipOperation> TakeOperationsUntil(TSipOperation aLast)
    {
        std::vector<TSipOperation> operations;
        std::vector<TSipRequest> requests;
        RunUntil([&] {
            const std::vector<TSipOperation> taken = TakeOperations();
            operations.insert(operations.end(), taken.begin(), taken.end());
            requests.insert(requests.end(), iLastRequests.begin(), iLastRequests.end());
            return !operations.empty() && operations.back() == aLast;
        });
        iLastRequests = requests;
        return operations;
    }

    // As after a login: the user's record filled in and registered.
    void LogInUser()
    {
        CZebUser& user = iManager->GetUser();
        user.SetAddressL(TPtrC16(u"alice@ptt.test"));
        user.SetNameL(TPtrC16(u"Alice"));
        user.SetState(CZebUser::EOnline);
    }

    std::vector<TAnswer> iAnswers;
    std::vector<TSipRequest> iLastRequests;
    CIniData* iSettings = nullptr;
};

} // namespace servicetest
