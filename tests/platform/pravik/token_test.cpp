// The offline-message token: token files in and out (read back by openssl),
// its secrets and their changes, and attachment streams under its keys.
#include <filesystem>

#include "allocfail.h"
#include "cryptoapi/attachmentfileutility.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/attachmentfilewriter.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"
#include "offmsgfixture.h"

namespace {

// The bar would be a pipe to the shell, so the openssl command that uses this secret puts it in
// single quotes.
const std::string KSecret = "login-pw|partial";

// Collects what a stream writes.
class TSink final : public IOutputStream
{
public:
    // Returns 0 for success. The bytes are appended, so pieces of one stream add up in iBytes in
    // the order they were written.
    TInt WriteL(const TUint8* aData, TInt aLength) override
    {
        iBytes.insert(iBytes.end(), aData, aData + aLength);
        return 0;
    }
    TInt Close() override { return 0; }

    std::vector<TUint8> iBytes;
};

class TokenTest : public OffMsgTest
{
protected:
    // The base's SetUp runs before iAuthority and iDirectory are used. The download directory
    // exists before its path goes into PTT_DOWNLOAD_DIR, and the attachment tests put their
    // partial files there.
    void SetUp() override
    {
        OffMsgTest::SetUp();
        iAlice = testpki::NewIdentity(iAuthority, "alice@ptt.example");
        iDownloads = iDirectory + "/downloads";
        std::filesystem::create_directory(iDownloads);
        ::setenv("PTT_DOWNLOAD_DIR", iDownloads.c_str(), 1);
    }

    // A fresh token object of alice over what is stored, reloaded.
    TOwned<MOffMsgToken> Reloaded(TKeyCallBack& aCallBack)
    {
        // LoadL answers 0 whether or not a token is stored. The difference shows in
        // aCallBack.iCalls, which is 1 after a stored token and 0 after a deleted one.
        auto token = NewToken("alice@ptt.example", aCallBack);
        EXPECT_EQ(token->LoadL(""), 0);
        return token;
    }

    // Uses the key that the callback received, so a LoadL or ImportL that reached aCallBack must
    // come first. A null key is answered with KErrCryptoNotInitialised even when the secret is
    // right.
    TInt Unlock(MOffMsgToken& aToken, TKeyCallBack& aCallBack, const std::string& aSecret)
    {
        return aToken.UnlockL(aCallBack.iKey, Bytes(aSecret), TInt(aSecret.size()));
    }

    // Returns the complete cipher stream and puts its key, wrapped for alice, in aKeyEnvelope.
    // Decrypt needs both.
    std::vector<TUint8> Encrypt(MOffMsgToken& aToken, const std::vector<TUint8>& aPlain,
                                TOwned<CKVString>& aKeyEnvelope)
    {
        // One call hands out two objects, the stream as its result and the key through the
        // pointer. Each gets its own owner at once, so a later failure cannot lose either.
        MKeyObject* key = nullptr;
        TOwned<MCipherStream> stream(aToken.NewEncryptStreamL(&key, 0));
        TOwned<MKeyObject> heldKey(key);
        TSink sink;
        stream->SetOutput(&sink);
        // Pieces of changing size, as the upload's blocks come.
        std::size_t done = 0;
        // The pieces are 1, 10, 37, 118, 361 bytes and so on, and the last is clipped to what is
        // left. Sizes that fit no block boundary show whether the stream carries its state from
        // one write to the next.
        for (std::size_t piece = 1; done < aPlain.size(); piece = piece * 3 + 7) {
            const std::size_t n = std::min(piece, aPlain.size() - done);
            EXPECT_EQ(stream->WriteL(aPlain.data() + done, TInt(n)), 0);
            done += n;
        }
        EXPECT_EQ(stream->Close(), 0);
        // Starts at -1, so the 0 expected below proves that WrapKeyL set it.
        TInt error = -1;
        aKeyEnvelope.reset(key->WrapKeyL(*HostCertificate(iAlice), &error));
        EXPECT_EQ(error, 0);
        return sink.iBytes;
    }

    // Deciphers into a download's partial file as the downloader does; the
    // stream's and the writer's Close answers.
    std::pair<TInt, TInt> Decrypt(MOffMsgToken& aToken, const CKVString& aKeyEnvelope,
                                  const std::vector<TUint8>& aCipher, const std::string& aPath)
    {
        TOwned<MCipherStream> stream(
            aToken.NewDecryptStreamL(aKeyEnvelope.Ptr(), aKeyEnvelope.Length(), 0));
        EXPECT_NE(stream, nullptr);
        auto writer = Create<MAttachmentFileWriter>(110, ECryptoTypeAttachmentFileWriter);
        writer->OpenL(aPath.c_str());
        stream->SetOutput(writer.get());
        // Blocks of 64 KiB, the last one shorter; an empty cipher writes nothing at all. The
        // answers of WriteL are not looked at, because the tests judge a stream by its Close.
        for (std::size_t done = 0; done < aCipher.size(); done += 65536)
            stream->WriteL(aCipher.data() + done,
                           TInt(std::min<std::size_t>(65536, aCipher.size() - done)));
        // The stream closes before the writer it feeds. For a damaged stream the writer's Close
        // must then fail too and leave no file, which the tests check through the second half of
        // the pair.
        const TInt streamClose = stream->Close();
        return {streamClose, writer->Close()};
    }

    testpki::TIdentity iAlice;
    std::string iDownloads;
};

TEST_F(TokenTest, ExportedTokenImportsBackAndOpensslReadsIt)
{
    auto token = OpenToken(iAlice, "alice@ptt.example", KSecret);
    const std::string exported = iDirectory + "/exported.p12";
    EXPECT_EQ(token->ExportL(exported.c_str()), 0);
    // openssl exits with 0 only if it can open the file with this password. The run with a wrong
    // password below shows that the password is really checked.
    EXPECT_EQ(RunQuietly("openssl pkcs12 -noout -in " + exported + " -passin pass:'" + KSecret +
                         "'"),
              0);
    EXPECT_NE(RunQuietly("openssl pkcs12 -noout -in " + exported + " -passin pass:wrong"), 0);

    TKeyCallBack callBack;
    auto imported = NewToken("alice@ptt.example", callBack);
    // Alice's stored token goes first, so the import alone can supply the one unlocked below.
    EXPECT_EQ(imported->DeleteTokenL(), 0);
    EXPECT_EQ(imported->ImportL(exported.c_str()), 0);
    // An import reports its key through the callback but leaves the token locked. HasToken turns
    // true only after the right secret, and a wrong one in between does not spoil the next try.
    EXPECT_EQ(callBack.iCalls, 1);
    EXPECT_EQ(callBack.iStatus, 0);
    EXPECT_FALSE(imported->HasToken());
    EXPECT_EQ(Unlock(*imported, callBack, "wrong"), KErrSecurityWrongSecret);
    EXPECT_FALSE(imported->HasToken());
    EXPECT_EQ(Unlock(*imported, callBack, KSecret), 0);
    EXPECT_TRUE(imported->HasToken());
    // The token is open and the secret is right, so the missing key is the only reason for this
    // refusal.
    EXPECT_EQ(imported->UnlockL(nullptr, Bytes(KSecret), TInt(KSecret.size())),
              KErrCryptoNotInitialised);
}

TEST_F(TokenTest, PasswordChangeReprotectsTheStoredToken)
{
    auto token = OpenToken(iAlice, "alice@ptt.example", KSecret);
    TKeyCallBack callBack;
    auto reloaded = Reloaded(callBack);
    ASSERT_EQ(callBack.iCalls, 1);
    const std::string next = "new-login-pw|partial";
    // A change with a wrong old secret must leave the token as it was; the same change with
    // KSecret succeeds right after it.
    EXPECT_EQ(reloaded->ChangePasswordL(callBack.iKey, Bytes("bad"), 3, Bytes(next),
                                        TInt(next.size())),
              KErrSecurityWrongSecret);
    EXPECT_EQ(reloaded->ChangePasswordL(callBack.iKey, Bytes(KSecret), TInt(KSecret.size()),
                                        Bytes(next), TInt(next.size())),
              0);
    // A third object reads the token from storage again. It opens with the new secret and refuses
    // the old one, so the change was stored and not just kept in the object that made it.
    TKeyCallBack again;
    auto third = Reloaded(again);
    EXPECT_EQ(Unlock(*third, again, KSecret), KErrSecurityWrongSecret);
    EXPECT_EQ(Unlock(*third, again, next), 0);

    // Setting without the old secret needs an open token and its preparation.
    const TUint8 sharedKey[] = {0x00, 0x9f, 0x10, 0x00, 'p', 'p'};
    // The token is already open here, so only the missing preparation is refused. After
    // PrepareSetPasswordL the very same call succeeds.
    EXPECT_EQ(third->SetPasswordL(again.iKey, sharedKey, sizeof sharedKey), KErrSecurityState);
    EXPECT_EQ(third->PrepareSetPasswordL(), 0);
    EXPECT_EQ(third->SetPasswordL(again.iKey, sharedKey, sizeof sharedKey), 0);
    TKeyCallBack fourth;
    auto last = Reloaded(fourth);
    EXPECT_EQ(last->UnlockL(fourth.iKey, sharedKey, sizeof sharedKey), 0);
    // A secret with zero bytes is the file's password as hexadecimal text.
    const std::string exported = iDirectory + "/binary.p12";
    // Two lower-case digits stand for each byte: 00, 9f, 10, 00 and twice 'p', which is 70, give
    // 009f10007070.
    EXPECT_EQ(last->ExportL(exported.c_str()), 0);
    EXPECT_EQ(RunQuietly("openssl pkcs12 -noout -in " + exported + " -passin pass:009f10007070"),
              0);
}

TEST_F(TokenTest, DeletedTokenIsNotFoundAgainAndBadFilesAreRefused)
{
    auto token = OpenToken(iAlice, "alice@ptt.example", KSecret);
    EXPECT_EQ(token->DeleteTokenL(), 0);
    EXPECT_FALSE(token->HasToken());
    TKeyCallBack callBack;
    auto reloaded = Reloaded(callBack);
    // With nothing stored LoadL still answers 0, but there is no key to report.
    EXPECT_EQ(callBack.iCalls, 0);
    const std::string junk = iDirectory + "/junk.p12";
    WriteFile(junk, {0x30, 0x03, 0x02, 0x01, 0x03});
    // A file with other content, a missing file and a directory all get the same error. None of
    // them reaches the callback, whose count stays 0 to the end.
    EXPECT_EQ(reloaded->ImportL(junk.c_str()), KErrSecurityMalformed);
    EXPECT_EQ(reloaded->ImportL((iDirectory + "/missing.p12").c_str()), KErrSecurityMalformed);
    EXPECT_EQ(reloaded->ImportL(iDirectory.c_str()), KErrSecurityMalformed);
    EXPECT_EQ(callBack.iCalls, 0);
}

TEST_F(TokenTest, ThreeMegabyteAttachmentComesBackByteForByte)
{
    auto token = OpenToken(iAlice, "alice@ptt.example", KSecret);
    // 3145745 bytes. The odd 17 keep the size off any power-of-two block, so the last block is a
    // partial one.
    std::vector<TUint8> plain(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = TUint8((i * 2654435761u) >> 13);
    TOwned<CKVString> keyEnvelope;
    // The 29 added bytes are 13 of header before the body and 16 of tag after it, the same sizes
    // the damaged cases below cut at. Here that makes 3145774 bytes.
    const auto cipher = Encrypt(*token, plain, keyEnvelope);
    // Within the 128 bytes the upload announces beyond the file's size.
    EXPECT_EQ(cipher.size(), plain.size() + 29);
    const std::string part = iDownloads + "/report.pdf.part";
    EXPECT_EQ(Decrypt(*token, *keyEnvelope, cipher, part), std::make_pair(0, 0));
    EXPECT_EQ(ReadFile(part), plain);
    // The forwarding road: the key from its envelope seals the same stream.
    TInt error = -1;
    TOwned<MKeyObject> key(token->KeyFromDataL(*keyEnvelope, &error));
    EXPECT_EQ(error, 0);
    // The key goes through an envelope, a copy and a second envelope, and must still open the
    // cipher made with the original. Decrypt uses the same partial path for the second time here.
    TOwned<MKeyObject> copy(key->DuplicateL(0));
    TOwned<CKVString> again(copy->KeyEnvelopeL(*HostCertificate(iAlice), &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Decrypt(*token, *again, cipher, part), std::make_pair(0, 0));
}

TEST_F(TokenTest, CutOrAlteredAttachmentIsRefusedAndLeavesNoFile)
{
    auto token = OpenToken(iAlice, "alice@ptt.example", KSecret);
    std::vector<TUint8> plain(200000, 0x5a);
    TOwned<CKVString> keyEnvelope;
    const auto cipher = Encrypt(*token, plain, keyEnvelope);
    struct TCase
    {
        const char* iWhat;
        // Bytes kept from the front of the cipher; the cipher's full size means that nothing is
        // cut.
        std::size_t iKeep;
        std::size_t iFlip; // 0: none
    };
    // The cipher has 200029 bytes: header at 0 to 12, body at 13 to 200012, tag at 200013 to
    // 200028. So 5 falls in the header, 100000 in the body and size - 2, which is 200027, in the
    // tag.
    const TCase cases[] = {
        {"last byte cut", cipher.size() - 1, 0},
        {"tag cut", cipher.size() - 16, 0},
        {"half cut", cipher.size() / 2, 0},
        {"header only", 13, 0},
        {"nothing", 0, 0},
        {"version changed", cipher.size(), 1},
        {"nonce changed", cipher.size(), 5},
        {"body changed", cipher.size(), 100000},
        {"tag changed", cipher.size(), cipher.size() - 2},
    };
    auto utility = Create<MAttachmentFileUtility>(111, ECryptoTypeAttachmentFileUtility);
    for (const TCase& c : cases) {
        std::vector<TUint8> damaged(cipher.begin(), cipher.begin() + long(c.iKeep));
        if (c.iFlip != 0)
            damaged[c.iFlip] ^= 0x80;
        const std::string part = iDownloads + "/file.bin.part";
        const auto [streamClose, writerClose] = Decrypt(*token, *keyEnvelope, damaged, part);
        // Even an empty stream is refused at Close, so a download that brought nothing cannot pass
        // for an empty file.
        EXPECT_EQ(streamClose, KErrSecurityBadProof) << c.iWhat;
        EXPECT_NE(writerClose, 0) << c.iWhat;
        EXPECT_FALSE(std::filesystem::exists(part)) << c.iWhat;
        // The completion's rename then finds nothing to put in place.
        TInt word = 0;
        const std::string target = iDownloads + "/file.bin";
        EXPECT_NE(utility->RenameL(part.c_str(), target.c_str(), 1, &word), 0) << c.iWhat;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.iWhat;
    }
    // A key envelope for someone else gives no stream.
    auto other = testpki::NewIdentity(iAuthority, "bob@ptt.example");
    TInt error = -1;
    MKeyObject* key = nullptr;
    TOwned<MCipherStream> stream(token->NewEncryptStreamL(&key, 0));
    TOwned<MKeyObject> heldKey(key);
    TOwned<CKVString> foreign(key->WrapKeyL(*HostCertificate(other), &error));
    // NewDecryptStreamL only answers null for a foreign envelope. KeyFromDataL also gives the
    // reason through its error.
    EXPECT_EQ(token->NewDecryptStreamL(foreign->Ptr(), foreign->Length(), 0), nullptr);
    EXPECT_EQ(token->KeyFromDataL(*foreign, &error), nullptr);
    EXPECT_EQ(error, KErrSecurityNotRecipient);
}

TEST_F(TokenTest, AllocationFailuresLeakNothing)
{
    // The token, the certificate and the plain text are made outside the runs, so the failures
    // strike only the stream and key work. What a run makes is held by owners inside it and
    // released however the run ends.
    auto token = OpenToken(iAlice, "alice@ptt.example", KSecret);
    auto cert = HostCertificate(iAlice);
    const std::vector<TUint8> plain(5000, 1);
    kvtest::RunWithAllocFailures([&] {
        MKeyObject* key = nullptr;
        TOwned<MCipherStream> stream(token->NewEncryptStreamL(&key, 0));
        TOwned<MKeyObject> heldKey(key);
        TSink sink;
        stream->SetOutput(&sink);
        // An error that comes back as a code is turned into a leave here, so a failed run stops at
        // once instead of wrapping the key of a half-written stream.
        User::LeaveIfError(stream->WriteL(plain.data(), TInt(plain.size())));
        User::LeaveIfError(stream->Close());
        TInt error = 0;
        TOwned<CKVString> envelope(key->WrapKeyL(*cert, &error));
        ASSERT_NE(envelope, nullptr);
        TOwned<MKeyObject> opened(token->KeyFromDataL(*envelope, &error));
        TOwned<MCipherStream> decrypt(
            token->NewDecryptStreamL(envelope->Ptr(), envelope->Length(), 0));
        ASSERT_NE(decrypt, nullptr);
        TSink plainSink;
        decrypt->SetOutput(&plainSink);
        User::LeaveIfError(decrypt->WriteL(sink.iBytes.data(), TInt(sink.iBytes.size())));
    });
    kvtest::RunWithAllocFailures(
        [&] {
            // A new callback and token for each run, so no key from an earlier run can unlock this
            // one.
            TKeyCallBack callBack;
            auto reloaded = NewToken("alice@ptt.example", callBack);
            reloaded->LoadL("");
            ASSERT_EQ(Unlock(*reloaded, callBack, KSecret), 0);
        });
}

} // namespace
