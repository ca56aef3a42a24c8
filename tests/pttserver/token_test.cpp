// The token services of the server over real sockets: the partial
// password, the certification of a new key by the server's authority and
// the shared key that follows the client's token notice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kordel/siprecords.h"
#include "sipclient.h"

using namespace servertest;

namespace {

// The ids the tests wait for: data the server sends on its own, its answer to a data request, and
// its order to change the shared key.
constexpr TInt KSendDataStMInd = 4009;
constexpr TInt KSendDataMtSCnf = 4045;
constexpr TInt KChangeSharedKeyInd = 2182;

// The view holds a pointer and a length, so use it only while aText lives. A literal passed at a
// call becomes a temporary string that lasts to the end of that full expression, which covers the
// send.
TPtrC16 Des(const std::u16string& aText)
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

TPtrC8 Bytes(const std::string& aBytes)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
}

// A signed PKCS#10 request (DER) for a new P-521 key.
std::string Request(const std::string& aName, const std::string& aAddress, EVP_PKEY** aKey)
{
    // The caller takes over this key through aKey and must free it. The returned bytes don't
    // depend on it, so it may be freed before the request is sent.
    EVP_PKEY* key = EVP_EC_gen("P-521");
    X509_REQ* request = X509_REQ_new();
    // The name belongs to the request and is filled in place, so it is not freed here.
    X509_NAME* name = X509_REQ_get_subject_name(request);
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(aName.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(aAddress.c_str()), -1, -1,
                               0);
    X509_REQ_set_pubkey(request, key);
    // Signing comes last because the signature covers the name and the public key set above.
    X509_REQ_sign(request, key, EVP_sha256());
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output itself. It is copied into the string and then
    // released with OPENSSL_free.
    const int length = i2d_X509_REQ(request, &der);
    std::string bytes(reinterpret_cast<char*>(der), std::size_t(length));
    OPENSSL_free(der);
    X509_REQ_free(request);
    *aKey = key;
    return bytes;
}

// Gives each test a server of its own and alice logged in to it. AskData sends a request and waits
// for its answer, while Send only sends, and the test then waits for whatever should follow.
class ServerTokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // By default, writing to a socket whose peer has closed raises SIGPIPE and ends the
        // process. Ignored, it becomes an ordinary write error, which matters in tests that stop
        // the server.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
        iClient = std::make_unique<TSipClient>(iServer, "alice@ptt.test");
        ASSERT_TRUE(iClient->LogIn("alice@ptt.test"));
    }
    void TearDown() override
    {
        if (iKey != nullptr)
            EVP_PKEY_free(iKey);
    }

    // The data the server answers a request of aType with (naming
    // aRecipient, when given, or aText), empty when it refuses.
    std::string AskData(TSipClient& aClient, const std::u16string& aOwn,
                        const std::u16string& aType, const std::u16string& aRecipient = {},
                        const std::u16string& aText = {})
    {
        RSipTextList recipients;
        if (!aRecipient.empty()) {
            // The list holds heap descriptors. Each is made with room for the text and filled
            // through Des(), and ResetAndDestroy frees them after the send.
            recipients.AppendL(HBufC16::NewL(TInt(aRecipient.size())));
            recipients[0]->Des().Copy(Des(aRecipient));
        }
        // The last argument numbers the request. The counter belongs to the fixture, so requests
        // by different clients in one test get different numbers too.
        aClient.Sip().SendTextDataMtSL(aClient.Handler(), -1, TGuid(), Des(aOwn), recipients,
                                       Des(aType), 1, Des(aText), 0, TPtrC16(), TPtrC8(), 1,
                                       ++iNumber);
        recipients.ResetAndDestroy();
        const auto answer = aClient.Wait(KSendDataMtSCnf);
        EXPECT_TRUE(answer);
        // Field 0 is 1 when the server grants the request. A refusal returns an empty string
        // without failing the test, while a missing answer fails it.
        if (!answer || Number(*answer, 0) != 1)
            return {};
        // The answer must carry the number of this request, or it belongs to another one.
        EXPECT_EQ(Number(*answer, 6), TInt64(iNumber));
        return std::get<std::string>(answer->iFields.at(5));
    }
    std::string PartialPassword(TSipClient& aClient)
    {
        return AskData(aClient, u"alice@ptt.test", u"user/partialPassword");
    }
    // Speaks for alice over iClient. aSecond goes where AskData passes 0, and the token notice
    // uses it to tell its cases apart.
    void Send(const std::u16string& aType, TUint32 aSecond, const std::string& aData)
    {
        const RSipTextList none;
        iClient->Sip().SendDataMtSL(iClient->Handler(), -1, TGuid(), Des(u"alice@ptt.test"), none,
                                    Des(aType), 1, TPtrC16(), aSecond, TPtrC16(), Bytes(aData), 1);
    }
    std::optional<TReceived> Certificate()
    {
        // The filter on the type in field 0 passes over other data that arrives under the same id.
        return iClient->Wait(KSendDataStMInd, [](const TReceived& aReceived) {
            return Text(aReceived, 0) == u"user/pkcs10-cnf";
        });
    }

    // Declared before iClient, so the client is destroyed first, while the server object still
    // exists.
    TServerProcess iServer;
    std::unique_ptr<TSipClient> iClient;
    // Filled by Request in the tests that certify a key, and freed in TearDown.
    EVP_PKEY* iKey = nullptr;
    TUint32 iNumber = 0;
};

TEST_F(ServerTokenTest, TheAuthorityCertifiesTheUsersOwnRequestAndANewPartialPasswordFollows)
{
    const std::string before = PartialPassword(*iClient);
    ASSERT_FALSE(before.empty());
    // Asking again must not make a new password, otherwise the inequality at the end of the test
    // would prove nothing.
    EXPECT_EQ(PartialPassword(*iClient), before);

    Send(u"user/pkcs10-request", 0, Request("alice@ptt.test", "alice@ptt.test", &iKey));
    const auto answer = Certificate();
    ASSERT_TRUE(answer);
    // Field 3 is 1 for a certificate, which is then in field 2. The refusal test expects 2 there
    // and a cause in field 4.
    ASSERT_EQ(Number(*answer, 3), 1);
    const std::string& der = std::get<std::string>(answer->iFields.at(2));
    // d2i_X509 moves the pointer it is given past what it read, so it gets one of its own.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, long(der.size()));
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(certificate), iKey), 1);
    // The openssl command reads PEM from a file, so the certificate is written out and the file
    // closed before the command starts.
    const std::string file = (iServer.Dir() / "alice-offmsg.pem").string();
    FILE* out = std::fopen(file.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    X509_free(certificate);

    // Checks the certificate against the authority's file and for use in S/MIME signing. The
    // redirection brings error text into the same pipe, so a failed check shows it.
    const std::string command = "openssl verify -purpose smimesign -CAfile " +
                                iServer.Authority() + " " + file + " 2>&1";
    FILE* verify = ::popen(command.c_str(), "r");
    ASSERT_NE(verify, nullptr);
    char line[512] = {};
    // The line is read before pclose, which closes the pipe and returns the exit status of the
    // command.
    const bool read = std::fgets(line, sizeof line, verify) != nullptr;
    EXPECT_EQ(::pclose(verify), 0) << line;
    EXPECT_TRUE(read && std::string(line).find(": OK") != std::string::npos) << line;

    // The new key makes a new token, under a partial password of its own.
    EXPECT_NE(PartialPassword(*iClient), before);
}

TEST_F(ServerTokenTest, RequestsForAnotherUserOrBadlySignedAreRefusedWithCause3)
{
    struct TCase
    {
        const char* iName;
        std::string iRequest;
    };
    std::string broken = Request("alice@ptt.test", "alice@ptt.test", &iKey);
    // A request ends with its signature, so flipping one bit five bytes from the end spoils the
    // signature value and leaves the name, the key and the DER lengths as they were.
    broken[broken.size() - 5] ^= 0x40;
    EVP_PKEY* keys[2] = {};
    const TCase cases[] = {
        {"another address", Request("alice@ptt.test", "bob@ptt.test", &keys[0])},
        {"another name", Request("Mallory", "alice@ptt.test", &keys[1])},
        {"bad signature", broken},
        {"not a request", "garbage"},
    };
    // The cases already hold the finished DER, so the keys are no longer needed.
    for (EVP_PKEY* key : keys)
        EVP_PKEY_free(key);
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        Send(u"user/pkcs10-request", 0, row.iRequest);
        const auto answer = Certificate();
        ASSERT_TRUE(answer);
        // All four cases must look alike to the client: result 2, cause 3 and no certificate
        // bytes.
        EXPECT_EQ(Number(*answer, 3), 2);
        EXPECT_EQ(Number(*answer, 4), 3);
        EXPECT_TRUE(std::get<std::string>(answer->iFields.at(2)).empty());
    }
}

TEST_F(ServerTokenTest, ATokenInPlaceGetsANewSharedKeyThatHoldsOnceConfirmed)
{
    // No token: nothing changes.
    Send(u"user/token", 1, {});
    // A notice with 1 must bring no key change within the wait. The same notice with 2 below must
    // bring one.
    EXPECT_FALSE(iClient->Arrives(KChangeSharedKeyInd, 300));

    Send(u"user/token", 2, {});
    const auto change = iClient->Wait(KChangeSharedKeyInd);
    ASSERT_TRUE(change);
    EXPECT_EQ(Number(*change, 0), 1);
    const std::string key = std::get<std::string>(change->iFields.at(2));
    EXPECT_EQ(key.size(), 32u);
    // The confirmation returns the text from field 1 of the change, which names the change being
    // confirmed.
    const std::unique_ptr<CSipChangeSharedKeyCnf> confirmation(
        CSipChangeSharedKeyCnf::NewL(1, Des(Text(*change, 1))));
    iClient->Sip().ChangeSharedKeyCnfL(iClient->Handler(), -1, *confirmation);

    // What was confirmed and the partial password survive a restart.
    const std::string partial = PartialPassword(*iClient);
    iClient.reset();
    ASSERT_TRUE(iServer.Stop());
    ASSERT_TRUE(iServer.Start());
    TSipClient again(iServer, "alice@ptt.test");
    ASSERT_TRUE(again.LogIn("alice@ptt.test"));
    EXPECT_EQ(PartialPassword(again), partial);
}

// The request is sent by hand because AskData turns a refusal into an empty string, and here the
// result code itself is checked.
TEST_F(ServerTokenTest, AClientWithoutAProvedAddressGetsNoPartialPassword)
{
    TSipClient stranger(iServer, "");
    // Connects without LogIn, then asks in alice's name.
    ASSERT_TRUE(stranger.Connect());
    const RSipTextList none;
    stranger.Sip().SendTextDataMtSL(stranger.Handler(), -1, TGuid(), Des(u"alice@ptt.test"), none,
                                    Des(u"user/partialPassword"), 1, TPtrC16(), 0, TPtrC16(),
                                    TPtrC8(), 1, 7);
    const auto answer = stranger.Wait(KSendDataMtSCnf);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Number(*answer, 0), 2);
    EXPECT_TRUE(std::get<std::string>(answer->iFields.at(5)).empty());
}

TEST_F(ServerTokenTest, MessagesAreEncryptedToTheCertifiedTokenKeyAlsoAfterARestart)
{
    TSipClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(bob.LogIn("bob@ptt.test"));
    // Alice already has a certificate before she requests one. It is kept to show that the issued
    // one takes its place.
    const std::string configured =
        AskData(bob, u"bob@ptt.test", u"user/crypt-certificates", u"alice@ptt.test");
    ASSERT_FALSE(configured.empty());

    Send(u"user/pkcs10-request", 0, Request("alice@ptt.test", "alice@ptt.test", &iKey));
    const auto answer = Certificate();
    ASSERT_TRUE(answer);
    ASSERT_EQ(Number(*answer, 3), 1);
    const std::string issued = std::get<std::string>(answer->iFields.at(2));
    EXPECT_NE(issued, configured);
    // Bob must receive the very bytes that alice was sent, not just a certificate for the same
    // key.
    EXPECT_EQ(AskData(bob, u"bob@ptt.test", u"user/crypt-certificates", u"alice@ptt.test"),
              issued);

    // The configuration read again at start does not take it back.
    iClient.reset();
    ASSERT_TRUE(iServer.Stop());
    ASSERT_TRUE(iServer.Start());
    TSipClient again(iServer, "bob@ptt.test");
    ASSERT_TRUE(again.LogIn("bob@ptt.test"));
    EXPECT_EQ(AskData(again, u"bob@ptt.test", u"user/crypt-certificates", u"alice@ptt.test"),
              issued);
}

} // namespace
