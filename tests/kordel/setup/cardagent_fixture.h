// A logged-in manager whose permissions grant the smart card, with the
// requests and answers the smart-card set-up agent meets.
#pragma once

#include "kordel/clientrequests.h"
#include "kordel/serviceids.h"
#include "kordel/zebuser.h"
#include "setup_fixture.h"

namespace setuptest {

inline constexpr const char16_t* KCardPermissions = u"application/offmsg;application/msc";

class CardAgentTest : public SetupTest
{
protected:
    // Logged in with aLoginKind and, for a PIN login, aStoredPin kept; the
    // card answers with the PIN "1234".
    void LogInWithCard(TInt aLoginKind, const char16_t* aStoredPin = u"1234")
    {
        LogIn(aLoginKind, KCardPermissions);
        iManager->GetUser().SetPinL(TPtrC16(aStoredPin));
        iToken->iFindCardResult = 0;
        iToken->iSecret = "1234";
        iContext->iKey = "K0";
    }
    void Request(TUint32 aTriggerService, TUint32 aTriggerKind, const char16_t* aPin = u"")
    {
        Post(EInitOffMsgSecurityInd,
             CInitOffMsgSecurityInd::NewL(aTriggerService, aTriggerKind, TPtrC16(aPin)));
    }
    void TypePin(const char16_t* aPin)
    {
        Post(EAppExSetCardPinInd, CAppExSetCardPinInd::NewL(TPtrC16(aPin)));
    }
    void ChangeKey(TUint32 aFlag, const std::string& aKey)
    {
        PostSip(EChangeSharedKeyInd, {TInt64(aFlag), std::u16string(u"echo"), aKey});
    }
    // The second numbers of the "user/token" notices sent to the server.
    std::vector<TInt64> Notices() const
    {
        std::vector<TInt64> notices;
        for (const TSipRequest& request : Requests(TSipOperation::ESendDataMtS)) {
            if (request.Text(3) == u"user/token")
                notices.push_back(request.Number(6));
        }
        return notices;
    }
    std::vector<std::string> Unlocks() const
    {
        std::vector<std::string> unlocks;
        for (const std::string& entry : iLog) {
            if (entry.rfind("token unlock", 0) == 0)
                unlocks.push_back(entry);
        }
        return unlocks;
    }
    TBool PinCleared() const { return iManager->GetUser().Pin().Length() == 0; }
};

} // namespace setuptest
