// The session-data routes: text messages out through the session's token and
// the SIP stack, server data in, deciphered for the client or taken as the
// session key.
#include <memory>
#include <string>

#include "cryptoapi/sessioncrypto.h"
#include "gardex/gardex.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "manager_fixture.h"
#include "testsessiondata.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

// XOR with one mask undoes itself, so the same helper builds the enciphered data a test posts and
// the enciphered bytes it expects to go out: Flipped("hello") comes in and "hello" reaches the
// client.
std::string Flipped(const std::string& aText)
{
    std::string bytes = aText;
    for (char& byte : bytes)
        byte = char(byte ^ KTestDataMask);
    return bytes;
}

// Keeps the low byte of each 16-bit unit, which is exact only up to U+00FF. An é would come out as
// the single byte 0xE9, not as UTF-8, so the logged texts stay ASCII.
std::string Narrow(const HBufC16& aText)
{
    std::string text;
    for (TInt i = 0; i < aText.Length(); ++i)
        text += char(aText.Ptr()[i]);
    return text;
}

class SessionDataTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        iHost = NewTestHostL(KORDEL_TEST_MODULE_DIR, "SessionData.dll");
        ASSERT_NO_FATAL_FAILURE(StartAndInitialiseL());
        iManager->GetUser().SetAddressL(TPtrC16(u"me@x"));
        iManager->GetUser().SetNameL(TPtrC16(u"Me"));
        // 0x42 is 66 in decimal, the number by which the expected SIP lines tell this session. The
        // rest of the id plays no part in the log.
        iSessionId.iBytes[0] = 0x42;
        iSession = CSessionCtrlObject::NewL(*iManager, iSessionId, TPtrC16(u"s"), TPtrC16(), 0,
                                            CSessionCtrlObject::KNoParticipantCount,
                                            FourCC("PT73"));
        ASSERT_TRUE(iManager->SessionManager().AddSessionL(iSession));
        // The crypto object goes straight into the session's own slot. Without it neither test has
        // anything to encipher or decipher with, hence the fatal check that follows.
        CPttManager::CreateRtpTokenL(iHost, TPtrC16(u"peer@x"), iSession->SessionCryptoSlot());
        ASSERT_NE(iSession->SessionCrypto(), nullptr);
        // Logs just the envelopes that carry session data, with text and data side by side, so a
        // row also shows which of the two fields was left empty. The data is copied by length and
        // may hold zero bytes.
        iClient.iAction = [this](TQelEnvelope& aEnvelope) {
            if (const auto* data = aEnvelope.Payload<CAppExSendDataStMInd>()) {
                iLog.push_back("client " + std::to_string(aEnvelope.Id()) + " " +
                               Narrow(*data->iContentType) + " text=" + Narrow(*data->iText) +
                               " data=" + std::string(reinterpret_cast<const char*>(
                                                          data->iData->Ptr()),
                                                      data->iData->Length()));
            }
        };
    }
    void TearDown() override
    {
        // The host made the session's crypto object, so it is released only after the manager has
        // been torn down.
        ManagerTest::TearDown();
        iHost->Release();
    }

    // Server data of content aType for aSession, posted as aId.
    void PostData(TInt aId, const TGuid& aSession, const char16_t* aType, const std::string& aData)
    {
        RPointerArray<HBufC16> none;
        iManager->PostMsgL(
            aId, &iClient, 0, true,
            CAppExSendDataStMInd::NewL(aSession, TPtrC16(u"peer@x"), none, TPtrC16(aType), 1,
                                       TPtrC16(u"t"), 2, TPtrC16(u"u"),
                                       TPtrC8(reinterpret_cast<const TUint8*>(aData.data()),
                                              TInt(aData.size()))));
        // Runs the queue before returning, so callers can compare the logs straight away.
        RunPending();
    }
    // The stack's calls, as operation and the fields the tests look at.
    TLog SipCalls()
    {
        // Drains as it reads: each call reports the requests since the previous one, and an
        // expected empty log means nothing new. Requests of other operations are left out of the
        // result but are cleared as well.
        TLog calls;
        for (const TSipRequest& request : iServer.iRequests) {
            if (request.iOperation == TSipOperation::EConfirmDataStM) {
                calls.push_back("confirm " + std::to_string(request.Bytes(0)[0]) + " " +
                                std::to_string(request.iTimeout));
            } else if (request.iOperation == TSipOperation::ESendDataMtS) {
                std::string type(request.Text(3).begin(), request.Text(3).end());
                calls.push_back("send " + std::to_string(request.Bytes(0)[0]) + " " + type + " " +
                                request.Bytes(8));
            }
        }
        iServer.iRequests.clear();
        return calls;
    }

    CCryptoHost* iHost = nullptr;
    TGuid iSessionId;
    CSessionCtrlObject* iSession = nullptr;
};

void PostTextMsg(CPttManager& aManager, MEnvelopeHandler& aSender, const TGuid& aSession,
                 const std::string& aUtf8)
{
    RTextList to;
    // Room for eight characters, enough for the six of "peer@x"; a longer address needs a larger
    // buffer. The list takes ownership of it below.
    HBufC16* address = HBufC16::NewL(8);
    address->Des().Copy(TPtrC16(u"peer@x"));
    to.AppendOwnedL(address);
    aManager.PostMsgL(EAppExSendTextMsgInd, &aSender, 0, true,
                      CAppExSendTextMsgInd::NewL(
                          TPtrC8(reinterpret_cast<const TUint8*>(aUtf8.data()), TInt(aUtf8.size())),
                          aSession, to));
    RunPending();
}

TEST_F(SessionDataTest, TextGoesOutEncipheredOnlyWithTheTextPermission)
{
    // Disabled since construction: nothing is sent.
    PostTextMsg(*iManager, iClient, iSessionId, "hi");
    EXPECT_EQ(SipCalls(), TLog{});
    iManager->EnableServiceId(12);
    // A session id the manager was never given. With the permission now on, the unknown session
    // alone keeps the text back.
    TGuid other;
    other.iBytes[0] = 0x43;
    PostTextMsg(*iManager, iClient, other, "hi");
    EXPECT_EQ(SipCalls(), TLog{});
    // "hé" as UTF-8, three bytes. The expected line flips exactly those three, so the text is
    // enciphered as UTF-8 and not as 16-bit units.
    PostTextMsg(*iManager, iClient, iSessionId, "h\xc3\xa9");
    EXPECT_EQ(SipCalls(), TLog{"send 66 text/text " + Flipped("h\xc3\xa9")});
    // A token error sends nothing.
    PostTextMsg(*iManager, iClient, iSessionId, "\xff");
    EXPECT_EQ(SipCalls(), TLog{});
}

// Each row posts one envelope and checks both ends. Deciphered text arrives in the text field with
// empty data, while an image keeps the posted text "t" and arrives in the data field. Texts of the
// known session are confirmed to the server even when the token refuses them; images are not.
TEST_F(SessionDataTest, ServerDataIsRoutedByContentType)
{
    TGuid other;
    other.iBytes[0] = 0x43;
    const struct
    {
        const char* iName;
        TInt iId;
        // A session id here, and iClient below is an expected log; the fixture's members of the
        // same names are a session pointer and the client.
        TGuid iSession;
        const char16_t* iType;
        std::string iData;
        TLog iClient;
        TLog iSip;
    } cases[] = {
        {"text", ESipSendDataStMInd, iSessionId, u"text/text", Flipped("hello"),
         {"client 2030 text/text text=hello data="}, {"confirm 0 60000"}},
        {"text of another session", ESipSendDataStMInd, other, u"text/text", Flipped("x"), {}, {}},
        {"text the token refuses", ESipSendDataStMInd, iSessionId, u"text/text", "\xff", {},
         {"confirm 0 60000"}},
        {"empty image", ESipSendDataStMInd, iSessionId, u"image/jpeg", "",
         {"client 2030 image/jpeg text=t data="}, {}},
        {"image", ESipSendDataStMInd, iSessionId, u"image/jpeg", Flipped("JPG"),
         {"client 2030 image/jpeg text=t data=JPG"}, {}},
        {"image the token refuses", ESipSendDataStMInd, iSessionId, u"image/jpeg", "\xff", {}, {}},
        {"case matters", ESipSendDataStMInd, iSessionId, u"Text/Text", Flipped("x"), {}, {}},
        {"second route text", ESipSendDataStMCnf, iSessionId, u"text/text", Flipped("again"),
         {"client 2193 text/text text=again data="}, {"confirm 66 60000"}},
        {"second route notification", ESipSendDataStMCnf, iSessionId, u"conf/notification", "n",
         {}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        iLog.clear();
        PostData(test.iId, test.iSession, test.iType, test.iData);
        EXPECT_EQ(iLog, test.iClient);
        EXPECT_EQ(SipCalls(), test.iSip);
    }

    // Posted without Flipped and read back unchanged. The SIP calls are not drained here, so the
    // last check of the test also shows that the key caused no confirmation.
    PostData(ESipSendDataStMInd, iSessionId, u"sec/sesk", "key!");
    auto* crypto = dynamic_cast<MTestSessionData*>(iSession->SessionCrypto());
    ASSERT_NE(crypto, nullptr);
    EXPECT_EQ(crypto->SessionKey(), "key!");

    // Not logged in: the data is dropped.
    iManager->GetUser().Reset();
    iLog.clear();
    PostData(ESipSendDataStMInd, iSessionId, u"text/text", Flipped("late"));
    EXPECT_TRUE(iLog.empty());
    EXPECT_EQ(SipCalls(), TLog{});
}

} // namespace
