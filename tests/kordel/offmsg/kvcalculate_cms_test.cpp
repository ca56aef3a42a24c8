// The crypto worker over OpenSSL-backed objects: what it seals and signs
// opens and verifies for the recipient, and for nobody else.
#include "cmsoffmsg.h"
#include "worker_fixture.h"

using namespace offmsgtest;

namespace {

struct TUsers
{
    kvtest::TCmsUser iAlice{"alice"};
    kvtest::TCmsUser iBob{"bob"};
    kvtest::TCmsUser iCarol{"carol"};
};

// Built on first use and then shared by all tests, so a certificate taken from iBob and a token
// made for iBob belong to the same user.
const TUsers& Users()
{
    static const TUsers users;
    return users;
}

// Puts OpenSSL-backed makers in place of the scripted ones, while the requests still run through
// the front and manager of WorkerTest.
class WorkerCmsTest : public WorkerTest
{
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        Fence();
        // The host's maps are changed here without a lock, so this comes after Fence() and before
        // the first request.
        iSite.iHost.iById[22] = [] { return kvtest::NewCmsCertificate(); };
        iSite.iHost.iById[101] = [this] { return kvtest::NewCmsSession(&iSite.iHost, Users().iAlice); };
        // 13 counts the closing zero byte after the 12 letters, and so does 16 below; a key
        // without it would not be found.
        iSite.iHost.iByName[std::string("ESignCreator", 13)] = [] { return kvtest::NewCmsSignCreator(); };
        iSite.iHost.iByName[std::string("Asn1 ESignature", 16)] = [] { return kvtest::NewCmsSignature(); };
        // Only Alice's certificate is stored, because she is the one who signs. Bob's certificate
        // travels with the request instead.
        iCmsStorage = new kvtest::CCmsStorage({&Users().iAlice});
        iSite.iStorage = iCmsStorage;
    }
    void TearDown() override
    {
        // Releases the current token and puts the scripted one back before the base class cleans
        // up.
        UseToken(nullptr);
        iCmsStorage->Release();
        WorkerTest::TearDown();
    }

    void UseToken(const kvtest::TCmsUser* aUser)
    {
        // Held over both release and exchange, so a user of the token who takes the lock does not
        // meet a released one.
        std::lock_guard lock(iSite.iLock);
        if (iCmsToken)
            iCmsToken->Release();
        iCmsToken = aUser ? kvtest::NewCmsToken(*aUser) : nullptr;
        // Without a user the site falls back to the scripted token of the base class.
        iSite.iToken = iCmsToken ? iCmsToken : iToken;
    }

    std::unique_ptr<CDecryptOffMsgCnf> Open(const TBytes& aEnvelope)
    {
        iFront->DecryptOffMsgL(2, false, View(aEnvelope));
        return OnlyReply<CDecryptOffMsgCnf>(EDecryptOffMsgCnf);
    }

    // Owned by this fixture; the site only points to it.
    MOffMsgToken* iCmsToken = nullptr;
    kvtest::CCmsStorage* iCmsStorage = nullptr;
};

// Follows one message from Alice to Bob: she seals it, he opens it, and the signature blob that
// comes out is checked on its own. Damaged copies and Carol's token then have to fail.
TEST_F(WorkerCmsTest, SealedAndSignedForBobOpensAndVerifiesOnlyForBob)
{
    const TBytes text(1000, 'm');
    ROwnedArray<CAttachmentBase> records;
    records.AppendOwnedL(CAttachmentBase::NewL(3, TPtrC16(u"x.bin"), 5, View({1, 2})));

    // Sealing uses the sender's token; Bob enters only through his certificate. The session under
    // id 101 signs as Alice, too.
    UseToken(&Users().iAlice);
    iFront->EncryptOffMsgL(1, true, View(Users().iBob.CertificateDer()), View(text), records);
    const auto sealed = OnlyReply<CEncryptOffMsgCnf>(EEncryptOffMsgCnf);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(0u, sealed->iResult);
    const TBytes envelope = Bytes(sealed->iBytes);

    UseToken(&Users().iBob);
    const auto opened = Open(envelope);
    ASSERT_TRUE(opened);
    ASSERT_EQ(0u, opened->iResult);
    EXPECT_TRUE(opened->iSigned);
    EXPECT_EQ(text, Bytes(opened->iText));
    ASSERT_EQ(1, opened->iAttachments.Count());
    const TBytes blob = Bytes(opened->iSignature);

    iFront->CheckOffMsgSignatureL(3, View(blob), FourCC("PT43"));
    const auto good = OnlyReply<CCheckOffMsgSignatureCnf>(ECheckOffMsgSignatureCnf);
    ASSERT_TRUE(good);
    EXPECT_EQ(CCheckOffMsgSignatureCnf::EWithoutStatus, good->iForm);
    // The signature is already known to hold, so this asks about the signer's certificate; status
    // 3 is the good result.
    iFront->VerifyCertificateL(4, View(blob), STimeData(), 1, FourCC("PT43"));
    const auto status = OnlyReply<CVerifyCertificateCnf>(EVerifyCertificateCnf);
    ASSERT_TRUE(status);
    EXPECT_EQ(3u, status->iSignStatus);

    // A changed byte of the signed text: the signature fails (status 4).
    TBytes changed = blob;
    changed[20] ^= 0x40;
    iFront->CheckOffMsgSignatureL(5, View(changed), FourCC("PT43"));
    const auto bad = OnlyReply<CCheckOffMsgSignatureCnf>(ECheckOffMsgSignatureCnf);
    ASSERT_TRUE(bad);
    EXPECT_EQ(4u, bad->iSignStatus);

    // A changed byte of the envelope, or another user's token: it does not open.
    TBytes damaged = envelope;
    damaged[damaged.size() - 20] ^= 0x01;
    const auto broken = Open(damaged);
    ASSERT_TRUE(broken);
    EXPECT_NE(0u, broken->iResult);
    // A failed opening must not hand out part of the text.
    EXPECT_TRUE(Bytes(broken->iText).empty());
    UseToken(&Users().iCarol);
    // The envelope is undamaged this time, so only the token can be the reason for the failure.
    const auto refused = Open(envelope);
    ASSERT_TRUE(refused);
    EXPECT_NE(0u, refused->iResult);
    EXPECT_TRUE(Bytes(refused->iText).empty());
}

// With no certificate given, the message is sealed for the sender. The token stays Alice's for
// both steps.
TEST_F(WorkerCmsTest, WithoutRecipientTheSenderOpensItsOwn)
{
    const TBytes text = {'n', 'o', 't', 'e'};
    UseToken(&Users().iAlice);
    iFront->EncryptOffMsgL(1, false, TPtrC8(), View(text), {});
    const auto sealed = OnlyReply<CEncryptOffMsgCnf>(EEncryptOffMsgCnf);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(0u, sealed->iResult);
    const auto opened = Open(Bytes(sealed->iBytes));
    ASSERT_TRUE(opened);
    EXPECT_EQ(0u, opened->iResult);
    EXPECT_FALSE(opened->iSigned);
    EXPECT_EQ(text, Bytes(opened->iText));

    // A recipient certificate that is no certificate: the parser's error.
    iFront->EncryptOffMsgL(2, false, View({0x30, 0x01, 0x00}), View(text), {});
    const auto refused = OnlyReply<CEncryptOffMsgCnf>(EEncryptOffMsgCnf);
    ASSERT_TRUE(refused);
    // Results travel unsigned: -9300 arrives as 4294957996, hence the cast.
    EXPECT_EQ(TUint32(-9300), refused->iResult);
}

} // namespace
