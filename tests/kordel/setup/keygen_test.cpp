// A new token: the key pair from the security module's generator, the
// certification request the server gets, and what its answer leads to.
#include "setup_fixture.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "testauthority.h"

#include "kordel/clientrequests.h"
#include "kordel/serviceids.h"

namespace setuptest {
namespace {


// Gives the first entry of that kind, or an empty string if the name has none, so a missing entry
// fails the comparison in the test and does not crash it.
std::string EntryOf(X509_NAME* aName, int aNid)
{
    // The -1 makes the search start before the first entry; a negative result means there is none.
    const int index = X509_NAME_get_index_by_NID(aName, aNid, -1);
    if (index < 0)
        return {};
    // The string still belongs to the name, and its length is taken from OpenSSL, not from a
    // closing zero, so the bytes are copied out by length.
    const ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(aName, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       std::size_t(ASN1_STRING_length(text)));
}

// The two helpers are the two sides of one exchange: RequestSentL brings the agent to the point
// where its request is at the server, and Answer plays the server's reply.
class KeyGenerationTest : public SetupTest
{
protected:
    // A password login whose stored token did not open; the client asks
    // for a new token and the request goes to the server.
    std::string RequestSentL()
    {
        LogIn(1);
        // The token is there but its secret is \"other\", while the password and the partial
        // password make \"pwpp\". The fake refuses that with -5232, which leads to report 3 and
        // the choice of a new token.
        iToken->iStored = true;
        iToken->iSecret = "other";
        StartSoftwareAgent("pp", NServiceId::KLogin, 1);
        Post(EAppExGenerateNewTokenInd, CAppExGenerateNewTokenInd::NewL());
        // The key is not ready when Post returns, so the queue is run until the third report: 3
        // for the refused unlock, then 16 and 17 for the generation.
        EXPECT_TRUE(managertest::RunUntil([&] { return Reports().size() == 3; }));
        for (const TSipRequest& request : Requests(TSipOperation::ESendDataMtS)) {
            if (request.Text(3) == u"user/pkcs10-request")
                return request.Bytes(8);
        }
        // An empty string cannot be decoded, so a request that never went out shows up at the
        // caller's ASSERT_TRUE(request).
        return {};
    }
    // A result of 1 means the server agreed and aData should hold the certificate; with 2 the
    // cause decides what the client is told.
    void Answer(const std::u16string& aType, const std::string& aData, TUint32 aResult,
                TUint32 aCause)
    {
        PostSip(ESipSendDataStMInd,
                {aType, std::u16string(), aData, TInt64(aResult), TInt64(aCause)});
    }
};

TEST_F(KeyGenerationTest, TheRequestNamesTheUserAndCarriesASignedP521Key)
{
    const std::string der = RequestSentL();
    EXPECT_EQ(Reports(), (TReports{{3, 1}, {16, 1}, {17, 1}}));
    // d2i_X509_REQ moves the pointer it is given past what it has read, so it gets a separate one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const TReq request(d2i_X509_REQ(nullptr, &bytes, long(der.size())));
    ASSERT_TRUE(request);
    // The key is only lent by the request and must not be freed here.
    EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
    ASSERT_NE(key, nullptr);
    // The request is signed with the private half of the key it carries, so checking it with its
    // own public key proves that the two belong together.
    EXPECT_EQ(X509_REQ_verify(request.get(), key), 1);
    char curve[64] = {};
    // The buffer starts as zeros, so if the name cannot be read the comparison sees an empty
    // string and fails.
    EVP_PKEY_get_group_name(key, curve, sizeof curve, nullptr);
    EXPECT_STREQ(curve, "secp521r1");
    const X509_ALGOR* algorithm = nullptr;
    X509_REQ_get0_signature(request.get(), nullptr, &algorithm);
    EXPECT_EQ(OBJ_obj2nid(algorithm->algorithm), NID_ecdsa_with_SHA256);
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    // The count rules out further entries, and the common name has to be the first of the two.
    ASSERT_EQ(X509_NAME_entry_count(subject), 2);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))),
              NID_commonName);
    EXPECT_EQ(EntryOf(subject, NID_commonName), "Alice");
    EXPECT_EQ(EntryOf(subject, NID_pkcs9_emailAddress), "alice@ptt.example");
}

// Each row makes a real key and request, then answers it. The checks after the loop go on with the
// agent of the last row, so \"certified\" must stay last: it is the only row that leaves one
// running.
TEST_F(KeyGenerationTest, TheServersAnswerEndsOrLeadsToTheNewToken)
{
    struct TCase
    {
        const char* iName;
        TUint32 iResult;
        TUint32 iCause;
        TBool iGoodCertificate;
        TReports iReports;
    };
    const TCase cases[] = {
        {"refused with cause 3", 2, 3, false, {{31, 1}}},
        {"refused otherwise", 2, 7, false, {{4, 1}}},
        {"no certificate", 1, 0, false, {{4, 1}}},
        {"certified", 1, 0, true, {}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        TearDown();
        SetUp();
        const std::string der = RequestSentL();
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        const TReq request(d2i_X509_REQ(nullptr, &bytes, long(der.size())));
        ASSERT_TRUE(request);
        // Reports 3, 16 and 17 from the way here are dropped, so that the row lists only what the
        // answer causes.
        iClient.iEvents.clear();
        // Other server data does not concern the agent.
        Answer(u"user/settings", "", 1, 0);
        EXPECT_TRUE(AgentRuns());
        // The good answer certifies the very key of this request; \"x\" cannot be read as a
        // certificate, so result 1 alone does not get the agent further.
        Answer(u"user/pkcs10-cnf", row.iGoodCertificate ? Certify(request.get()) : "x",
               row.iResult, row.iCause);
        EXPECT_EQ(Reports(), row.iReports);
        EXPECT_EQ(AgentRuns(), row.iGoodCertificate);
    }
    // The new partial password ends the token's secret, which the token
    // built from the new key opens with.
    const TUint32 number = LastPartialPasswordRequest();
    // The fake takes this over as its secret when the token is created, so it has to be set before
    // the confirmation: \"pw\" from the login and \"new\" make \"pwnew\".
    iToken->iCreatedSecret = "pwnew";
    // An answer with an earlier request number must be ignored, or the token would be built with
    // an outdated partial password.
    ConfirmPartialPassword(number - 1, "old");
    EXPECT_FALSE(std::find(iLog.begin(), iLog.end(), "token create") != iLog.end());
    ConfirmPartialPassword(number, "new");
    EXPECT_TRUE(std::find(iLog.begin(), iLog.end(), "token delete") != iLog.end());
    EXPECT_TRUE(std::find(iLog.begin(), iLog.end(), "token create") != iLog.end());
    EXPECT_TRUE(std::find(iLog.begin(), iLog.end(), "token unlock pwnew") != iLog.end());
    std::vector<TInt64> notices;
    for (const TSipRequest& request : Requests(TSipOperation::ESendDataMtS)) {
        if (request.Text(3) == u"user/token")
            notices.push_back(request.Number(6));
    }
    EXPECT_EQ(notices, std::vector<TInt64>{2});
}

// Once the request is at the server a cancel ends everything, unlike a cancel during the
// generation, which goes back to the choice.
TEST_F(KeyGenerationTest, ACancelWhileTheCertificateIsAwaitedEndsTheSetUp)
{
    RequestSentL();
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_EQ(Reports().back(), (TTokenReport{15, 1}));
    EXPECT_EQ(iContext->iFlag, 0);
    EXPECT_FALSE(AgentRuns());
}

// No token is stored here, hence report 2. After a PIN login the client is asked for a token
// password (26) before the generation starts, and \"tp\" takes the place that \"pw\" has after a
// password login.
TEST_F(KeyGenerationTest, AfterAPinLoginTheTypedTokenPasswordProtectsTheNewKey)
{
    LogIn(2);
    StartSoftwareAgent("pp", NServiceId::KLogin, 1);
    Post(EAppExGenerateNewTokenInd, CAppExGenerateNewTokenInd::NewL());
    Post(EAppExSetTokenPwdInd, CAppExSetTokenPwdInd::NewL(TPtrC16(u"tp")));
    ASSERT_TRUE(managertest::RunUntil([&] { return Reports().size() == 4; }));
    EXPECT_EQ(Reports(), (TReports{{2, 1}, {26, 1}, {16, 1}, {17, 1}}));
    std::string der;
    // Each pass overwrites the last, so this keeps the data of the latest request sent.
    for (const TSipRequest& request : Requests(TSipOperation::ESendDataMtS))
        der = request.Bytes(8);
    const TReq request = DecodeRequest(der);
    ASSERT_TRUE(request);
    PostSip(ESipSendDataStMInd, {std::u16string(u"user/pkcs10-cnf"), std::u16string(),
                                 Certify(request.get()), TInt64(1), TInt64(0)});
    iToken->iCreatedSecret = "tpnew";
    ConfirmPartialPassword(LastPartialPasswordRequest(), "new");
    // The token built opens with the typed password and the new partial
    // password, which the callback takes from the agent.
    EXPECT_NE(std::find(iLog.begin(), iLog.end(), "token unlock tpnew"), iLog.end());
    EXPECT_EQ(iManager->GetUser().TokenSecretKind(), 2);
}

TEST_F(KeyGenerationTest, ACancelWhileTheKeyIsMadeReturnsToTheChoice)
{
    LogIn(1);
    StartSoftwareAgent("pp", NServiceId::KLogin, 1);
    // Both queued at once: the cancel comes before the key can be ready.
    iManager->PostMsgL(EAppExGenerateNewTokenInd, &iClient, 0, true,
                       CAppExGenerateNewTokenInd::NewL());
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_TRUE(AgentRuns());
    // The generation's end, if it comes, changes nothing.
    for (int i = 0; i < 200; ++i) {
        // This gives the generator at least 200 ms to finish and deliver its result, so a late end
        // would have shown itself before the check below.
        envoqtest::RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(Requests(TSipOperation::ESendDataMtS).empty());
    // A cancel in the choice then ends the set-up.
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_FALSE(AgentRuns());
    EXPECT_EQ(Reports().back(), (TTokenReport{15, 1}));
}

} // namespace
} // namespace setuptest
