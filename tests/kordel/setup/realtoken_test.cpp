// The new user's road on the security module's own token: no token, a new
// key pair certified, the token opened with the password and the partial
// password, then exported, deleted and imported back, and opened again.
#include "setup_fixture.h"

#include <cstdio>

#include "kordel/clientrequests.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "testauthority.h"

namespace setuptest {
namespace {

class RealTokenTest : public SetupTest
{
protected:
    void SetUp() override
    {
        iRealToken = true;
        SetupTest::SetUp();
    }
    MOffMsgToken* HeldToken() const { return dynamic_cast<MOffMsgToken*>(iHolder->Token()); }
    std::string LastRequest(const char16_t* aType) const
    {
        std::string data;
        for (const TSipRequest& request : Requests(TSipOperation::ESendDataMtS)) {
            if (request.Text(3) == aType)
                data = request.Bytes(8);
        }
        return data;
    }
    TInt Notices() const
    {
        TInt count = 0;
        for (const TSipRequest& request : Requests(TSipOperation::ESendDataMtS))
            count += request.Text(3) == u"user/token" && request.Number(6) == 2;
        return count;
    }
};

TEST_F(RealTokenTest, ANewUsersTokenIsMadeCertifiedOpenedAndSurvivesExportAndImport)
{
    LogIn(1);
    iContext->iKey = "K0";
    StartSoftwareAgent("first", NServiceId::KLogin, 1);
    ASSERT_EQ(Reports(), (TReports{{2, 1}}));

    Post(EAppExGenerateNewTokenInd, CAppExGenerateNewTokenInd::NewL());
    ASSERT_TRUE(managertest::RunUntil([&] { return Reports().size() == 3; }));
    const TReq request = DecodeRequest(LastRequest(u"user/pkcs10-request"));
    ASSERT_TRUE(request);
    PostSip(ESipSendDataStMInd, {std::u16string(u"user/pkcs10-cnf"), std::u16string(),
                                 Certify(request.get()), TInt64(1), TInt64(0)});
    const std::string partial("n\0w", 3);
    ConfirmPartialPassword(LastPartialPasswordRequest(), partial);
    ASSERT_EQ(Notices(), 1);
    PostSip(EChangeSharedKeyInd, {TInt64(1), std::u16string(u"t"), std::string("K1")});
    ASSERT_EQ(Reports().back(), (TTokenReport{19, 1}));
    // The opened token starts the fetch of waiting messages: none wait.
    PostSip(ESipGetMsgCnf, {TInt64(0), TInt64(0), TInt64(0), TInt64(0), TInt64(0), TInt64(0),
                            TInt64(0), std::u16string(), std::u16string(), TInt64(0),
                            std::string(), std::string(), std::string(), TInt64(0), std::string(),
                            std::string()});
    MOffMsgToken* token = HeldToken();
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(token->HasToken());
    EXPECT_EQ(iManager->GetUser().TokenSecretKind(), 1);
    const std::string sealed = Seal(*token, "for alice");
    EXPECT_EQ(Open(*token, sealed), "for alice");

    const std::filesystem::path file = iDirectory / "exported token.p12";
    Post(EAppExExportTokenInd, CAppExExportTokenInd::NewL(TPtrC16(Utf8ToWide(file.string()).c_str())));
    ASSERT_EQ(Reports().back(), (TTokenReport{24, 1}));
    ASSERT_TRUE(std::filesystem::exists(file));
    // A standard PKCS#12 file, under the shared key and the partial
    // password (their bytes as hex, the partial password holding a zero).
    const std::string secret = "4b316e0077";
    const std::string command = "openssl pkcs12 -in '" + file.string() +
                                "' -nokeys -passin pass:" + secret + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);

    Post(EAppExDeleteTokenInd, CAppExDeleteTokenInd::NewL());
    ASSERT_EQ(Reports().back(), (TTokenReport{22, 1}));
    EXPECT_FALSE(token->HasToken());
    Post(EAppExImportTokenInd, CAppExImportTokenInd::NewL(TPtrC16(u"/nonexistent.p12")));
    ASSERT_EQ(Reports().back(), (TTokenReport{21, 1}));
    Post(EAppExImportTokenInd,
         CAppExImportTokenInd::NewL(TPtrC16(Utf8ToWide(file.string()).c_str())));
    ASSERT_EQ(Reports().back(), (TTokenReport{20, 1}));

    // The next set-up opens it (now under the shared key), and what was
    // sealed for the user before opens again.
    iClient.iEvents.clear();
    StartSoftwareAgent(partial, NServiceId::KLogin, 1);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(Notices(), 2);
    EXPECT_EQ(iManager->GetUser().TokenSecretKind(), 3);
    PostSip(EChangeSharedKeyInd, {TInt64(1), std::u16string(u"t"), std::string("K2")});
    ASSERT_EQ(Reports().back(), (TTokenReport{19, 1}));
    ASSERT_NE(HeldToken(), nullptr);
    EXPECT_EQ(Open(*HeldToken(), sealed), "for alice");
}

} // namespace
} // namespace setuptest
