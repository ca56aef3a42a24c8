// The login's authentication against the scripted SIP stack, with a
// scripted login object: the certificate prompts, the password and PIN
// answers and what each of the login object's answers makes of the login.
#include "servicetest.h"

#include "cryptoapi/loginobject.h"
#include "cryptoapi/securityerrors.h"
#include "kordel/clientrequests.h"
#include "kordel/internalmessages.h"

using namespace servicetest;

namespace {

// Built by count, so it is sixteen bytes long rather than empty; StartLogin passes it as one field
// of the server's answer.
const std::string KNoSessionBytes(16, '\0');

// The descriptor points into aText and owns nothing, so it must not outlive the string. A
// temporary made from a literal lasts to the end of the full expression that holds the call.
TPtrC8 Bytes(const std::string& aText)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aText.data()), TInt(aText.size()));
}

// Copies by length, so the data needs no terminating zero and what the login object recorded stays
// valid after the caller's buffer is gone.
std::string Text(const TUint8* aData, TInt aLength)
{
    return std::string(reinterpret_cast<const char*>(aData), std::size_t(aLength));
}

// Stands in for the security module's login object: every answer is the
// test's, and it keeps what it was given.
class CScriptedLogin final : public MLoginObject
{
public:
    explicit CScriptedLogin(MCryptoHost* aHost) : MLoginObject(aHost)
    {
        // sizeof "Login" is 6, so the length given here counts the terminating zero.
        SetNameL("Login", sizeof "Login", nullptr, 0);
        SetType(ECryptoTypeLogin);
    }
    // The test owns it.
    void Release() override {}

    TInt AttachSessionL(CClientLoginCom*, MSessionObject*, TInt, TInt) override { return 0; }
    TInt AttachL(CClientLoginCom*, TInt) override { return 0; }
    TInt StartLoginL(const CKVString*, TInt) override { return 0; }
    TInt StartAutoLoginL(MSecurityContext*, const CKVString*) override { return 0; }
    TInt ProcessDataL(const TUint8*, TInt) override { return 0; }
    // Records both values before answering, so a test can see what was tried even when the
    // scripted answer is a refusal.
    TInt SetCredentialsL(const TUint8* aName, TInt aNameLength, const TUint8* aPassword,
                         TInt aPasswordLength, TInt) override
    {
        iName = Text(aName, aNameLength);
        iPassword = Text(aPassword, aPasswordLength);
        return iCredentialsAnswer;
    }
    // Appends instead of overwriting, so a login that asks twice leaves both PINs in the order
    // they were given.
    TInt SetPinL(const TUint8* aPin, TInt aLength) override
    {
        iPins.push_back(Text(aPin, aLength));
        return iPinAnswer;
    }

    // Both answers start as success and stay as set until the test changes them, so a loop over
    // cases has to set its answer afresh each time.
    TInt iCredentialsAnswer = 0;
    TInt iPinAnswer = 0;
    std::string iName;
    std::string iPassword;
    std::vector<std::string> iPins;
};

class LoginAuthenticationTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // The base SetUp has to come first, because the login object is built on the crypto
        // framework of the manager. Registering it there is what lets the services under test
        // reach this object.
        iLogin = std::make_unique<CScriptedLogin>(iManager->CryptoFramework());
        ASSERT_EQ(iLogin->Register(), KErrNone);
    }
    void TearDown() override
    {
        // Out of the host's register while the host stands.
        iLogin->Unregister();
        ServiceTest::TearDown();
    }

public:
    // Runs the login up to the login object's first report.
    void StartLogin()
    {
        Post(EAppExLoginProtocolServiceReq,
             CAppExLoginProtocolServiceReq::NewL(TPtrC16(u"alice@ptt.test:5061@localhost:5061"),
                                                 false, TPtrC16()));
        Answer(ESipConnectEngineCnf, {TInt64(1)});
        Answer(ESipSendDataStMInd, {std::u16string(u"app/connectionEstablished"),
                                    std::u16string(), std::string(), TInt64(1), TInt64(0)});
        TakeOperations();
        // The answer below hands this number back as its last field, so it is read from the
        // request the login has just made rather than fixed in the test.
        const TInt64 number = iLastRequests.back().Number(10);
        Answer(ESipSendDataMtSCnf, {TInt64(1), TInt64(0), std::u16string(u"<Server/>"),
                                    KNoSessionBytes, std::u16string(u"protocol/version"),
                                    std::string(), number});
        // Takes what the login has asked of the stack so far. AnswerPin compares the operations as
        // a whole, so a leftover from the start would make it fail.
        TakeOperations();
    }
    // The server asks for the PIN; the user gives aPin and the stack sets
    // the address.
    void AnswerPin(const char16_t* aPin)
    {
        Post(EAppExUserAcceptCertWithPinRsp, CAppExUserAcceptCertWithPinRsp::NewL(TPtrC16(aPin)));
        EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESetPttAddress});
        Answer(ESipSetPttAddressCnf, {TInt64(1)});
    }
    // Asking uses up the operations, so a second call sees just those that came later. The
    // disconnect may stand anywhere among them.
    bool Disconnected()
    {
        bool disconnected = false;
        for (TSipOperation operation : TakeOperations())
            disconnected = disconnected || operation == TSipOperation::EDisconnect;
        return disconnected;
    }
    // Gives the numbers of the latest answer, result first and cause second, as in {2, 3001}. An
    // empty vector means that the login has not been answered, which is how the tests recognise
    // one still running.
    std::vector<TInt64> LoginAnswer() const
    {
        const auto answers = Answers(EAppExLoginProtocolServiceCnf);
        return answers.empty() ? std::vector<TInt64>() : answers.back().iNumbers;
    }
    // No certificate and an empty one both come back as an empty string. A test that must tell
    // them apart looks at the settings' pointer itself.
    std::string AcceptedCertificate() const
    {
        const HBufC8* certificate = iSettings->AcceptedServerCertificate();
        return certificate != nullptr ? Text(certificate->Ptr(), certificate->Length())
                                      : std::string();
    }

    std::unique_ptr<CScriptedLogin> iLogin;
};

TEST_F(LoginAuthenticationTest, EachPinAnswerOfTheLoginObjectEndsOrContinuesTheLogin)
{
    struct TCase
    {
        const char* iName;
        TInt iPinAnswer;
        std::vector<TInt64> iLoginAnswer;
        bool iEnds;
    };
    // A refusal gives result 2 with a cause: 3001 for a failed key, 3000 for a locked one and 1003
    // for the other code tried. A wrong secret has no row, because it leads to another prompt
    // instead of an end.
    const TCase cases[] = {
        {"accepted", KErrNone, {}, false},
        {"key failed", KErrSecurityKeyFailed, {2, 3001}, true},
        {"locked", KErrSecurityLocked, {2, 3000}, true},
        {"any other refusal", KErrSecurityState, {2, 1003}, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // Answers pile up over the cases. Without this the second case would count two prompts,
        // and LoginAnswer could return the answer to the cancel that closed the first.
        iAnswers.clear();
        iLogin->iPins.clear();
        iLogin->iPinAnswer = test.iPinAnswer;
        StartLogin();
        // Method 2 leads to the PIN prompt; method 1, used in the password test below, leads to
        // the prompt for a password.
        Post(ELoginSelectedMethodInd,
             CLoginSelectedMethodInd::NewL(2, Bytes("server-der"), TPtrC16(u"Card of Alice")));
        const auto prompts = Answers(EAppExUserAcceptCertWithPinInd);
        ASSERT_EQ(prompts.size(), 1u);
        // The number is the attempt. The first prompt shows the card's name, while a repeated one
        // shows the user's address.
        EXPECT_EQ(prompts[0].iNumbers, std::vector<TInt64>{1});
        EXPECT_EQ(prompts[0].iTexts, std::vector<std::u16string>{u"Card of Alice"});

        AnswerPin(u"1234");
        EXPECT_EQ(iLogin->iPins, std::vector<std::string>{"1234"});
        EXPECT_EQ(LoginAnswer(), test.iLoginAnswer);
        EXPECT_EQ(Disconnected(), test.iEnds);
        // An accepted PIN leaves the login in the queue, waiting for what follows. The cancel
        // below takes it out, so the next case starts with an empty queue.
        EXPECT_EQ(iManager->QueuedCount(), test.iEnds ? 0 : 1);
        if (!test.iEnds)
            Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(LoginAuthenticationTest, AWrongPinIsAskedAgainWithinTheFirstPinsTime)
{
    StartLogin();
    Post(ELoginSelectedMethodInd,
         CLoginSelectedMethodInd::NewL(2, Bytes("server-der"), TPtrC16(u"Card of Alice")));
    // Set before AnswerPin, because SetPinL is called while that helper runs.
    iLogin->iPinAnswer = KErrSecurityWrongSecret;
    AnswerPin(u"0000");
    // The second request names the address and is attempt 2.
    const auto prompts = Answers(EAppExUserAcceptCertWithPinInd);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].iNumbers, std::vector<TInt64>{2});
    EXPECT_EQ(prompts[1].iTexts, std::vector<std::u16string>{u"alice@ptt.test"});
    // No answer and no disconnect: the same login is still running and can take the second PIN.
    EXPECT_TRUE(LoginAnswer().empty());
    EXPECT_FALSE(Disconnected());

    iLogin->iPinAnswer = KErrNone;
    AnswerPin(u"4321");
    EXPECT_EQ(iLogin->iPins, (std::vector<std::string>{"0000", "4321"}));
    EXPECT_TRUE(LoginAnswer().empty());
    // The PIN road keeps no server certificate.
    EXPECT_EQ(iSettings->AcceptedServerCertificate(), nullptr);
    Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
    // Cancelling after the accepted PIN still answers the client, with the same numbers as a
    // general refusal.
    EXPECT_EQ(LoginAnswer(), (std::vector<TInt64>{2, 1003}));
}

TEST_F(LoginAuthenticationTest, ThePasswordRoadKeepsTheCertificateTheUserAccepted)
{
    struct TCase
    {
        const char* iName;
        std::string iCertificate;
        bool iAccept;
        TInt64 iAddressSet;
        TInt iCredentialsAnswer;
        std::vector<TInt64> iLoginAnswer;
        // What the settings hold afterwards, from "kept-before" on.
        std::string iKept;
    };
    // The certificate is kept as soon as the user accepts it, before the address and the password
    // are settled. So the last two rows fail the login and still hold "other-der", an accepted
    // empty certificate replaces the old one, and a refusal by the user alone leaves
    // "kept-before".
    const TCase cases[] = {
        {"accepted", "server-der", true, 1, KErrNone, {}, "server-der"},
        {"refused by the user", "server-der", false, 1, KErrNone, {2, 1003}, "kept-before"},
        {"accepted, an empty certificate", "", true, 1, KErrNone, {}, ""},
        {"address not set", "other-der", true, 0, KErrNone, {2, 0}, "other-der"},
        {"password refused", "other-der", true, 1, KErrSecurityBadProof, {2, 1003}, "other-der"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iAnswers.clear();
        // Gives each row the same known start, so an untouched setting can be told from a replaced
        // one and no row inherits the certificate of the row before.
        iSettings->SetAcceptedServerCertificateL(Bytes("kept-before"));
        iLogin->iCredentialsAnswer = test.iCredentialsAnswer;
        // A name left by an earlier row would otherwise satisfy the check below although no
        // credentials were given in this one.
        iLogin->iName.clear();
        StartLogin();
        Post(ELoginSelectedMethodInd, CLoginSelectedMethodInd::NewL(1, Bytes(test.iCertificate)));
        const auto prompts = Answers(EAppExUserAcceptCertWithNamePasswInd);
        ASSERT_EQ(prompts.size(), 1u);
        // The prompt carries the certificate's length: 10 for "server-der" and 0 for the empty
        // one.
        EXPECT_EQ(prompts[0].iNumbers, std::vector<TInt64>{TInt64(test.iCertificate.size())});

        Post(EAppExUserAcceptCertWithNamePasswRsp,
             CAppExUserAcceptCertWithNamePasswRsp::NewL(TPtrC16(u"secret"), test.iAccept));
        // After a refusal the login ends without setting the address, so there is no operation to
        // take and nothing for the stack to confirm.
        if (test.iAccept) {
            EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESetPttAddress});
            Answer(ESipSetPttAddressCnf, {test.iAddressSet});
        }
        EXPECT_EQ(AcceptedCertificate(), test.iKept);
        EXPECT_EQ(LoginAnswer(), test.iLoginAnswer);
        // An unanswered login is still queued and has to be cancelled; the answered rows must have
        // left the queue on their own.
        if (test.iLoginAnswer.empty()) {
            EXPECT_EQ(iLogin->iName, "alice@ptt.test");
            EXPECT_EQ(iLogin->iPassword, "secret");
            Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
        }
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
    // A new login keeps the certificate until the user accepts another.
    iSettings->SetAcceptedServerCertificateL(Bytes("server-der"));
    StartLogin();
    EXPECT_EQ(AcceptedCertificate(), "server-der");
    Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
}

} // namespace
