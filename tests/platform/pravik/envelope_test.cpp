// Message envelopes and signatures: sealed for recipients and opened by
// them only; signatures made with a key outside the creator, checked
// against their signer.
#include <openssl/evp.h>

#include "allocfail.h"
#include "cryptoapi/esigncreator.h"
#include "cryptoapi/esignature.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/timedata.h"
#include "offmsgfixture.h"

namespace {

const std::string KMessage = "Meet at the north gate at nine.";
constexpr TUint8 KSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

std::string Text(const std::vector<TUint8>& aBytes)
{
    return std::string(aBytes.begin(), aBytes.end());
}

// Three identities under one authority, so a refusal among them comes from the key or the
// certificate and not from a foreign issuer. The helpers take a message through sealing and
// opening, or through signing and checking.
class EnvelopeTest : public OffMsgTest
{
protected:
    void SetUp() override
    {
        OffMsgTest::SetUp();
        iAlice = testpki::NewIdentity(iAuthority, "alice@ptt.example");
        iBob = testpki::NewIdentity(iAuthority, "bob@ptt.example");
        iCarol = testpki::NewIdentity(iAuthority, "carol@ptt.example");
    }

    // Seals KMessage with aToken for all of aRecipients. An empty list is allowed and seals it for
    // aToken itself.
    std::vector<TUint8> Seal(MOffMsgToken& aToken, const std::vector<const testpki::TIdentity*>&
                                                       aRecipients)
    {
        MEnvelopeBuilder* builder = nullptr;
        EXPECT_EQ(aToken.CreateEnvelopeBuilderL(Bytes(KMessage), TInt(KMessage.size()), &builder),
                  0);
        // Owns the builder from here on. It is deleted at the end of the function, after the
        // envelope has been copied.
        std::unique_ptr<MEnvelopeBuilder> held(builder);
        for (const auto* recipient : aRecipients)
            EXPECT_EQ(builder->AddRecipientL(*HostCertificate(*recipient)), 0);
        TInt error = -1;
        TOwned<CKVString> envelope(builder->FinishL(&error));
        // Called before the envelope is copied out, so the result of FinishL must not depend on
        // what the builder still holds.
        builder->Cleanup();
        EXPECT_EQ(error, 0);
        return Vector(envelope.get());
    }

    // Gives the error as its result and replaces aText in either case, so a failed opening also
    // clears the text of an earlier one.
    TInt Open(MOffMsgToken& aToken, const std::vector<TUint8>& aEnvelope, std::string& aText)
    {
        TInt error = -1;
        TOwned<CKVString> content(
            aToken.OpenEnvelopeL(aEnvelope.data(), TInt(aEnvelope.size()), &error));
        aText = Text(Vector(content.get()));
        // Ties the two outcomes together: content is returned exactly when the error is 0.
        EXPECT_EQ(error == 0, content != nullptr);
        return error;
    }

    // A signature over KMessage by aSigner, made as the crypto worker makes
    // it: the creator's attributes signed with the session's key.
    std::vector<TUint8> Sign(const testpki::TIdentity& aSigner)
    {
        // The length counts the closing zero: "ESignCreator" has 12 characters and is passed as
        // 13. The cast gives null for an object of another type, which the next check reports.
        auto creator = TOwned<MESignCreator>(dynamic_cast<MESignCreator*>(
            iHost->CreateObjectByNameL("ESignCreator", 13, ECryptoTypeESignCreator)));
        EXPECT_NE(creator, nullptr);
        TOwned<CBufData> digest(CBufData::NewFromDataL(KSha256, sizeof KSha256));
        TOwned<CBufData> content(CBufData::NewFromDataL(Bytes(KMessage), TInt(KMessage.size())));
        const auto der = aSigner.Der();
        TOwned<CBufData> cert(CBufData::NewFromDataL(der.data(), TInt(der.size())));
        // A fixed time, so the signed attributes do not depend on when the test runs.
        const STimeData now(2026, 12, 27, 10, 30, 0, 0);
        // The creator works in a set order: InitL, then ToBeSignedL for the bytes to sign, then
        // SetSignatureValueL with the outside signature, and EncodeL last.
        EXPECT_EQ(creator->InitL(*digest, *content, *cert, now), 0);
        TOwned<CKVString> toBeSigned(creator->ToBeSignedL(0, 0));
        EXPECT_NE(toBeSigned, nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t length = 0;
        // The hash has to match the digest named to InitL, or the finished message would not
        // verify.
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, aSigner.iKey.get());
        // Without an output buffer the call only gives the largest possible size. The second call
        // sets length to the real one.
        EVP_DigestSign(ctx, nullptr, &length, toBeSigned->Ptr(), std::size_t(toBeSigned->Length()));
        std::vector<TUint8> signature(length);
        EVP_DigestSign(ctx, signature.data(), &length, toBeSigned->Ptr(),
                       std::size_t(toBeSigned->Length()));
        EVP_MD_CTX_free(ctx);
        // Takes length and not signature.size(), because some key types give signatures shorter
        // than the announced maximum.
        TOwned<CBufData> value(CBufData::NewFromDataL(signature.data(), TInt(length)));
        EXPECT_EQ(creator->SetSignatureValueL(*value, 0), 0);
        TInt error = -1;
        TOwned<CKVString> encoded(creator->EncodeL(&error));
        EXPECT_EQ(error, 0);
        return Vector(encoded.get());
    }

    TOwned<MESignature> Signature()
    {
        // Here too the length counts the closing zero: 15 characters, passed as 16.
        return TOwned<MESignature>(dynamic_cast<MESignature*>(
            iHost->CreateObjectByNameL("Asn1 ESignature", 16, ECryptoTypeESignature)));
    }

    // 0 when the bytes decode and verify under aSigner's certificate.
    TInt Check(const std::vector<TUint8>& aEncoded, const testpki::TIdentity& aSigner)
    {
        auto signature = Signature();
        TOwned<CBufData> buffer(CBufData::NewFromDataL(aEncoded.data(), TInt(aEncoded.size())));
        // A decoding error is returned as it is, so callers can tell a broken structure from a
        // signature that does not match.
        if (TInt error = signature->DecodeL(*buffer); error != 0)
            return error;
        return signature->VerifyL(*HostCertificate(aSigner));
    }

    testpki::TIdentity iAlice;
    testpki::TIdentity iBob;
    testpki::TIdentity iCarol;
};

TEST_F(EnvelopeTest, SealedForTwoOpensForEachAndForNoThird)
{
    auto alice = OpenToken(iAlice, "alice@ptt.example");
    auto bob = OpenToken(iBob, "bob@ptt.example");
    auto carol = OpenToken(iCarol, "carol@ptt.example");
    // Alice seals but is not on the list, so below she is the third who must be refused.
    const auto envelope = Seal(*alice, {&iBob, &iCarol});
    std::string text;
    EXPECT_EQ(Open(*bob, envelope, text), 0);
    EXPECT_EQ(text, KMessage);
    EXPECT_EQ(Open(*carol, envelope, text), 0);
    EXPECT_EQ(text, KMessage);
    EXPECT_EQ(Open(*alice, envelope, text), KErrSecurityNotRecipient);
    // text still held the message from Carol's opening, so this also shows that the refusal
    // cleared it.
    EXPECT_TRUE(text.empty());
}

TEST_F(EnvelopeTest, WithoutRecipientsItIsSealedForTheOwnToken)
{
    auto alice = OpenToken(iAlice, "alice@ptt.example");
    auto bob = OpenToken(iBob, "bob@ptt.example");
    // Naming nobody makes the sender the recipient, the one case here in which the sealing token
    // can open its own envelope.
    const auto envelope = Seal(*alice, {});
    std::string text;
    EXPECT_EQ(Open(*alice, envelope, text), 0);
    EXPECT_EQ(text, KMessage);
    EXPECT_EQ(Open(*bob, envelope, text), KErrSecurityNotRecipient);
}

TEST_F(EnvelopeTest, DamagedEnvelopesAreRefused)
{
    auto alice = OpenToken(iAlice, "alice@ptt.example");
    auto bob = OpenToken(iBob, "bob@ptt.example");
    const auto envelope = Seal(*alice, {&iBob});
    struct TCase
    {
        const char* iWhat;
        std::vector<TUint8> iBytes;
    };
    // Copies the envelope and flips one bit, counted from the end: 1 is the last byte, so in an
    // envelope of 500 bytes flipped(40) changes the one at index 460. A distance of 0 would point
    // past the end.
    auto flipped = [&](std::size_t aFromEnd) {
        auto bytes = envelope;
        bytes[bytes.size() - aFromEnd] ^= 0x01;
        return bytes;
    };
    // Besides lost and changed bytes there is a whole envelope with one byte too many, which must
    // be refused as well.
    const TCase cases[] = {
        {"empty", {}},
        {"cut short", {envelope.begin(), envelope.begin() + long(envelope.size() / 2)}},
        {"one byte less", {envelope.begin(), envelope.end() - 1}},
        {"trailing byte", [&] { auto b = envelope; b.push_back(0); return b; }()},
        {"tag changed", flipped(3)},
        {"ciphertext changed", flipped(40)},
    };
    for (const TCase& c : cases) {
        std::string text;
        // Bob is a proper recipient, so a refusal here comes from the damage alone.
        const TInt error = Open(*bob, c.iBytes, text);
        // Which error appears depends on where the damage lands: in the structure, the proof or
        // the recipient part. What is fixed is that no text comes out, not even a part of it.
        EXPECT_TRUE(error == KErrSecurityMalformed || error == KErrSecurityBadProof ||
                    error == KErrSecurityNotRecipient)
            << c.iWhat << ": " << error;
        EXPECT_TRUE(text.empty()) << c.iWhat;
    }
}

TEST_F(EnvelopeTest, ALockedTokenOpensNothing)
{
    auto alice = OpenToken(iAlice, "alice@ptt.example");
    const auto envelope = Seal(*alice, {&iBob});
    TKeyCallBack callBack;
    auto bob = NewToken("bob@ptt.example", callBack);
    // Imported but never unlocked. Bob is a recipient, so the error must be the token's state and
    // not a missing recipient entry.
    EXPECT_EQ(bob->ImportL(WriteTokenFile(iBob, "pw").c_str()), 0);
    std::string text;
    EXPECT_EQ(Open(*bob, envelope, text), KErrSecurityState);
}

TEST_F(EnvelopeTest, SignedMessageVerifiesAndNamesItsSigner)
{
    const auto encoded = Sign(iAlice);
    // Check uses a signature object of its own, so the message is decoded again below to read its
    // parts.
    EXPECT_EQ(Check(encoded, iAlice), 0);
    auto signature = Signature();
    TOwned<CBufData> buffer(CBufData::NewFromDataL(encoded.data(), TInt(encoded.size())));
    ASSERT_EQ(signature->DecodeL(*buffer), 0);
    TOwned<CKVString> content(signature->SignedContentL(0));
    EXPECT_EQ(Text(Vector(content.get())), KMessage);
    TOwned<CKVString> issuer(signature->SignerIdPart1L(0));
    TInt error = -1;
    TOwned<CKVString> serial(signature->SignerIdPart2L(&error));
    EXPECT_EQ(error, 0);
    // The signer is named by issuer and serial, in the same bytes the certificate gives, which is
    // also the pair the certificate storage searches by.
    auto cert = HostCertificate(iAlice);
    TOwned<CKVString> expectedIssuer(cert->IssuerL(&error));
    TOwned<CKVString> expectedSerial(cert->SerialL(&error));
    EXPECT_EQ(Vector(issuer.get()), Vector(expectedIssuer.get()));
    EXPECT_EQ(Vector(serial.get()), Vector(expectedSerial.get()));
    // openssl reads the same structure and checks the signature.
    const std::string path = iDirectory + "/signed.der";
    WriteFile(path, encoded);
    // The -noverify option skips only the check of the signer's certificate chain; the signature
    // is still checked. With -binary the content is taken as it is, without line-end conversion.
    EXPECT_EQ(RunQuietly("openssl cms -verify -binary -inform DER -noverify -in " + path), 0);
}

TEST_F(EnvelopeTest, ASignatureFailsOnceAByteChanges)
{
    const auto encoded = Sign(iAlice);
    const std::string text(encoded.begin(), encoded.end());
    const std::size_t content = text.find(KMessage);
    // The message lies unchanged inside the encoding. The test stops if it is not found, because
    // the positions below are counted from it.
    ASSERT_NE(content, std::string::npos);
    // The first and last byte of the content, then two positions counted from the end. KMessage
    // has 31 bytes, so content found at 60 means that bytes 60 and 90 are changed.
    for (std::size_t at : {content, content + KMessage.size() - 1, encoded.size() - 1,
                           encoded.size() - 20}) {
        // A new copy for each position, so just one byte differs each time.
        auto changed = encoded;
        changed[at] ^= 0x04;
        const TInt error = Check(changed, iAlice);
        EXPECT_TRUE(error == KErrSecurityBadProof || error == KErrSecurityMalformed)
            << "byte " << at << ": " << error;
    }
    // The message is intact and decodes, but Bob's certificate holds another key, so only the
    // signature check fails.
    EXPECT_EQ(Check(encoded, iBob), KErrSecurityBadProof);
    // Cut off at the end it no longer decodes, so here just the one error is accepted.
    EXPECT_EQ(Check({encoded.begin(), encoded.end() - 5}, iAlice), KErrSecurityMalformed);
}

TEST_F(EnvelopeTest, AllocationFailuresLeakNothing)
{
    auto alice = OpenToken(iAlice, "alice@ptt.example");
    auto bob = OpenToken(iBob, "bob@ptt.example");
    // Prepared outside the loop, like the tokens and the envelope, so the failures strike only the
    // builder's calls.
    auto bobCert = HostCertificate(iBob);
    const auto envelope = Seal(*alice, {&iBob});
    kvtest::RunWithAllocFailures([&] {
        MEnvelopeBuilder* builder = nullptr;
        alice->CreateEnvelopeBuilderL(Bytes(KMessage), TInt(KMessage.size()), &builder);
        // Owned inside the round, so each round deletes the builder it made.
        std::unique_ptr<MEnvelopeBuilder> held(builder);
        builder->AddRecipientL(*bobCert);
        TInt error = 0;
        TOwned<CKVString> sealed(builder->FinishL(&error));
    });
    kvtest::RunWithAllocFailures([&] {
        TInt error = 0;
        TOwned<CKVString> content(
            bob->OpenEnvelopeL(envelope.data(), TInt(envelope.size()), &error));
    });
    const auto encoded = Sign(iAlice);
    auto signature = Signature();
    TOwned<CBufData> buffer(CBufData::NewFromDataL(encoded.data(), TInt(encoded.size())));
    kvtest::RunWithAllocFailures([&] {
        // One signature object is decoded again in each round, so DecodeL has to replace whatever
        // an earlier, perhaps interrupted, round left in it.
        ASSERT_EQ(signature->DecodeL(*buffer), 0);
        TOwned<CKVString> content(signature->SignedContentL(0));
        TOwned<CKVString> issuer(signature->SignerIdPart1L(0));
        TInt error = 0;
        TOwned<CKVString> serial(signature->SignerIdPart2L(&error));
    });
    auto creator = TOwned<MESignCreator>(dynamic_cast<MESignCreator*>(
        iHost->CreateObjectByNameL("ESignCreator", 13, ECryptoTypeESignCreator)));
    TOwned<CBufData> digest(CBufData::NewFromDataL(KSha256, sizeof KSha256));
    TOwned<CBufData> content(CBufData::NewFromDataL(Bytes(KMessage), TInt(KMessage.size())));
    const auto der = iAlice.Der();
    TOwned<CBufData> cert(CBufData::NewFromDataL(der.data(), TInt(der.size())));
    // Any 16 bytes will do, since the creator only stores the value and does not verify it.
    TOwned<CBufData> value(CBufData::NewFromDataL(Bytes("not checked here"), 16));
    kvtest::RunWithAllocFailures([&] {
        // The creator is shared by the rounds as well, so InitL must be able to start over after a
        // round that broke off.
        ASSERT_EQ(creator->InitL(*digest, *content, *cert, STimeData(2026, 1, 2, 3, 4, 5, 0)), 0);
        TOwned<CKVString> toBeSigned(creator->ToBeSignedL(0, 0));
        ASSERT_EQ(creator->SetSignatureValueL(*value, 0), 0);
        TInt error = 0;
        TOwned<CKVString> encoded(creator->EncodeL(&error));
    });
}

} // namespace
