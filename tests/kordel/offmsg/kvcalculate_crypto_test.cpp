// What the crypto worker answers for each request, with the scripted crypto
// objects going along or refusing.
#include "kordel/offmsgcontent.h"
#include "worker_fixture.h"

using namespace offmsgtest;

namespace {

// Short enough for the one-byte length of the fake signature; signed, it becomes 3 + 5 + 1 = 9
// bytes.
const TBytes KText = {'h', 'e', 'l', 'l', 'o'};

// Each helper sends one request and takes the single reply it must cause; a test that expects
// silence calls iFront itself.
class WorkerCryptoTest : public WorkerTest
{
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        Fence();
    }
    void TearDown() override
    {
        // Proves that the worker held the holder's lock in its calls to the token. The tables
        // below call TearDown() for each case, so this is checked there case by case.
        EXPECT_EQ(0, iToken->iUnlockedCalls.load());
        WorkerTest::TearDown();
    }

    // Always seals KText. An empty certificate means that no recipient is added.
    std::unique_ptr<CEncryptOffMsgCnf> Encrypt(bool aSign, const TBytes& aCertificate,
                                               const RPointerArray<CAttachmentBase>& aRecords = {})
    {
        iFront->EncryptOffMsgL(7, aSign, View(aCertificate), View(KText), aRecords);
        return OnlyReply<CEncryptOffMsgCnf>(EEncryptOffMsgCnf);
    }
    std::unique_ptr<CDecryptOffMsgCnf> Decrypt(const TBytes& aEnvelope)
    {
        iFront->DecryptOffMsgL(8, false, View(aEnvelope));
        return OnlyReply<CDecryptOffMsgCnf>(EDecryptOffMsgCnf);
    }
    std::unique_ptr<CCheckOffMsgSignatureCnf> Check(const TBytes& aBlob)
    {
        iFront->CheckOffMsgSignatureL(9, View(aBlob), FourCC("PT43"));
        return OnlyReply<CCheckOffMsgSignatureCnf>(ECheckOffMsgSignatureCnf);
    }
    // Has the layout that CFakeESignCreator encodes, with a matching checksum. So a blob by the
    // unknown signer 'Z' is a sound signature, and only the missing certificate can decide the
    // outcome.
    TBytes SignedBlob(const TBytes& aText, TUint8 aSigner)
    {
        TBytes blob = {'S', aSigner, TUint8(aText.size())};
        blob.insert(blob.end(), aText.begin(), aText.end());
        blob.push_back(Checksum(aText, aSigner));
        return blob;
    }
    // Has the layout of CBuilder::FinishL(), but takes content the worker itself would not
    // produce, so tests can open envelopes with broken insides.
    TBytes Sealed(TUint8 aRecipient, const TBytes& aContent)
    {
        TBytes envelope = {'E', aRecipient};
        envelope.insert(envelope.end(), aContent.begin(), aContent.end());
        return envelope;
    }
};

// The whole round trip: seal, open, verify, then the same with a changed blob and with a foreign
// token.
TEST_F(WorkerCryptoTest, SealedAndSignedOpensAndVerifiesForItsRecipientOnly)
{
    ROwnedArray<CAttachmentBase> records;
    records.AppendOwnedL(CAttachmentBase::NewL(4, TPtrC16(u"a.bin"), 12, View({'K', KMe})));
    const auto sealed = Encrypt(true, CertificateFor(KMe), records);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(0u, sealed->iResult);
    const TBytes envelope = Bytes(sealed->iBytes);
    // Signed with SHA-256 named by its OID, at the current time.
    EXPECT_EQ((TBytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}), iSign.iDigestAlgorithm);
    // Only a lower bound, because the real time of the run goes in here.
    EXPECT_GE(iSign.iSigningTime.iYear, 2024);

    const auto opened = Decrypt(envelope);
    ASSERT_TRUE(opened);
    EXPECT_EQ(0u, opened->iResult);
    EXPECT_TRUE(opened->iSigned);
    EXPECT_EQ(KText, Bytes(opened->iText));
    ASSERT_EQ(1, opened->iAttachments.Count());
    EXPECT_EQ(4u, opened->iAttachments[0]->iId);

    // The blob that came back verifies, with the signer's stored certificate.
    const TBytes blob = Bytes(opened->iSignature);
    const auto good = Check(blob);
    ASSERT_TRUE(good);
    EXPECT_EQ(CCheckOffMsgSignatureCnf::EWithoutStatus, good->iForm);

    // One changed byte of the signed text: the signature does not hold.
    TBytes changed = blob;
    // Index 4 lies behind the three header bytes, so signer and length stay intact. The blob still
    // decodes and only the checksum differs, which gives status 4; a blob that does not decode
    // would give 6.
    changed[4] ^= 0x01;
    const auto bad = Check(changed);
    ASSERT_TRUE(bad);
    EXPECT_EQ(CCheckOffMsgSignatureCnf::EWithStatus, bad->iForm);
    EXPECT_EQ(4u, bad->iSignStatus);

    // Another user's token does not open it.
    CFakeToken other('C', iSite.iLock, iRefusals);
    {
        // The lock is held just for the exchange. The worker needs it for its token calls, so the
        // request below must run outside these braces.
        std::lock_guard lock(iSite.iLock);
        iSite.iToken = &other;
    }
    const auto refused = Decrypt(envelope);
    {
        std::lock_guard lock(iSite.iLock);
        // The usual token has to be back before other leaves the scope, as the site would
        // otherwise point to a dead object.
        iSite.iToken = iToken;
    }
    ASSERT_TRUE(refused);
    // The code from the token's OpenEnvelopeL() comes through unchanged.
    EXPECT_EQ(TUint32(-8010), refused->iResult);
    EXPECT_TRUE(Bytes(refused->iText).empty());
    EXPECT_EQ(0, refused->iAttachments.Count());
}

TEST_F(WorkerCryptoTest, UnsignedWithoutRecipientCarriesTheTextAsItsBody)
{
    const auto sealed = Encrypt(false, {});
    ASSERT_TRUE(sealed);
    ASSERT_EQ(0u, sealed->iResult);
    const TBytes envelope = Bytes(sealed->iBytes);
    // An assertion, because the next lines read index 1 and start copying at index 2.
    ASSERT_GE(envelope.size(), 2u);
    EXPECT_EQ(0, envelope[1]); // no recipient added
    // Both flags start with the opposite of what is expected, so the checks show that the decoder
    // really set them.
    TBool valid = false;
    TBool isSigned = true;
    ROwnedArray<CAttachmentBase> records;
    // Cuts off the 'E' and the recipient byte that the fake token put in front.
    const TBytes content(envelope.begin() + 2, envelope.end());
    const std::unique_ptr<HBufC8> body(DecodeOffMsgContentL(valid, View(content), isSigned, records));
    EXPECT_TRUE(valid);
    EXPECT_FALSE(isSigned);
    EXPECT_EQ(KText, BytesOf(body->Ptr(), body->Length()));

    const auto opened = Decrypt(envelope);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->iSigned);
    EXPECT_EQ(KText, Bytes(opened->iText));
    EXPECT_TRUE(Bytes(opened->iSignature).empty());
}

// Breaks one step of sealing at a time. Without a holder, token or session the worker stays
// silent; later failures are answered with a code and no bytes.
TEST_F(WorkerCryptoTest, EncryptionFailures)
{
    struct TCase
    {
        const char* iName;
        bool iSign;
        TBytes iCertificate;
        std::function<void()> iArrange;
        // False means that no reply may come at all; iResult is then not looked at.
        bool iAnswered;
        TInt iResult;
    };
    const TBytes good = CertificateFor(KMe);
    const TBytes none;
    const TBytes broken = {0x31, 0x00, 0x00};
    // Codes from certificate, token and builder pass through unchanged, such as -9010 or -9007. An
    // object that cannot be made, a creator that refuses (its -3 is lost) and an envelope that
    // comes back null all give -2.
    const TCase cases[] = {
        {"no holder", false, good, [&] { iSite.iHasHolder = false; }, false, 0},
        {"no token", true, none, [&] { iSite.iToken = nullptr; }, false, 0},
        {"no session", true, good, [&] { iSite.iHost.iById.erase(101); }, false, 0},
        {"no certificate object", false, good, [&] { iSite.iHost.iById.erase(22); }, true, -2},
        {"certificate does not parse", false, broken, [] {}, true, -9010},
        {"no signature creator", true, none,
         [&] { iSite.iHost.iByName.erase(std::string("ESignCreator", 13)); }, true, -2},
        {"signature creator refuses", true, good, [&] { iSign.iInitResult = -3; }, true, -2},
        {"token refuses", false, good, [&] { iRefusals.iCreateBuilder = -9007; }, true, -9007},
        {"recipient refused", true, good, [&] { iRefusals.iAddRecipient = -8007; }, true, -8007},
        {"builder fails", false, none, [&] { iRefusals.iFinish = -5; }, true, -5},
        {"builder gives nothing", false, good, [&] { iRefusals.iFinishGivesNothing = true; }, true, -2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        // An arrangement would otherwise carry over into the next case, so each one gets a fresh
        // fixture. Tearing down first keeps the calls paired with those the test framework makes
        // around the test.
        TearDown();
        SetUp();
        c.iArrange();
        iFront->EncryptOffMsgL(7, c.iSign, View(c.iCertificate), View(KText), {});
        // Used instead of OnlyReply(), since some cases must end with no reply.
        std::vector<CManagerStandIn::TReply> replies = Fence();
        if (!c.iAnswered) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(1u, replies.size());
        // A reply of another type makes the cast throw, which fails the test.
        auto& reply = dynamic_cast<CEncryptOffMsgCnf&>(*replies[0].iPayload);
        // Negative codes arrive unsigned: -2 is 4294967294.
        EXPECT_EQ(TUint32(c.iResult), reply.iResult);
        EXPECT_TRUE(Bytes(reply.iBytes).empty());
    }
}

// The same plan as EncryptionFailures for the way back: stop the opening at each step in turn, and
// see that no text or attachment slips out.
TEST_F(WorkerCryptoTest, DecryptionFailures)
{
    const TBytes notContent = Sealed(KMe, {0x04, 0x01});
    // Signed flag 1 with a body that is no signature.
    const std::unique_ptr<HBufC8> badSigned(
        EncodeOffMsgContentL(1, View({'n', 'o', 'p', 'e'}), RPointerArray<CAttachmentBase>()));
    // Envelope and content are well formed here, and the signed flag is set; only the body fails,
    // because it starts with 'n' where DecodeL() wants 'S'.
    const TBytes signedButBroken = Sealed(KMe, BytesOf(badSigned->Ptr(), badSigned->Length()));
    struct TCase
    {
        const char* iName;
        TBytes iEnvelope;
        std::function<void()> iArrange;
        bool iAnswered;
        TInt iResult;
        bool iSigned;
    };
    // The last column is the signed flag in the reply. Only the last case gets far enough to read
    // it from the content; the cases before it stop earlier and report false.
    const TCase cases[] = {
        {"no holder", notContent, [&] { iSite.iHasHolder = false; }, false, 0, false},
        {"no token", notContent, [&] { iSite.iToken = nullptr; }, false, 0, false},
        {"token refuses", notContent, [&] { iRefusals.iOpen = -8001; }, true, -8001, false},
        {"content does not decode", Sealed(KMe, {0x30, 0x05, 0x02}), [] {}, true, -2, false},
        {"signature does not decode", signedButBroken, [] {}, true, -2, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        TearDown();
        SetUp();
        c.iArrange();
        iFront->DecryptOffMsgL(3, true, View(c.iEnvelope));
        std::vector<CManagerStandIn::TReply> replies = Fence();
        if (!c.iAnswered) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(1u, replies.size());
        auto& reply = dynamic_cast<CDecryptOffMsgCnf&>(*replies[0].iPayload);
        EXPECT_EQ(TUint32(c.iResult), reply.iResult);
        EXPECT_EQ(c.iSigned, reply.iSigned);
        // Holds for the last case as well, where the content had already been decoded.
        EXPECT_TRUE(Bytes(reply.iText).empty());
        EXPECT_EQ(0, reply.iAttachments.Count());
    }
}

// Three outcomes: a stored signer is reported at once, a blob that does not decode is answered
// with "not found", and an unknown signer or a missing storage brings no immediate reply.
TEST_F(WorkerCryptoTest, SignerLookUpAnswersAtOnceOrLeavesItToTheStorage)
{
    const TBytes known = SignedBlob(KText, KSigner);
    const TBytes unknown = SignedBlob(KText, 'Z');

    iFront->VerifyOffMsgSignatureL(21, STimeData(), View(known), FourCC("PT43"));
    auto found = OnlyReply<CVerifyOffMsgSignatureCnf>(EVerifyOffMsgSignatureCnf);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->iFound);

    // One byte is below the four that DecodeL() needs, so no signer can be read and both parts of
    // its id stay unknown.
    iFront->VerifyOffMsgSignatureL(22, STimeData(), View({'x'}), FourCC("PT43"));
    auto undecodable = OnlyReply<CVerifyOffMsgSignatureCnf>(EVerifyOffMsgSignatureCnf);
    ASSERT_TRUE(undecodable);
    EXPECT_FALSE(undecodable->iFound);
    EXPECT_TRUE(Bytes(undecodable->iPart1).empty());

    // Not stored: the storage answers later, aimed at this very request.
    iFront->VerifyOffMsgSignatureL(23, STimeData(), View(unknown), FourCC("PT43"));
    // Comes before the context is read, so that the worker is done with the request by then.
    ExpectNoReply();
    // Sequence and requester are what a late answer needs to find its way back to this request.
    EXPECT_EQ(23u, iSite.iContextSequence);
    EXPECT_EQ(FourCC("PT43"), iSite.iContextRequester);
    EXPECT_EQ(iManager.get(), iSite.iContextReplyTo);
    EXPECT_EQ(iFront->Worker(), iSite.iContextWorker);

    // Even a known signer brings no answer now. This stands last because the storage stays away
    // for the rest of the test.
    iSite.iStorage = nullptr;
    iFront->VerifyOffMsgSignatureL(24, STimeData(), View(known), FourCC("PT43"));
    ExpectNoReply();
}

TEST_F(WorkerCryptoTest, SignatureCheckFailures)
{
    // Too short to decode, which is status 6, as opposed to 4 for a signature that decodes but
    // does not hold.
    const auto undecodable = Check({'S'});
    ASSERT_TRUE(undecodable);
    EXPECT_EQ(CCheckOffMsgSignatureCnf::EWithStatus, undecodable->iForm);
    EXPECT_EQ(6u, undecodable->iSignStatus);

    // The signature itself is fine; with no certificate at hand the worker waits for the storage
    // instead of giving a status.
    iFront->CheckOffMsgSignatureL(9, View(SignedBlob(KText, 'Z')), FourCC("PT43"));
    ExpectNoReply();
    iSite.iStorage = nullptr;
    iFront->CheckOffMsgSignatureL(9, View(SignedBlob(KText, KSigner)), FourCC("PT43"));
    ExpectNoReply();
}

TEST_F(WorkerCryptoTest, CertificateCheckByVerdictAndMode)
{
    struct TCase
    {
        TInt iVerdict;
        TUint32 iMode;
        TUint32 iStatus;
    };
    // Verdict, mode, expected status. Verdict 0 gives 3 in modes 0 and 1, but 0 in mode 2.
    // Verdicts 3 and 5 share status 6, 6 and 8 share status 4, and the unknown ones, 9 and -1,
    // give 0.
    const TCase cases[] = {{0, 0, 3}, {0, 1, 3}, {1, 0, 2}, {2, 1, 5}, {3, 0, 6}, {5, 1, 6},
                           {6, 0, 4}, {8, 1, 4}, {9, 0, 0}, {-1, 1, 0}, {0, 2, 0}};
    const TBytes blob = SignedBlob(KText, KSigner);
    // A fixed time, so the comparison after the loop can show that the storage was asked about the
    // time in the request and not about the current one.
    const STimeData sent(2030, 1, 2, 3, 4, 5, 0);
    for (const TCase& c : cases) {
        // The storage reads this anew for each request, and each reply is awaited before the next
        // change, so no new fixture is needed.
        iStorage->iVerdict = c.iVerdict;
        iFront->VerifyCertificateL(31, View(blob), sent, c.iMode, FourCC("PT43"));
        const auto reply = OnlyReply<CVerifyCertificateCnf>(EVerifyCertificateCnf);
        ASSERT_TRUE(reply);
        EXPECT_EQ(c.iStatus, reply->iSignStatus) << c.iVerdict << " mode " << c.iMode;
    }
    // Each check overwrites the recorded time, so this looks at the last one.
    EXPECT_EQ(0, iStorage->iVerifiedAt.Compare(sent));

    struct TFailure
    {
        const char* iName;
        TBytes iBlob;
        std::function<void()> iArrange;
    };
    // The verdict is still 0 from the last case above, which in mode 1 would give status 3. So a 6
    // can only come from the failure itself. The storage error stays set for the case after it,
    // which has no certificate to check.
    const TFailure failures[] = {
        {"undecodable", {'S', 1}, [] {}},
        {"storage error", blob, [&] { iStorage->iVerifyError = -7; }},
        // No certificate to check: status 6, never a check of nothing.
        {"signer not stored", SignedBlob(KText, 'Z'), [] {}},
    };
    for (const TFailure& f : failures) {
        SCOPED_TRACE(f.iName);
        f.iArrange();
        iFront->VerifyCertificateL(32, View(f.iBlob), sent, 1, FourCC("PT43"));
        const auto reply = OnlyReply<CVerifyCertificateCnf>(EVerifyCertificateCnf);
        ASSERT_TRUE(reply);
        EXPECT_EQ(6u, reply->iSignStatus);
    }
    iSite.iStorage = nullptr;
    // A missing storage means silence here, not status 6.
    iFront->VerifyCertificateL(33, View(blob), sent, 1, FourCC("PT43"));
    ExpectNoReply();
}

TEST_F(WorkerCryptoTest, CertificateLookUp)
{
    // The fake storage ignores the first part, so the single byte of the second part decides which
    // certificate is found.
    iFront->GetCertificateL(41, FourCC("PT45"), View({'C', 'A'}), View({KSigner}));
    const auto found = OnlyReply<CGetCertificateCnf>(EGetCertificateCnf);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->iFound);
    EXPECT_EQ(CertificateFor(KSigner), Bytes(found->iCertificate));

    // Not stored, so the answer is left to the storage; the two checks below show that sequence
    // and requester of this request were passed on.
    iFront->GetCertificateL(42, FourCC("PT45"), View({'C', 'A'}), View({'Z'}));
    ExpectNoReply();
    EXPECT_EQ(42u, iSite.iContextSequence);
    EXPECT_EQ(FourCC("PT45"), iSite.iContextRequester);

    iSite.iStorage = nullptr;
    // The certificate was found a moment ago; without the storage the same question stays
    // unanswered.
    iFront->GetCertificateL(43, FourCC("PT45"), View({'C', 'A'}), View({KSigner}));
    ExpectNoReply();
}

// Unlike sealing and opening, this request is answered in all the cases below; an empty key
// envelope stands for failure.
TEST_F(WorkerCryptoTest, AttachmentKeyEnvelopes)
{
    // Lives on the stack until the test ends, so the worker must not release it.
    CFakeAttachmentCipher cipher(iRefusals);
    iFront->CreateAttachmentEnvelopeL(&cipher, View(CertificateFor('C')), 51);
    auto made = OnlyReply<CCreateAttachmentEnvelopeCnf>(ECreateAttachmentEnvelopeCnf);
    ASSERT_TRUE(made);
    EXPECT_EQ((TBytes{'K', 'C'}), Bytes(made->iKeyEnvelope));

    // The length of two is right, but the first byte is not 0x30, so the parser refuses it.
    iFront->CreateAttachmentEnvelopeL(&cipher, View({0x04, 0x00}), 52);
    auto unparsed = OnlyReply<CCreateAttachmentEnvelopeCnf>(ECreateAttachmentEnvelopeCnf);
    ASSERT_TRUE(unparsed);
    // Ties the empty answer to this request, as the reply says nothing else about its origin.
    EXPECT_EQ(52u, unparsed->iSequence);
    EXPECT_TRUE(Bytes(unparsed->iKeyEnvelope).empty());

    iRefusals.iKeyEnvelope = -4;
    iFront->CreateAttachmentEnvelopeL(&cipher, View(CertificateFor('C')), 53);
    auto refused = OnlyReply<CCreateAttachmentEnvelopeCnf>(ECreateAttachmentEnvelopeCnf);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(Bytes(refused->iKeyEnvelope).empty());

    // Without a token or a holder the upload hears of the failure rather
    // than waiting for an answer that never comes.
    const std::function<void()> arrangements[] = {[&] { iSite.iToken = nullptr; },
                                                  [&] { iSite.iHasHolder = false; }};
    TUint32 sequence = 54;
    for (const auto& arrange : arrangements) {
        // The changes add up: the token is still gone when the holder is taken away.
        arrange();
        iFront->CreateAttachmentEnvelopeL(&cipher, View(CertificateFor('C')), sequence);
        auto none = OnlyReply<CCreateAttachmentEnvelopeCnf>(ECreateAttachmentEnvelopeCnf);
        ASSERT_TRUE(none);
        // Compares with 54 in the first round and moves on to 55 for the second; the macro
        // evaluates its argument once.
        EXPECT_EQ(sequence++, none->iSequence);
        EXPECT_TRUE(Bytes(none->iKeyEnvelope).empty());
    }
}

// A stream that cannot be had is still answered, with a null stream in the reply, so the receiver
// is not left waiting.
TEST_F(WorkerCryptoTest, CipherStreamsPassToTheReceiver)
{
    struct TCase
    {
        const char* iName;
        std::function<void()> iArrange;
        bool iStream;
    };
    // The cases share one fixture and nothing is undone between them, so the one that succeeds has
    // to stand first.
    const TCase cases[] = {
        {"token gives one", [] {}, true},
        {"token gives none", [&] { iRefusals.iNoStream = true; }, false},
        {"no token yet", [&] { iSite.iToken = nullptr; }, false},
        {"no holder", [&] { iSite.iHasHolder = false; }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        c.iArrange();
        iFront->GetBlockCipherStreamL(View({'K', KMe}), 61);
        const auto reply = OnlyReply<CGetBlockCipherStreamCnf>(EGetBlockCipherStreamCnf);
        ASSERT_TRUE(reply);
        // The request has no sequence number; the attachment id is what links the reply to it.
        EXPECT_EQ(61u, reply->iAttachmentId);
        EXPECT_EQ(c.iStream, reply->iStream != nullptr);
    }
}

} // namespace
