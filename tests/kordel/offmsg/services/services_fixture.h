// The manager with a message-box holder whose certificate storage, and the
// host's certificates, signature containers and security context, come from
// the test module of testcerts.h; the client's certificate answers are kept.
#pragma once

#include "gardex/gardex.h"
#include "kordel/clientanswers.h"
#include "kordel/zebmemmsgbox.h"
#include "manager_fixture.h"
#include "testcerts.h"

namespace offmsgtest {

using namespace managertest;

// A certificate answer: the three texts and its id.
struct TCertificateAnswer
{
    TInt iId;
    std::string iTexts[3];
    TUint32 iValue;
};

inline std::string Text(const TOwnedBytes& aBytes)
{
    return aBytes ? std::string(reinterpret_cast<const char*>(aBytes->Ptr()),
                                std::size_t(aBytes->Length()))
                  : std::string();
}

class OffMsgServiceTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // The manager's framework is the process's one: it gets the module
        // before the manager starts.
        iFramework = static_cast<CCryptoHost*>(GetCryptoFramework());
        const std::string directory = KORDEL_TEST_MODULE_DIR;
        ASSERT_EQ(iFramework->SetNamedValueL(KHostModuleDirectory,
                                             reinterpret_cast<const TUint8*>(directory.c_str()),
                                             TInt(directory.size() + 1)),
                  KErrNone);
        ASSERT_EQ(iFramework->LoadModuleL("OffMsgCerts.dll"), KErrNone);
        ASSERT_NO_FATAL_FAILURE(StartAndInitialiseL());
        iManager->GetUser().SetAddressL(TPtrC16(u"me@x"));
        iManager->GetUser().SetNameL(TPtrC16(u"Me"));
        // The start-up's holder goes first: the storage goes with the first
        // holder only, and the next one takes it anew.
        iManager->DeleteMemMsgBox();
        iManager->SetMemMsgBox(
            CZebMemMsgBox::NewL(*iManager, &iManager->OwnUtility(), nullptr, nullptr));
        iStorage = dynamic_cast<MTestCertStorage*>(iManager->MemMsgBox()->CertificateStorage());
        ASSERT_NE(iStorage, nullptr);
        iClient.iAction = [this](TQelEnvelope& aEnvelope) {
            if (const auto* answer = aEnvelope.Payload<CCertificatePartsPayload>())
                iAnswers.push_back({aEnvelope.Id(),
                                    {Text(answer->iBytesA), Text(answer->iBytesB),
                                     Text(answer->iBytesC)},
                                    answer->iValue});
        };
    }
    void TearDown() override
    {
        ManagerTest::TearDown();
        iFramework->Release();
    }

    // Posts aPayload as aId from the client and runs the manager.
    void Post(TInt aId, CBase* aPayload)
    {
        iManager->PostMsgL(aId, &iClient, 0, true, aPayload);
        envoqtest::RunPending();
    }

    CCryptoHost* iFramework = nullptr;
    MTestCertStorage* iStorage = nullptr;
    std::vector<TCertificateAnswer> iAnswers;
};

} // namespace offmsgtest
