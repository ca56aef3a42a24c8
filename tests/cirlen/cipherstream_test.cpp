/*
 * Drives CSymCipherStream with real AES and GOST ciphers and checks what reaches the output behind
 * it. Bytes passed to WriteL are gathered into blocks, run through a block mode and arrive as
 * writes in a TRecorder; Close settles the padding and then closes the output. NewMode and
 * NewStream build that chain, and an OpenSSL helper supplies reference ciphertext for AES-256 in
 * CBC mode. Tests declare the recorder before the stream, because a stream destroyed without Close
 * still writes to its output and closes it.
 */
#include "cirlen/cipherstream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "allocfail.h"
#include "cirlen/aes.h"
#include "cirlen/gost.h"
#include "ciphertest.h"
#include "kvcommon/leave.h"

using namespace cirlentest;

namespace {

// An output stream that records every write and can be made to fail.
class TRecorder : public IOutputStream
{
public:
    TInt WriteL(const TUint8* aData, TInt aLength) override
    {
        // The count covers stored writes only, and a failed write is not stored, so once the limit
        // is reached later writes fail too. With iFailAfter = 1 the first write succeeds and the
        // second fails.
        if (iFailWrite != 0 && TInt(iWrites.size()) == iFailAfter)
            return iFailWrite;
        iWrites.emplace_back(aData, aData + aLength);
        return KErrNone;
    }
    TInt Close() override
    {
        // Counted before the result is returned, so a close that reports failure still shows up in
        // iCloses.
        ++iCloses;
        return iFailClose;
    }
    // Joins the writes in order, so that tests can compare content regardless of how it was split
    // up.
    TBytes All() const
    {
        TBytes all;
        for (const TBytes& w : iWrites)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    std::vector<TBytes> iWrites;
    int iCloses = 0;
    // Zero turns write failures off; iFailAfter has no effect until this is set.
    TInt iFailWrite = 0;
    TInt iFailAfter = 0;
    TInt iFailClose = 0;
};

const TBytes KKey = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const TBytes KIv = Hex("000102030405060708090a0b0c0d0e0f");

// Without a cipher argument the mode gets a new AES object. The raw pointer returned is meant to
// be handed to a stream's InitL.
CBlockSymCipherMode* NewMode(TInt aMode, CBaseSymCipher* aCipher = nullptr)
{
    CBlockSymCipherMode* mode = CBlockSymCipherMode::NewL(nullptr);
    if (aCipher == nullptr)
        aCipher = CAES::NewL(nullptr);
    // The IV length follows the cipher's block size: AES takes all 16 bytes of KIv, GOST only the
    // first 8.
    const TInt block = aCipher->BlockSizeBytes();
    EXPECT_EQ(mode->InitL(KKey.data(), 32, KIv.data(), block, aMode, aCipher), KErrNone);
    return mode;
}

// The stream keeps using aOutput after this returns, so the recorder must outlive it. The checks
// are EXPECT because ASSERT needs a function that returns void.
THeldPtr<CSymCipherStream> NewStream(TRecorder& aOutput, TBool aEncrypt, TInt aPadding,
                                     TInt aMode = EModeCbc, CBaseSymCipher* aCipher = nullptr)
{
    THeldPtr<CSymCipherStream> stream(CSymCipherStream::NewL(nullptr));
    EXPECT_TRUE(stream->SetOutputStream(&aOutput));
    EXPECT_EQ(stream->InitL(NewMode(aMode, aCipher), aEncrypt, aPadding), KErrNone);
    EXPECT_TRUE(stream->IsReady());
    return stream;
}

// Independent reference for the CBC tests, relying on EVP's default PKCS#7 padding. For 20 bytes
// the update yields 16 and the final call another 16, so the result is cut to 32.
TBytes OpenSslCbcPkcs7(const TBytes& aPlain)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Padding adds at most one 16-byte block, so 32 spare bytes are enough.
    TBytes out(aPlain.size() + 32);
    int first = 0, last = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, KKey.data(), KIv.data());
    EVP_EncryptUpdate(context, out.data(), &first, aPlain.data(), int(aPlain.size()));
    EVP_EncryptFinal_ex(context, out.data() + first, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(std::size_t(first + last));
    return out;
}

TEST(CipherStream, NewStream)
{
    THeldPtr<CSymCipherStream> stream(CSymCipherStream::NewL(nullptr));
    EXPECT_EQ(stream->Type(), ECryptoTypeCipherStream);
    EXPECT_STREQ(stream->Name(nullptr), "CipherStream");
    EXPECT_FALSE(stream->IsReady());
    EXPECT_EQ(stream->BufferedCount(), 0);
    TUint8 byte = 0;
    EXPECT_EQ(stream->WriteL(&byte, 1), KErrCipherNotReady);
    EXPECT_EQ(stream->InitL(nullptr, true, EPadPkcs7), KErrCipherNotReady);
    // A mode on which InitL was never called is refused here, before any data is written.
    EXPECT_EQ(stream->InitL(CBlockSymCipherMode::NewL(nullptr), true, EPadPkcs7),
              KErrCipherNotReady);
    EXPECT_EQ(stream->InitL(NewMode(EModeCbc), true, 7), KErrCipherPaddingUnknown);
    EXPECT_FALSE(stream->IsReady());
    // Closing a stream that never became ready is not an error.
    EXPECT_EQ(stream->Close(), KErrNone);
}

TEST(CipherStream, EncryptsBlockByBlockAndPadsAtClose)
{
    std::mt19937 random(1);
    // 20 bytes give one write at once and leave 4 buffered, which Close pads to a second block. 32
    // bytes leave nothing over, yet Close adds a whole block of padding; 0 bytes produce that
    // padding block alone.
    for (std::size_t length : {20u, 32u, 0u}) {
        const TBytes plain = Random(random, length);
        TRecorder output;
        THeldPtr<CSymCipherStream> stream = NewStream(output, true, EPadPkcs7);
        ASSERT_EQ(stream->WriteL(plain.data(), TInt(length)), KErrNone);
        EXPECT_EQ(output.iWrites.size(), length / 16) << "whole blocks go on at once";
        EXPECT_EQ(stream->BufferedCount(), TInt(length % 16));
        EXPECT_EQ(output.iCloses, 0);
        ASSERT_EQ(stream->Close(), KErrNone);
        EXPECT_EQ(output.iWrites.size(), length / 16 + 1);
        EXPECT_EQ(output.iCloses, 1);
        for (const TBytes& write : output.iWrites)
            EXPECT_EQ(write.size(), 16u);
        EXPECT_EQ(output.All(), OpenSslCbcPkcs7(plain));
        // Close ends the stream's use: it is no longer ready and refuses further writes.
        EXPECT_FALSE(stream->IsReady());
        EXPECT_EQ(stream->WriteL(plain.data(), 1), KErrCipherNotReady);
    }
}

TEST(CipherStream, DecryptingHoldsTheLastBlockBackForThePadding)
{
    // 24 bytes of plaintext take 8 bytes of padding, which makes exactly two blocks of ciphertext.
    const TBytes plain = Hex("00112233445566778899aabbccddeeff 0011223344556677");
    const TBytes cipher = OpenSslCbcPkcs7(plain);
    ASSERT_EQ(cipher.size(), 32u);
    TRecorder output;
    THeldPtr<CSymCipherStream> stream = NewStream(output, false, EPadPkcs7);
    ASSERT_EQ(stream->WriteL(cipher.data(), 32), KErrNone);
    EXPECT_EQ(output.iWrites.size(), 1u);
    // While writing, the stream cannot tell whether more input follows, so it keeps a complete
    // block that may hold the padding. Close then decrypts it and passes on the 8 bytes that are
    // data.
    EXPECT_EQ(stream->BufferedCount(), 16);
    ASSERT_EQ(stream->Close(), KErrNone);
    EXPECT_EQ(output.All(), plain);
    EXPECT_EQ(output.iCloses, 1);

    // Without padding every complete block goes on; leftover bytes are
    // reported at Close instead of vanishing.
    TRecorder raw;
    THeldPtr<CSymCipherStream> none = NewStream(raw, false, EPadNone);
    // Of 20 bytes, 16 go on as one block and 4 stay behind, which makes Close fail; the output is
    // closed all the same.
    ASSERT_EQ(none->WriteL(cipher.data(), 20), KErrNone);
    EXPECT_EQ(raw.iWrites.size(), 1u);
    EXPECT_EQ(none->Close(), KErrCipherBlockLength);
    EXPECT_EQ(raw.iCloses, 1);
    TRecorder exact;
    THeldPtr<CSymCipherStream> whole = NewStream(exact, false, EPadNone);
    ASSERT_EQ(whole->WriteL(cipher.data(), 32), KErrNone);
    // With no padding to look for, nothing is held back, so both blocks are out before Close.
    EXPECT_EQ(exact.iWrites.size(), 2u);
    EXPECT_EQ(whole->Close(), KErrNone);
}

// Writing byte by byte, in odd pieces or at once gives the same output, for
// both directions, both paddings, chaining and counter mode, 8- and 16-byte
// blocks.
TEST(CipherStream, PieceSizesDoNotChangeTheOutput)
{
    std::mt19937 random(2);
    for (TInt modeCode : {EModeCbc, EModeCtr}) {
        for (TInt padding : {EPadCountMinusOne, EPadPkcs7}) {
            for (TBool gost : {false, true}) {
                // The lengths sit on and around block boundaries, with 0 for a stream that carries
                // padding alone.
                for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 100u}) {
                    const TBytes plain = Random(random, length);
                    // Builds a new cipher on each call, because each of the three streams needs
                    // its own. Both branches are cast to the base pointer to give the conditional
                    // a common type.
                    const auto cipher = [&] {
                        return gost ? static_cast<CBaseSymCipher*>(CXibGost::NewL(nullptr))
                                    : static_cast<CBaseSymCipher*>(CAES::NewL(nullptr));
                    };
                    TRecorder once;
                    THeldPtr<CSymCipherStream> a = NewStream(once, true, padding, modeCode, cipher());
                    ASSERT_EQ(a->WriteL(plain.data(), TInt(length)), KErrNone);
                    ASSERT_EQ(a->Close(), KErrNone);

                    TRecorder bytes;
                    THeldPtr<CSymCipherStream> b = NewStream(bytes, true, padding, modeCode, cipher());
                    for (std::size_t i = 0; i < length; ++i)
                        ASSERT_EQ(b->WriteL(plain.data() + i, 1), KErrNone);
                    ASSERT_EQ(b->Close(), KErrNone);
                    EXPECT_EQ(bytes.All(), once.All());

                    const TBytes encrypted = once.All();
                    TRecorder back;
                    THeldPtr<CSymCipherStream> c = NewStream(back, false, padding, modeCode, cipher());
                    for (std::size_t at = 0; at < encrypted.size();) {
                        // Pieces run from 1 to 23 bytes, cut to what is left, so some stay inside
                        // a block and others cross a boundary. The explicit template argument is
                        // needed because the generator's type may differ from std::size_t.
                        const std::size_t piece =
                            std::min<std::size_t>(1 + random() % 23, encrypted.size() - at);
                        ASSERT_EQ(c->WriteL(encrypted.data() + at, TInt(piece)), KErrNone);
                        at += piece;
                    }
                    ASSERT_EQ(c->Close(), KErrNone);
                    EXPECT_EQ(back.All(), plain)
                        << "mode " << modeCode << " padding " << padding << " length " << length;
                }
            }
        }
    }
}

TEST(CipherStream, BadCiphertextIsReportedAndTheOutputStillClosed)
{
    const TBytes plain(20, 0x61);
    const TBytes cipher = OpenSslCbcPkcs7(plain);
    struct TCase
    {
        const char* iWhat;
        TBytes iInput;
        TInt iResult;
    };
    TBytes corrupted = cipher;
    // Byte 16 opens the second block, so the whole of that block decrypts to different bytes. The
    // same flip in byte 0 would garble the first block but, under CBC, change just one data bit in
    // the second and leave its padding intact.
    corrupted[16] ^= 0x01; // spoils the padding of the last block
    // Cutting 3 of 32 bytes leaves 29, not a whole number of blocks. Empty input fails as well,
    // since padded ciphertext has at least one block.
    const TCase cases[] = {
        {"truncated", TBytes(cipher.begin(), cipher.end() - 3), KErrCipherBlockLength},
        {"empty", TBytes(), KErrCipherBlockLength},
        {"bad padding", corrupted, KErrCipherPaddingMalformed},
    };
    for (const TCase& c : cases) {
        TRecorder output;
        THeldPtr<CSymCipherStream> stream = NewStream(output, false, EPadPkcs7);
        // The write succeeds even for bad input; the fault shows only at Close. Plaintext from
        // earlier blocks may have reached the output by then, so a caller has to check the result
        // of Close before relying on it.
        ASSERT_EQ(stream->WriteL(c.iInput.data(), TInt(c.iInput.size())), KErrNone);
        EXPECT_EQ(stream->Close(), c.iResult) << c.iWhat;
        EXPECT_EQ(output.iCloses, 1) << c.iWhat;
        EXPECT_FALSE(stream->IsReady());
    }
}

TEST(CipherStream, OutputFailuresAreReported)
{
    const TBytes plain(40, 0x62);
    {
        TRecorder output;
        output.iFailWrite = -77;
        // 40 bytes hold two whole blocks. The first is recorded and the second fails, so the error
        // comes straight out of WriteL.
        output.iFailAfter = 1;
        THeldPtr<CSymCipherStream> stream = NewStream(output, true, EPadPkcs7);
        EXPECT_EQ(stream->WriteL(plain.data(), 40), -77);
    }
    {
        // The last write happens inside Close.
        TRecorder output;
        output.iFailWrite = -78;
        // Both whole blocks pass during WriteL; the 8 bytes left over are padded and written by
        // Close, which meets the failure and still closes the output.
        output.iFailAfter = 2;
        THeldPtr<CSymCipherStream> stream = NewStream(output, true, EPadPkcs7);
        ASSERT_EQ(stream->WriteL(plain.data(), 40), KErrNone);
        EXPECT_EQ(stream->Close(), -78);
        EXPECT_EQ(output.iCloses, 1);
    }
    {
        TRecorder output;
        output.iFailClose = -79;
        THeldPtr<CSymCipherStream> stream = NewStream(output, true, EPadPkcs7);
        // The padding block is written without trouble, so the result comes from the output's own
        // Close and must be passed through.
        EXPECT_EQ(stream->Close(), -79);
    }
    {
        THeldPtr<CSymCipherStream> stream(CSymCipherStream::NewL(nullptr));
        // InitL works without an output. 15 bytes only fill the buffer; the 16th completes a
        // block, and only then is the missing output reported.
        ASSERT_EQ(stream->InitL(NewMode(EModeCbc), true, EPadPkcs7), KErrNone);
        EXPECT_EQ(stream->WriteL(plain.data(), 15), KErrNone);
        EXPECT_EQ(stream->WriteL(plain.data(), 1), KErrCipherNoOutputStream);
    }
    {
        // A mode object that was never initialised fails the first block.
        TRecorder output;
        THeldPtr<CSymCipherStream> stream(CSymCipherStream::NewL(nullptr));
        stream->SetOutputStream(&output);
        CBlockSymCipherMode* mode = CBlockSymCipherMode::NewL(nullptr);
        TBytes key(32, 1);
        ASSERT_EQ(mode->InitL(key.data(), 32, nullptr, 0, 9, CAES::NewL(nullptr)),
                  KErrCipherIvLength);
        // The stream accepts this mode although its own InitL failed, unlike the untouched mode in
        // the NewStream test, so the error surfaces only in WriteL.
        ASSERT_EQ(stream->InitL(mode, true, EPadPkcs7), KErrNone);
        EXPECT_EQ(stream->WriteL(plain.data(), 16), KErrCipherNotReady);
    }
}

// 37 bytes leave 5 in the buffer after two blocks, so the outputs match only if the destructor
// also pads and writes the rest. The inner scopes destroy each stream before the comparison.
TEST(CipherStream, DestroyingWithoutCloseClosesTheSameWay)
{
    const TBytes plain(37, 0x63);
    TRecorder closed;
    {
        THeldPtr<CSymCipherStream> stream = NewStream(closed, true, EPadCountMinusOne);
        ASSERT_EQ(stream->WriteL(plain.data(), 37), KErrNone);
        ASSERT_EQ(stream->Close(), KErrNone);
    }
    TRecorder dropped;
    {
        THeldPtr<CSymCipherStream> stream = NewStream(dropped, true, EPadCountMinusOne);
        ASSERT_EQ(stream->WriteL(plain.data(), 37), KErrNone);
    }
    EXPECT_EQ(dropped.All(), closed.All());
    EXPECT_EQ(dropped.iCloses, 1);
    // Still one after destruction: a stream that was closed explicitly must not close its output
    // again.
    EXPECT_EQ(closed.iCloses, 1);
}

TEST(CipherStream, InitUnderAllocationFailures)
{
    TRecorder output;
    THeldPtr<CSymCipherStream> stream(CSymCipherStream::NewL(nullptr));
    stream->SetOutputStream(&output);
    CBlockSymCipherMode* mode = NewMode(EModeCbc);
    // LeaveIfError turns an error code into a leave, so both kinds of failure look alike to the
    // runner. The same mode goes into each attempt, so a failed InitL must leave it alive and the
    // stream not ready.
    kvtest::RunWithAllocFailures(
        [&] { User::LeaveIfError(stream->InitL(mode, true, EPadPkcs7)); },
        [&] { EXPECT_FALSE(stream->IsReady()); });
    ASSERT_TRUE(stream->IsReady());
    const TBytes plain(20, 0x65);
    ASSERT_EQ(stream->WriteL(plain.data(), 20), KErrNone);
    EXPECT_EQ(stream->Close(), KErrNone);
    // 20 bytes make one whole block and one padded block, which shows that the stream works
    // normally after the failed attempts.
    EXPECT_EQ(output.iWrites.size(), 2u);
}

TEST(CipherStream, StreamsChain)
{
    // Encrypting into a decrypting stream gives the plaintext back.
    const TBytes plain(50, 0x64);
    TRecorder output;
    THeldPtr<CSymCipherStream> decrypt = NewStream(output, false, EPadPkcs7);
    // Set up by hand because NewStream accepts only a TRecorder. It is declared after decrypt and
    // so destroyed first, while its output still exists.
    THeldPtr<CSymCipherStream> encrypt(CSymCipherStream::NewL(nullptr));
    encrypt->SetOutputStream(decrypt.get());
    ASSERT_EQ(encrypt->InitL(NewMode(EModeCbc), true, EPadPkcs7), KErrNone);
    ASSERT_EQ(encrypt->WriteL(plain.data(), 50), KErrNone);
    // One Close runs through the whole chain: encrypt pads 50 bytes to 64 and closes decrypt,
    // which strips the 14 bytes of padding and closes the recorder. decrypt is never closed
    // directly, so the count of one comes from this call.
    ASSERT_EQ(encrypt->Close(), KErrNone);
    EXPECT_EQ(output.All(), plain);
    EXPECT_EQ(output.iCloses, 1);
}

} // namespace
