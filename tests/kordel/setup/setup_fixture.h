// A started, logged-in manager whose crypto framework hands out a scripted
// offline-message token and security context, with a message-box holder,
// for the security set-up and the token services.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitycontext.h"
#include "horlo/horlo.h"
#include "kordel/atm.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "offmsg/boxfixture.h"
#include "offmsg/nullworker.h"
#include "kordel/siprecords.h"
#include "kordel/zebmemmsgbox.h"
#include "kvcommon/cryptohost.h"
#include "manager_fixture.h"
#include "quellin/siprecord.h"
#include "tokenenvelopes.h"

namespace setuptest {

using managertest::TLog;

inline std::string Text(const TUint8* aData, TInt aLength)
{
    return aData != nullptr ? std::string(reinterpret_cast<const char*>(aData), std::size_t(aLength))
                            : std::string();
}

class CFakeKey final : public MKeyObject
{
public:
    explicit CFakeKey(int& aLive) : iLive(aLive) { ++iLive; }
    ~CFakeKey() override { --iLive; }
    void Release() override { delete this; }
    MKeyObject* DuplicateL(TInt) const override { return new CFakeKey(iLive); }
    CKVString* WrapKeyL(const CBaseCertificate&, TInt* aError) const override
    {
        *aError = -1;
        return nullptr;
    }

private:
    int& iLive;
};

// A token whose stored secret the test sets; it logs every call.
class CFakeToken final : public MOffMsgToken
{
public:
    explicit CFakeToken(MCryptoHost* aHost, TLog& aLog) : MOffMsgToken(aHost), iLog(aLog)
    {
        SetNameL("OffMsgToken", sizeof "OffMsgToken", nullptr, 0);
        SetType(ECryptoTypeOffMsgToken);
    }
    // The test owns it; the code under test only gives it back.
    void Release() override { iLog.push_back("token released"); }

    void SetUserL(const TUint8* aAddress, TInt aLength, TInt, TInt) override
    {
        iLog.push_back("token user " + Text(aAddress, aLength));
    }
    void SetCallBackL(COffMsgCallBack* aCallBack) override { iCallBack = aCallBack; }
    // No card answers unless the test puts one in; one that answers reports
    // iStatus.
    TInt FindCardL() override
    {
        iLog.push_back("token find card");
        if (iFindCardResult == 0 && iCardReports)
            Report(iStatus);
        return iFindCardResult;
    }
    TInt LoadL(const char*) override
    {
        iLog.push_back("token load");
        if (iStored)
            Report(iStatus);
        return iLoadResult;
    }
    TInt UnlockL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength) override
    {
        const std::string secret = Text(aSecret, aLength);
        iLog.push_back("token unlock " + secret);
        if (iUnlockResult != 0)
            return iUnlockResult;
        if (aKey == nullptr)
            return -5176;
        if (secret != iSecret)
            return -5232;
        iOpen = iUsable;
        return 0;
    }
    TBool HasToken() override { return iOpen; }
    TInt ChangePasswordL(const MKeyObject*, const TUint8* aOld, TInt aOldLength,
                         const TUint8* aNew, TInt aNewLength) override
    {
        iLog.push_back("token change " + Text(aOld, aOldLength) + " > " + Text(aNew, aNewLength));
        if (iReprotectResult != 0)
            return iReprotectResult;
        if (Text(aOld, aOldLength) != iSecret)
            return -5232;
        iSecret = Text(aNew, aNewLength);
        return 0;
    }
    TInt PrepareSetPasswordL() override { return 0; }
    TInt SetPasswordL(const MKeyObject*, const TUint8* aSecret, TInt aLength) override
    {
        iLog.push_back("token set " + Text(aSecret, aLength));
        if (iReprotectResult != 0)
            return iReprotectResult;
        iSecret = Text(aSecret, aLength);
        return 0;
    }
    TInt DeleteTokenL() override
    {
        iLog.push_back("token delete");
        iOpen = false;
        iStored = false;
        return 0;
    }
    TInt ImportL(const char* aPath) override
    {
        iLog.push_back(std::string("token import ") + aPath);
        if (iImportResult != 0)
            return iImportResult;
        iStored = true;
        iOpen = false;
        iSecret = iImportedSecret;
        Report(0);
        return 0;
    }
    TInt ExportL(const char* aPath) override
    {
        iLog.push_back(std::string("token export ") + aPath);
        return iExportResult;
    }
    TInt CreateFromKeyL(MOffMsgKeyGen&) override
    {
        iLog.push_back("token create");
        if (iCreateResult != 0)
            return iCreateResult;
        iStored = true;
        iOpen = false;
        iSecret = iCreatedSecret;
        Report(0);
        return 0;
    }
    TInt CreateEnvelopeBuilderL(const TUint8*, TInt, MEnvelopeBuilder**) override { return -1; }
    CKVString* OpenEnvelopeL(const TUint8*, TInt, TInt* aError) override
    {
        *aError = -1;
        return nullptr;
    }
    MCipherStream* NewEncryptStreamL(MKeyObject**, TInt) override { return nullptr; }
    MKeyObject* KeyFromDataL(const CKVString&, TInt* aError) override
    {
        *aError = -1;
        return nullptr;
    }
    MCipherStream* NewDecryptStreamL(const TUint8*, TInt, TInt) override { return nullptr; }

    void Report(TInt aStatus)
    {
        if (iCallBack != nullptr)
            iCallBack->CallBackL(new CFakeKey(iLiveKeys), aStatus);
    }

    TLog& iLog;
    COffMsgCallBack* iCallBack = nullptr;
    int iLiveKeys = 0;
    // What is stored and what opens it.
    TBool iStored = false;
    std::string iSecret;
    TBool iOpen = false;
    // An opened token may still be unusable.
    TBool iUsable = true;
    TInt iStatus = 0;
    TInt iLoadResult = 0;
    TInt iImportResult = 0;
    std::string iImportedSecret;
    TInt iExportResult = 0;
    TInt iCreateResult = 0;
    std::string iCreatedSecret;
    TInt iReprotectResult = 0;
    TInt iFindCardResult = KErrSecurityKeyFailed;
    TBool iCardReports = true;
    // Not 0: what every unlock answers.
    TInt iUnlockResult = 0;
};

class CFakeContext final : public MSecurityContext
{
public:
    explicit CFakeContext(MCryptoHost* aHost) : MSecurityContext(aHost)
    {
        SetNameL("SecurityContext", sizeof "SecurityContext", nullptr, 0);
        SetType(ECryptoTypeSecurityContext);
    }
    void Release() override {}
    TInt IsLoginStored() override { return -1; }
    TBool IsReady() override { return iFlag != 0; }
    void SetFlagL(TInt aFlag) override { iFlag = aFlag; }
    TInt Flag() override { return iFlag; }
    void ClearLoginL() override {}
    void SetLoginPortL(TInt) override {}
    TInt LoginMethod() override { return 1; }
    TInt LoginPort() override { return 0; }
    CKVString* LoginAddressL() override { return nullptr; }
    TInt SetSharedKeyL(const TUint8* aKey, TInt aLength) override
    {
        if (iRefuseKey)
            return -1;
        iPrevious = iKey;
        iKey = Text(aKey, aLength);
        return 0;
    }
    CKVString* SharedKeyL() override { return String(iKey); }
    CKVString* PreviousSharedKeyL() override { return String(iPrevious); }

    TInt iFlag = 1;
    std::string iKey;
    std::string iPrevious;
    TBool iRefuseKey = false;

private:
    static CKVString* String(const std::string& aText)
    {
        return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(aText.data()),
                                      TInt(aText.size()));
    }
};

using tokentest::Open;
using tokentest::Seal;

// What a test sees of one envelope to the client.
struct TTokenReport
{
    TUint32 iState;
    TUint32 iKind;
    bool operator==(const TTokenReport&) const = default;
};

inline void PrintTo(const TTokenReport& aReport, std::ostream* aOut)
{
    *aOut << "{" << aReport.iState << ", " << aReport.iKind << "}";
}

using TReports = std::vector<TTokenReport>;

class SetupTest : public managertest::ManagerTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The manager is logged in with aLoginKind and the permissions grant
    // the software token (or aPermissions).
    void LogIn(TInt aLoginKind, const char16_t* aPermissions = u"application/offmsg");
    void Post(TInt aId, CBase* aPayload);
    void PostSip(TInt aId, std::vector<TSipValue> aFields);
    // 4045 for "user/partialPassword" (or aType) with aRequest.
    void ConfirmPartialPassword(TUint32 aRequest, const std::string& aPartial,
                                TUint32 aResult = 1, const char16_t* aType = u"user/partialPassword");
    void Expire(TTimerId aTimerId);
    std::vector<TTokenReport> Reports() const;
    // The requests the server got for operation aOperation.
    std::vector<TSipRequest> Requests(TSipOperation aOperation) const;
    // The request number of the last "user/partialPassword" request.
    TUint32 LastPartialPasswordRequest() const;
    // What the probe agent saw of the manager's own 2033 and 2020.
    std::vector<std::string> iSeen;
    // The software agent runs with a partial password, after aTrigger.
    void StartSoftwareAgent(const std::string& aPartial, TUint32 aTriggerService,
                            TUint32 aTriggerKind);
    TBool AgentRuns() const;
    CIniData& Settings() const;

    std::filesystem::path iDirectory;
    // Set before SetUp: the security module's own token stands behind the
    // host instead of the scripted one.
    TBool iRealToken = false;
    CFakeToken* iToken = nullptr;
    CFakeContext* iContext = nullptr;
    CZebMemMsgBox* iHolder = nullptr;
};

} // namespace setuptest
