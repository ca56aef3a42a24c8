// The certificate services by reserved id and the CRL update, queued by the
// manager's handlers.
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/timehelp.h"
#include "services_fixture.h"

using namespace offmsgtest;

namespace {

// Sets reserved certificates and a certificate path in the test storage, posts requests to the
// manager and checks the answers, events and counters it leaves. Post is expected to carry a
// request through to its end, so the storage must be filled before it and the answers can be read
// right after it.
TEST_F(OffMsgServiceTest, ReservedCertificateAnswersTable)
{
    const std::string own = TestCertificate("own");
    iStorage->SetReserved(0, own);
    const std::string a = TestCertificate("a");
    const std::string b = TestCertificate("b");
    const std::string c = TestCertificate("c");
    struct TCase
    {
        const char* iName;
        TUint32 iId;
        TBool iPath;
        std::vector<std::string> iStoredPath;
        // The answer has three texts. The path {own, a, b, c} fills them with own, a and b and
        // drops c; places without a certificate stay empty.
        std::vector<std::string> iAnswer;
    } const cases[] = {
        {"the certificate", 0, false, {}, {own, "", ""}},
        {"not kept", 5, false, {}, {"", "", ""}},
        {"not kept, path", 5, true, {a}, {"", "", ""}},
        {"a path of one", 0, true, {own}, {own, "", ""}},
        {"the first three of a path of four", 0, true, {own, a, b, c}, {own, a, b}},
        {"no path", 0, true, {}, {"", "", ""}},
    };
    for (const TCase& test : cases) {
        // Answers pile up across the rows, so without this the second row would see two of them.
        iAnswers.clear();
        iStorage->SetPath(test.iStoredPath);
        Post(EAppExGetCertificateReq,
             CAppExGetCertificateReq::NewByCertificateIdL(test.iId, test.iPath));
        ASSERT_EQ(iAnswers.size(), 1u) << test.iName;
        EXPECT_EQ(iAnswers[0].iId, EAppExGetCertificateByRIDCnf) << test.iName;
        EXPECT_EQ(iAnswers[0].iValue, test.iId) << test.iName;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(iAnswers[0].iTexts[i], test.iAnswer[std::size_t(i)]) << test.iName << i;
    }
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(OffMsgServiceTest, ThePathOfAReservedCertificateIsTheOneValidNow)
{
    iStorage->SetReserved(1, TestCertificate("root"));
    iStorage->SetPath({TestCertificate("root")});
    Post(EAppExGetCertificateReq, CAppExGetCertificateReq::NewByCertificateIdL(1, true));
    STimeData now;
    SetUniversalTime(now);
    // The stored day is one number, 20261228 for 28 December 2026, so the time of day plays no
    // part.
    EXPECT_EQ(iStorage->LastPathDay(), now.iYear * 10000 + now.iMonth * 100 + now.iDay);
}

TEST_F(OffMsgServiceTest, AnotherCertificateKindQueuesNothing)
{
    auto* request = CAppExGetCertificateReq::NewByCertificateIdL(0, false);
    // The factory sets the kind for a request by id; it is overwritten here before posting.
    request->iKind = 2;
    Post(EAppExGetCertificateReq, request);
    EXPECT_TRUE(iAnswers.empty());
    EXPECT_FALSE(iClient.Got(EAppExAcquireWakelockInd));
}

TEST_F(OffMsgServiceTest, CrlUpdateOnlyTakesTheWakelockAndGivesItBack)
{
    Post(EPttUpdateCrlInd, nullptr);
    const auto taken = iClient.Events(EAppExAcquireWakelockInd);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].iA, 44u);
    EXPECT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(), 1u);
    // One release and an empty queue show that the service ended within Post, without any answer
    // to wait for.
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_TRUE(iServer.iRequests.empty());
    EXPECT_TRUE(iAnswers.empty());
}

} // namespace
