// The manager started and initialised, with a message-box holder, a
// missed-events box and a scripted server: the test plays the stack's
// answers as the records the network peer posts.
#pragma once

#include <string>
#include <vector>

#include "horlo/horlo.h"
#include "kordel/inidata.h"
#include "kordel/memmsgbox.h"
#include "kordel/zebmemmsgbox.h"
#include "manager_fixture.h"
#include "offmsg/nullworker.h"
#include "quellin/siprecord.h"

namespace servicestest {

using namespace managertest;

inline std::vector<TInt64> TimeFields()
{
    return {2026, 12, 28, 1, 2, 3, 0};
}

class ServicesTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        StartAndInitialiseL();
        iSettings = static_cast<CIniData*>(iManager->Utility()->GetHandler(FourCC("KD00")));
        // In place of the start-up's holder, which goes first.
        iManager->DeleteMemMsgBox();
        iManager->SetMemMsgBox(CZebMemMsgBox::NewL(*iManager, &iManager->OwnUtility(),
                                                   CMemMsgBox::NewL(&iManager->OwnUtility()),
                                                   new boxtest::CNullCryptoWorker));
        iManager->CreateMissedEventsMemBoxL();
        Deliver();
        iClient.iEvents.clear();
        iServer.iRequests.clear();
    }
    // The user as a login leaves it.
    void LogIn()
    {
        CZebUser& user = iManager->GetUser();
        user.SetAddressL(TPtrC16(u"alice@ptt.example"));
        user.SetNameL(TPtrC16(u"Alice"));
        user.SetLoginMethod(1);
        user.SetState(CZebUser::EOnline);
        iSettings->SetTextL(TPtrC16(u"ptt.example"));
        iSettings->iPort = 5061;
    }
    // Posts what the stack would: a record of aFields.
    void Answer(TInt aId, std::vector<TSipValue> aFields)
    {
        iManager->PostMsgL(aId, nullptr, 0, true, new CSipRecord(std::move(aFields)));
        envoqtest::RunPending();
    }
    void Post(TInt aId, CBase* aPayload)
    {
        iManager->PostMsgL(aId, &iClient, 0, true, aPayload);
        envoqtest::RunPending();
    }
    void Expire(TUint64 aTimerId)
    {
        iManager->PostMsgL(ETimerExpiredInd, nullptr, 0, true,
                           new CTimerExpiredInd(aTimerId, nullptr, 0, 0));
        envoqtest::RunPending();
    }
    // The operations the stack was asked for, in order; then forgotten.
    std::vector<TSipOperation> TakeOperations()
    {
        std::vector<TSipOperation> operations;
        for (const TSipRequest& request : iServer.iRequests)
            operations.push_back(request.iOperation);
        iServer.iRequests.clear();
        return operations;
    }
    const TSipRequest* Request(TSipOperation aOperation) const
    {
        for (const TSipRequest& request : iServer.iRequests) {
            if (request.iOperation == aOperation)
                return &request;
        }
        return nullptr;
    }
    // The connection states the client was told, in order.
    std::vector<TUint32> States() const
    {
        std::vector<TUint32> states;
        for (const TQelEnvelopeRecord& record : iPayloads) {
            if (record.iId == EAppExConnectionStateChangedInd)
                states.push_back(record.iValue);
        }
        return states;
    }
    void RecordPayloads()
    {
        iClient.iAction = [this](TQelEnvelope& aEnvelope) {
            TQelEnvelopeRecord record{aEnvelope.Id()};
            if (const auto* state = aEnvelope.Payload<CAppExConnectionStateChangedInd>())
                record.iValue = state->iState;
            iPayloads.push_back(record);
        };
    }
    struct TQelEnvelopeRecord
    {
        TInt iId;
        TUint32 iValue = 0;
    };

    CIniData* iSettings = nullptr;
    std::vector<TQelEnvelopeRecord> iPayloads;
};

} // namespace servicestest
