/*
 * Tests the block cipher modes (ECB, CBC, CFB, OFB, CTR) and the padding functions of
 * CBlockSymCipherMode. Known vectors and OpenSSL give the expected output; further tests fix the
 * order of checks, the refusals, and what Reset, SetIvL and SetKeyL do to the running state. Most
 * tests get a ready mode from NewMode and push data through Crypt, which also checks the result
 * code and length. A mode carries its chaining value or counter from call to call, so tests call
 * Reset before they start a stream over. The mode owns the cipher given to InitL, and raw cipher
 * pointers kept by a test stay valid just as long as the mode.
 */
#include "cirlen/blockmode.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "allocfail.h"
#include "cirlen/aes.h"
#include "cirlen/gost.h"
#include "cirlen/serpent.h"
#include "ciphertest.h"
#include "kvcommon/leave.h"

using namespace cirlentest;

namespace {

// Four blocks. The two literals join without a space, so Hex has to take digits with or without
// spaces between blocks.
const char KPlain[] = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char KKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char KKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char KIv[] = "000102030405060708090a0b0c0d0e0f";
// The first counter block. Its tail fe ff becomes ff 00 for the second block, so the CTR vectors
// also cover a carry between bytes.
const char KCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Builds an initialised mode, with a new CAES when aCipher is null. InitL takes the cipher over,
// so the caller must not release it. An empty aIv goes in as null with length 0, which suits ECB.
// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value; after a failure the mode is still returned, uninitialised.
THeldPtr<CBlockSymCipherMode> NewMode(const TBytes& aKey, const TBytes& aIv, TInt aMode,
                                      CBaseSymCipher* aCipher = nullptr)
{
    THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
    if (aCipher == nullptr)
        aCipher = CAES::NewL(nullptr);
    const TInt result = mode->InitL(aKey.data(), TInt(aKey.size()),
                                    aIv.empty() ? nullptr : aIv.data(), TInt(aIv.size()), aMode,
                                    aCipher);
    EXPECT_EQ(result, KErrNone);
    return mode;
}

// Runs the whole input through one update call and checks its result code. The returned bytes mean
// something only after success; tests that expect a refusal ignore them.
TBytes Crypt(CBaseBlockSymCipherMode& aMode, TBool aEncrypt, const TBytes& aInput,
           TInt aExpectedResult = KErrNone)
{
    TBytes out(aInput.size());
    // In: the room in the output, here exactly the input's size. Out, on success: the bytes
    // written.
    TInt length = TInt(out.size());
    const TInt result =
        aEncrypt ? aMode.EncryptUpdateL(aInput.data(), TInt(aInput.size()), out.data(), &length)
                 : aMode.DecryptUpdateL(aInput.data(), TInt(aInput.size()), out.data(), &length);
    EXPECT_EQ(result, aExpectedResult);
    if (result == KErrNone) {
        EXPECT_EQ(length, TInt(aInput.size()));
    }
    return out;
}

// NIST SP 800-38A, F.1 to F.5 (AES-128 and AES-256).
TEST(BlockMode, RecommendationVectors)
{
    // iIv is empty for ECB, which NewMode turns into a null IV. For CTR it holds the first counter
    // block.
    const struct
    {
        TInt iMode;
        const char* iKey;
        const char* iIv;
        const char* iCipher;
    } vectors[] = {
        {EModeEcb, KKey128, "",
         "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
        {EModeCbc, KKey128, KIv,
         "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
        {EModeCbc, KKey256, KIv,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {EModeCfb, KKey128, KIv,
         "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {EModeOfb, KKey128, KIv,
         "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
        {EModeCtr, KKey128, KCounter,
         "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
        {EModeCtr, KKey256, KCounter,
         "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
    };
    const TBytes plain = Hex(KPlain);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.iCipher);
        THeldPtr<CBlockSymCipherMode> mode = NewMode(Hex(v.iKey), Hex(v.iIv), v.iMode);
        EXPECT_EQ(Crypt(*mode, true, plain), Hex(v.iCipher));
        // Encryption has moved the chaining value or counter on; decryption has to start from the
        // IV again.
        mode->Reset();
        // Two calls of two blocks give the same as one call.
        const TBytes cipher = Hex(v.iCipher);
        const TBytes first = Crypt(*mode, false, TBytes(cipher.begin(), cipher.begin() + 32));
        // Comes out right only if the mode kept its state from the first call: the last ciphertext
        // block for CBC and CFB, the last keystream block for OFB, the counter for CTR.
        const TBytes second = Crypt(*mode, false, TBytes(cipher.begin() + 32, cipher.end()));
        TBytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        EXPECT_EQ(both, plain);
    }
}

// Gives OpenSSL's counterpart of a mode and key size. The mode code is used directly as the row,
// so the rows must keep the order of the codes 0 to 4; a 24 byte key picks column 1. The CFB
// entries are the ones with full 128 bit feedback.
const EVP_CIPHER* OpenSslCipher(TInt aMode, std::size_t aKeyBytes)
{
    const int k = aKeyBytes == 16 ? 0 : (aKeyBytes == 24 ? 1 : 2);
    const EVP_CIPHER* table[5][3] = {
        {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()},
        {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()},
        {EVP_aes_128_cfb128(), EVP_aes_192_cfb128(), EVP_aes_256_cfb128()},
        {EVP_aes_128_ofb(), EVP_aes_192_ofb(), EVP_aes_256_ofb()},
        {EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()},
    };
    return table[aMode][k];
}

// Every mode on random keys, IVs and lengths, fed in random whole-block
// pieces (CTR: the last piece may be partial), against OpenSSL, on every AES
// engine.
TEST(BlockMode, MatchesOpenSslInEveryMode)
{
    std::mt19937 random(21);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (TAesEngine engine : KAesEngines) {
        for (int round = 0; round < 150; ++round) {
            const TInt modeCode = round % 5;
            // The mode changes each round and the key size every five rounds, so 15 rounds cover
            // every pair and 150 do so ten times. Round 7 gives mode 2 and 7 / 5 = 1, a 24 byte
            // key.
            const std::size_t keyBytes = 16 + 8 * (std::size_t(round / 5) % 3);
            const TBytes key = Random(random, keyBytes);
            const TBytes iv = Random(random, 16);
            // 0 to 69 whole blocks. Just CTR gets up to 15 bytes more, since the other modes
            // refuse a partial block.
            std::size_t length = 16 * (random() % 70);
            if (modeCode == EModeCtr)
                length += random() % 16;
            const TBytes plain = Random(random, length);

            TBytes expected(length + 16);
            int produced = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(context, OpenSslCipher(modeCode, keyBytes), nullptr,
                                         key.data(), iv.data()),
                      1);
            // Without padding the update returns the whole output, for CTR including a partial
            // tail, so no final call follows.
            EVP_CIPHER_CTX_set_padding(context, 0);
            ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &produced, plain.data(),
                                        int(length)),
                      1);
            expected.resize(std::size_t(produced));

            // Made anew each round because the mode owns it and releases it at the end of the
            // round.
            CAES* aes = NewAesL(engine);
            THeldPtr<CBlockSymCipherMode> mode =
                NewMode(key, modeCode == EModeEcb ? TBytes() : iv, modeCode, aes);
            for (TBool encrypt : {true, false}) {
                // The encryption pass leaves the state at the end of the data; without this the
                // decryption pass would start from there.
                mode->Reset();
                const TBytes& input = encrypt ? plain : expected;
                TBytes out(length);
                std::size_t at = 0;
                while (at < length) {
                    std::size_t piece = 16 * (random() % 8);
                    // A draw of zero, or one that runs past the end, takes all that is left. So
                    // the loop moves on each time, and just the last piece can be partial: with 21
                    // bytes left and a draw of 32, the piece is 21.
                    if (piece == 0 || at + piece > length)
                        piece = length - at;
                    // Exactly the piece's size, so a mode that asked for spare room would fail
                    // here.
                    TInt room = TInt(piece);
                    const TInt result =
                        encrypt ? mode->EncryptUpdateL(input.data() + at, TInt(piece),
                                                       out.data() + at, &room)
                                : mode->DecryptUpdateL(input.data() + at, TInt(piece),
                                                       out.data() + at, &room);
                    ASSERT_EQ(result, KErrNone);
                    at += piece;
                }
                EXPECT_EQ(out, encrypt ? expected : plain)
                    << "mode " << modeCode << " key " << keyBytes << " length " << length;
            }
        }
    }
    EVP_CIPHER_CTX_free(context);
}

TEST(BlockMode, InPlaceEqualsSeparateBuffers)
{
    std::mt19937 random(4);
    const TBytes key = Random(random, 16), iv = Random(random, 16);
    // 645 bytes: 40 blocks and a tail of 5 for CTR.
    const TBytes plain = Random(random, 16 * 40 + 5);
    for (TInt modeCode = EModeEcb; modeCode <= EModeCtr; ++modeCode) {
        // The other modes lose the tail of 5 bytes and get 640.
        const TBytes input(plain.begin(), plain.end() - (modeCode == EModeCtr ? 0 : 5));
        for (TBool encrypt : {true, false}) {
            THeldPtr<CBlockSymCipherMode> mode = NewMode(key, iv, modeCode);
            // For decryption the same bytes serve as ciphertext. What they decrypt to does not
            // matter, only that both ways agree.
            const TBytes separate = Crypt(*mode, encrypt, input);
            mode->Reset();
            TBytes buffer = input;
            TInt length = TInt(buffer.size());
            // CBC and CFB decryption need each ciphertext block again for the block after it. In
            // place it is already overwritten, so the mode must have kept a copy.
            ASSERT_EQ(encrypt ? mode->EncryptUpdateL(buffer.data(), length, buffer.data(), &length)
                              : mode->DecryptUpdateL(buffer.data(), length, buffer.data(), &length),
                      KErrNone);
            EXPECT_EQ(buffer, separate) << "mode " << modeCode;
        }
    }
}

// Runs a series of refusals on one mode object, where the order matters: the first two calls find
// no cipher, the third InitL argument list brings one, and the later calls pass null to go on with
// it.
TEST(BlockMode, InitRefusals)
{
    const TBytes key(32, 1), iv(16, 2), shortIv(8, 3);
    THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
    EXPECT_EQ(mode->Type(), ECryptoTypeAny);
    EXPECT_STREQ(mode->Name(nullptr), "BlockCipherModeObject");
    EXPECT_EQ(mode->InitL(key.data(), 32, iv.data(), 16, EModeCbc, nullptr), KErrCipherNoCipher);
    EXPECT_EQ(mode->SetKeyL(key.data(), 32), KErrCipherNotReady);

    CAES* aes = CAES::NewL(nullptr);
    // Refused for its IV, yet the mode has taken the cipher over, as the next check shows; the
    // test therefore never releases aes itself.
    EXPECT_EQ(mode->InitL(key.data(), 32, shortIv.data(), 8, EModeCbc, aes), KErrCipherIvLength);
    EXPECT_EQ(mode->Cipher(), aes);
    EXPECT_FALSE(aes->IsKeySet()) << "a failed InitL leaves the cipher without key";
    EXPECT_EQ(mode->InitL(key.data(), 32, nullptr, 0, EModeCtr, nullptr), KErrCipherIvLength);
    EXPECT_EQ(mode->InitL(key.data(), 20, iv.data(), 16, EModeCbc, nullptr), KErrCipherKeyLength);
    // The mode codes run from 0 to 4, so 5 is the first one past the end; -2 tests the other side.
    EXPECT_EQ(mode->InitL(key.data(), 32, iv.data(), 16, 5, nullptr), KErrCipherModeUnknown);
    EXPECT_EQ(mode->InitL(key.data(), 32, iv.data(), 16, -2, nullptr), KErrCipherModeUnknown);
    EXPECT_FALSE(mode->IsInitialised());
    TUint8 block[16] = {};
    TInt length = 16;
    // After nothing but failed InitL calls, both directions must refuse to run.
    EXPECT_EQ(mode->EncryptUpdateL(block, 16, block, &length), KErrCipherNotReady);
    EXPECT_EQ(mode->DecryptUpdateL(block, 16, block, &length), KErrCipherNotReady);

    // ECB does not look at the IV.
    EXPECT_EQ(mode->InitL(key.data(), 32, shortIv.data(), 8, EModeEcb, nullptr), KErrNone);
    EXPECT_TRUE(mode->IsInitialised());
    // Drops the mode and the key but keeps the cipher object, which is why aes can still be asked
    // below.
    mode->Clear();
    EXPECT_FALSE(mode->IsInitialised());
    EXPECT_EQ(mode->Mode(), -1);
    EXPECT_FALSE(aes->IsKeySet());
}

// A cipher of any block size that passes blocks through unchanged.
class CAnyBlockCipher final : public CBaseSymCipher
{
public:
    // The size is given in bits and may be one that is not a whole number of bytes, such as 7.
    explicit CAnyBlockCipher(TInt aBlockBits) : CBaseSymCipher(nullptr), iBlockBits(aBlockBits) {}
    // The mode gives its cipher up through Release, so objects of this class must come from new.
    void Release() override { delete this; }
    TInt MaxKeySizeBits() const override { return 128; }
    TInt KeySizeBits() const override { return iKeySet ? 128 : 0; }
    TInt BlockSizeBits() const override { return iBlockBits; }
    TBool SelfTestL() override { return true; }
    TInt SetKeyL(const TUint8*, TInt) override
    {
        // Takes any key without looking at it, so a refused InitL in the test below cannot be the
        // key's fault.
        iKeySet = true;
        return KErrNone;
    }
    void WipeKey() override { iKeySet = false; }
    void Reset() override {}
    TInt EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override
    {
        // memmove, because input and output may be the same buffer.
        std::memmove(aOutput, aInput, std::size_t(aLength));
        *aOutputLength = aLength;
        return KErrNone;
    }
    TInt DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override
    {
        // Copying is its own inverse, so both directions share the code.
        return EncryptBlocksL(aInput, aLength, aOutput, aOutputLength);
    }

private:
    TInt iBlockBits;
};

// Blocks of 1 to 16 bytes run; an empty block would divide by zero and a
// longer one overrun the modes' stack buffers, so those are refused.
TEST(BlockMode, BlockSizesTheModesCannotRunAreRefused)
{
    // The IV buffer has 64 bytes so that it also covers the longest case, 256 / 8 = 32. The 64
    // data bytes are whole blocks for each size that is accepted: 1, 8 and 16 bytes.
    const TBytes key(16, 1), iv(64, 2), data(64, 0x5a);
    const struct
    {
        TInt iBits;
        // 0 and 7 bits both come to zero whole bytes. 8 and 128 are the ends of the accepted
        // range, and 136, or 17 bytes, is the first size above it.
        TInt iResult;
    } cases[] = {{0, KErrCipherNoCipher}, {7, KErrCipherNoCipher}, {8, KErrNone},
                 {64, KErrNone}, {128, KErrNone}, {136, KErrCipherNoCipher},
                 {256, KErrCipherNoCipher}};
    for (const auto& c : cases) {
        for (TInt m : {EModeEcb, EModeCbc, EModeCtr}) {
            SCOPED_TRACE(testing::Message() << c.iBits << " bits, mode " << m);
            THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
            auto* cipher = new CAnyBlockCipher(c.iBits);
            // The IV length follows the block size, 17 for 136 bits, so the block size alone
            // decides the result.
            ASSERT_EQ(mode->InitL(key.data(), 16, iv.data(), c.iBits / 8, m, cipher), c.iResult);
            // Also holds after a refusal: the mode has the cipher and releases it, so the test
            // does not.
            EXPECT_EQ(mode->Cipher(), cipher);
            EXPECT_EQ(mode->IsInitialised(), c.iResult == KErrNone);
            Crypt(*mode, true, data, c.iResult == KErrNone ? KErrNone : KErrCipherNotReady);
            Crypt(*mode, false, data, c.iResult == KErrNone ? KErrNone : KErrCipherNotReady);
        }
    }
}

// A refused key wipes the cipher's key; the mode must then refuse to run
// rather than hand out data that was never enciphered.
TEST(BlockMode, RefusedKeyStopsEveryMode)
{
    const TBytes key(16, 7), iv(16, 9), badKey(20, 1), data(32, 0x5a);
    // The ECB case matters as much as the chaining ones: the result must be a refusal in each
    // mode, not the unchanged input.
    for (TInt m : {EModeEcb, EModeCbc, EModeCfb, EModeOfb, EModeCtr}) {
        SCOPED_TRACE(m);
        THeldPtr<CBlockSymCipherMode> mode = NewMode(key, m == EModeEcb ? TBytes() : iv, m);
        // 20 bytes is no AES key length. The mode was ready before this call, so the refusal has
        // to take that state back.
        EXPECT_EQ(mode->SetKeyL(badKey.data(), TInt(badKey.size())), KErrCipherKeyLength);
        Crypt(*mode, true, data, KErrCipherNotReady);
        Crypt(*mode, false, data, KErrCipherNotReady);
        // A good key makes the mode ready again without another InitL; mode and IV have been kept.
        ASSERT_EQ(mode->SetKeyL(key.data(), TInt(key.size())), KErrNone);
        Crypt(*mode, true, data);
    }
}

TEST(BlockMode, LengthChecksInEachModesOrder)
{
    const TBytes key(16, 1), iv(16, 2);
    // iRoom is the output room offered to the call, and iResult the code it must return.
    struct TCase
    {
        TInt iMode;
        TBool iEncrypt;
        TInt iLength;
        TInt iRoom;
        TInt iResult;
    };
    // Rows that break two rules at once show which check comes first. With 17 bytes and no room,
    // CBC encryption reports the block length, while CFB encryption reports the output size and
    // CFB decryption the block length again. CTR accepts 17 bytes. The length -16 divides evenly
    // by 16, so it needs a check of its own for negative values.
    const TCase cases[] = {
        {EModeCbc, true, 17, 0, KErrCipherBlockLength},
        {EModeCbc, false, 32, 31, KErrCipherOutputTooSmall},
        {EModeCfb, true, 17, 0, KErrCipherOutputTooSmall},
        {EModeCfb, true, 17, 17, KErrCipherBlockLength},
        {EModeCfb, false, 17, 0, KErrCipherBlockLength},
        {EModeOfb, true, 15, 0, KErrCipherBlockLength},
        {EModeOfb, false, 16, 15, KErrCipherOutputTooSmall},
        {EModeCtr, true, 17, 16, KErrCipherOutputTooSmall},
        {EModeCtr, false, 17, 17, KErrNone},
        {EModeEcb, true, 17, 32, KErrCipherBlockLength},
        {EModeEcb, false, 32, 16, KErrCipherOutputTooSmall},
        {EModeCbc, true, -16, 32, KErrCipherBlockLength},
    };
    TUint8 buffer[32] = {};
    for (const TCase& c : cases) {
        // A new mode for each row, so no row depends on what an earlier call left behind.
        THeldPtr<CBlockSymCipherMode> mode = NewMode(key, iv, c.iMode);
        TInt room = c.iRoom;
        const TInt result = c.iEncrypt ? mode->EncryptUpdateL(buffer, c.iLength, buffer, &room)
                                       : mode->DecryptUpdateL(buffer, c.iLength, buffer, &room);
        EXPECT_EQ(result, c.iResult) << "mode " << c.iMode << " length " << c.iLength;
    }
}

TEST(BlockMode, CounterRules)
{
    std::mt19937 random(13);
    const TBytes key = Random(random, 16), iv = Random(random, 16);
    const TBytes plain = Random(random, 32);
    THeldPtr<CBlockSymCipherMode> ctr = NewMode(key, iv, EModeCtr);
    const TBytes whole = Crypt(*ctr, true, plain);
    ctr->Reset();
    // 20 bytes are one block and 4 bytes of the next; the output must be the start of the longer
    // one.
    const TBytes twenty = Crypt(*ctr, true, TBytes(plain.begin(), plain.begin() + 20));
    EXPECT_TRUE(std::equal(twenty.begin(), twenty.end(), whole.begin()));

    // A partial piece takes a counter block of its own.
    ctr->Reset();
    // Uses 10 bytes of the first keystream block and drops the other 6. The next call starts on
    // the second block, so bytes 10 to 19 meet other keystream than in the single call.
    TBytes pieces = Crypt(*ctr, true, TBytes(plain.begin(), plain.begin() + 10));
    const TBytes rest = Crypt(*ctr, true, TBytes(plain.begin() + 10, plain.begin() + 20));
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_NE(pieces, twenty);

    // After Reset the first keystream block is E(IV); after SetIvL, E(IV + 1).
    THeldPtr<CAES> aes(CAES::NewL(nullptr));
    ASSERT_EQ(aes->SetKeyL(key.data(), 16), KErrNone);
    // Enciphers one block directly with AES, apart from the mode, to give the expected keystream.
    // It works in place on its own copy of the block.
    const auto encryptBlock = [&](TBytes aBlock) {
        TInt length = 16;
        EXPECT_EQ(aes->EncryptBlocksL(aBlock.data(), 16, aBlock.data(), &length), KErrNone);
        return aBlock;
    };
    ctr->Reset();
    // Zero plaintext makes the CTR output the keystream itself, so it can be compared with one
    // enciphered counter block.
    EXPECT_EQ(Crypt(*ctr, true, TBytes(16, 0)), encryptBlock(iv));
    TBytes base(16, 0xFF);
    base[0] = 0x01; // 01 FF .. FF + 1 carries into the first byte
    ASSERT_EQ(ctr->SetIvL(base.data(), 16), KErrNone);
    TBytes next(16, 0);
    // The carry runs through fifteen bytes: 01 and fifteen FF become 02 and fifteen 00, and that
    // is the first counter block used.
    next[0] = 0x02;
    EXPECT_EQ(Crypt(*ctr, true, TBytes(16, 0)), encryptBlock(next));
    // All ones plus one drops the carry out of the first byte.
    const TBytes ones(16, 0xFF);
    ASSERT_EQ(ctr->SetIvL(ones.data(), 16), KErrNone);
    EXPECT_EQ(Crypt(*ctr, true, TBytes(16, 0)), encryptBlock(TBytes(16, 0)));
    // Reset goes back to the IV of InitL, not the one of SetIvL.
    ctr->Reset();
    EXPECT_EQ(Crypt(*ctr, true, TBytes(16, 0)), encryptBlock(iv));

    // The low half wraps inside a run of blocks taken at once, on every
    // engine: each block is E(base + i) with the carry in the high half.
    TBytes wrap(16, 0x00);
    std::fill(wrap.begin() + 8, wrap.end(), 0xFF);
    // Blocks 0 to 3 use low halves ending in FC, FD, FE and FF. Block 4 wraps the low half to zero
    // and raises the high half to 1.
    wrap[15] = 0xFB; // 00..00 FF..FB, the IV of SetIvL, plus 1 on the first block
    for (TAesEngine kind : KAesEngines) {
        CAES* engine = NewAesL(kind);
        THeldPtr<CBlockSymCipherMode> run = NewMode(key, iv, EModeCtr, engine);
        ASSERT_EQ(run->SetIvL(wrap.data(), 16), KErrNone);
        // 20 blocks are more than one group of sixteen, and the wrap at block 4 falls inside a
        // group of eight as well.
        const TBytes stream = Crypt(*run, true, TBytes(16 * 20, 0));
        TBytes counter = wrap;
        for (int i = 0; i < 20; ++i) {
            // Adds one to the big-endian counter. The loop moves to the byte on the left only
            // while the byte just raised became 0: FB turns into FC and stops at once, FF turns
            // into 00 and carries. The test of at comes first, so a carry out of byte 0 is
            // dropped.
            for (int at = 15; at >= 0 && ++counter[std::size_t(at)] == 0; --at) {
            }
            EXPECT_TRUE(std::equal(stream.begin() + 16 * i, stream.begin() + 16 * (i + 1),
                                   encryptBlock(counter).begin()))
                << "block " << i << " engine " << AesEngineName(kind);
        }
    }
}

TEST(BlockMode, SetIvAndResetInChainingModes)
{
    std::mt19937 random(17);
    const TBytes key = Random(random, 16), iv = Random(random, 16), other = Random(random, 16);
    const TBytes plain = Random(random, 48);
    THeldPtr<CBlockSymCipherMode> cbc = NewMode(key, iv, EModeCbc);
    const TBytes first = Crypt(*cbc, true, plain);
    // The second call chains on the last ciphertext block of the first one instead of the IV, so
    // equal plaintext gives other output.
    EXPECT_NE(Crypt(*cbc, true, plain), first) << "the chain carries over between calls";
    cbc->Reset();
    EXPECT_EQ(Crypt(*cbc, true, plain), first);

    // Sets the running chain value but not the IV that Reset goes back to; the two checks below
    // tell these apart.
    ASSERT_EQ(cbc->SetIvL(other.data(), 16), KErrNone);
    const TBytes withOther = Crypt(*cbc, true, plain);
    THeldPtr<CBlockSymCipherMode> fresh = NewMode(key, other, EModeCbc);
    EXPECT_EQ(withOther, Crypt(*fresh, true, plain));
    // A refused IV must not spoil the one kept from InitL, which the Reset after it brings back.
    EXPECT_EQ(cbc->SetIvL(other.data(), 8), KErrCipherIvLength);
    cbc->Reset();
    EXPECT_EQ(Crypt(*cbc, true, plain), first);

    // A new key through the mode keeps mode and IV.
    const TBytes key2 = Random(random, 16);
    ASSERT_EQ(cbc->SetKeyL(key2.data(), 16), KErrNone);
    // The chain still holds the last block made under the old key, so it is set back before the
    // comparison with a fresh mode.
    cbc->Reset();
    THeldPtr<CBlockSymCipherMode> rekeyed = NewMode(key2, iv, EModeCbc);
    EXPECT_EQ(Crypt(*cbc, true, plain), Crypt(*rekeyed, true, plain));
}

TEST(BlockMode, RunsTheOtherCiphers)
{
    std::mt19937 random(19);
    const TBytes key = Random(random, 32);
    for (TInt modeCode = EModeEcb; modeCode <= EModeCtr; ++modeCode) {
        // The IV has the cipher's block size: 8 bytes for GOST, 16 for Serpent.
        const TBytes gostIv = Random(random, 8), serpentIv = Random(random, 16);
        // 64 bytes are whole blocks for both ciphers, eight of GOST and four of Serpent, as each
        // mode but CTR requires.
        const TBytes plain = Random(random, 64);
        THeldPtr<CBlockSymCipherMode> gost =
            NewMode(key, gostIv, modeCode, CXibGost::NewL(nullptr));
        THeldPtr<CBlockSymCipherMode> serpent =
            NewMode(key, serpentIv, modeCode, CXibSerpent::NewL(nullptr));
        for (CBaseBlockSymCipherMode* mode : {gost.get(), serpent.get()}) {
            const TBytes cipher = Crypt(*mode, true, plain);
            // Guards against a cipher that changes nothing, which would pass the round trip below
            // as well.
            EXPECT_NE(cipher, plain);
            mode->Reset();
            EXPECT_EQ(Crypt(*mode, false, cipher), plain) << "mode " << modeCode;
        }
    }
}

TEST(BlockMode, InitUnderAllocationFailures)
{
    THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
    // Kept as a raw pointer so that the failure check can look at the key. It stays valid because
    // the mode holds the cipher through the failed attempts, and the same pointer is handed to
    // InitL again each time.
    CXibGost* gost = CXibGost::NewL(nullptr);
    const TBytes key(32, 4), iv(8, 5);
    // The first InitL takes the cipher over; the allocations are the engine,
    // its key copy and the three registers.
    const int failures = kvtest::RunWithAllocFailures(
        [&] {
            // InitL returns its error as a code; this turns it into a leave, so that a failed
            // attempt is not taken for a success.
            User::LeaveIfError(mode->InitL(key.data(), 32, iv.data(), 8, EModeCbc, gost));
        },
        [&] {
            EXPECT_FALSE(mode->IsInitialised());
            // The key may already have been set when a later allocation fails, so InitL has to
            // wipe it on its way out.
            EXPECT_FALSE(gost->IsKeySet());
        });
    // A lower bound, so that an added allocation does not break the test.
    EXPECT_GE(failures, 3);
    EXPECT_TRUE(mode->IsInitialised());
}

TEST(Padding, PadAndUnpad)
{
    // Never initialised: padding needs neither a cipher nor a key, and the block size is passed in
    // with each call.
    THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
    struct TPad
    {
        TInt iType;
        TInt iLength;
        TInt iBlock;
        TInt iPaddedLength;
        TUint8 iValue;
    };
    // The padding fills up to the next block boundary, and data that already ends on one gets a
    // whole block more. 5 bytes in blocks of 8 need 3: PKCS#7 writes 03 three times, the other
    // type 02 three times. 16 bytes in blocks of 16 grow to 32, with the value 10 or 0F in hex.
    const TPad pads[] = {
        {EPadCountMinusOne, 16, 16, 32, 0x0F}, {EPadCountMinusOne, 5, 8, 8, 0x02},
        {EPadCountMinusOne, 0, 16, 16, 0x0F},  {EPadPkcs7, 5, 8, 8, 0x03},
        {EPadPkcs7, 5, 16, 16, 0x0B},          {EPadPkcs7, 16, 16, 32, 0x10},
        {EPadPkcs7, 0, 8, 8, 0x08},
    };
    for (const TPad& p : pads) {
        const TBytes data(std::size_t(p.iLength), 0xAA);
        // Starts at a value other than KErrNone, so the check below shows that PadL wrote it.
        TInt error = -1;
        THeldPtr<CBufData> padded(mode->PadL(data.data(), p.iLength, p.iType, p.iBlock, &error));
        ASSERT_TRUE(padded);
        EXPECT_EQ(error, KErrNone);
        ASSERT_EQ(padded->Length(), p.iPaddedLength);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), padded->Ptr()));
        // Every added byte has the same value, not just the last one.
        for (TInt i = p.iLength; i < p.iPaddedLength; ++i)
            EXPECT_EQ(padded->Ptr()[i], p.iValue);
        THeldPtr<CBufData> plain(
            mode->UnpadL(padded->Ptr(), padded->Length(), p.iType, p.iBlock, &error));
        ASSERT_TRUE(plain);
        EXPECT_EQ(error, KErrNone);
        EXPECT_EQ(TBytes(plain->Ptr(), plain->Ptr() + plain->Length()), data);
    }
    TInt error = 0;
    EXPECT_EQ(mode->PadL(nullptr, 0, 2, 16, &error), nullptr);
    EXPECT_EQ(error, KErrCipherPaddingUnknown);
    // A block size of 0 is refused as well, and the pointer for the error may be null.
    EXPECT_EQ(mode->PadL(nullptr, 0, EPadPkcs7, 0, nullptr), nullptr);
}

TEST(Padding, UnpadRefusals)
{
    THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
    struct TCase
    {
        const char* iData;
        TInt iType;
        TInt iBlock;
        TInt iError;
    };
    // In the first type the last byte is the count minus one: 03 asks for four equal bytes but
    // finds 00 before it, and ff claims 256 bytes in a block of 8. In PKCS#7 a count of 00 is
    // invalid, 11 hex is 17 and above the block size, 04 claims more than the two bytes there are,
    // and 02 before 03 does not match. Empty input is a length error in the first type but
    // malformed in PKCS#7.
    const TCase cases[] = {
        {"000102030405060708090a0b0c0d0e", EPadCountMinusOne, 16, KErrCipherBlockLength},
        {"", EPadCountMinusOne, 16, KErrCipherBlockLength},
        {"0000000000000003", EPadCountMinusOne, 8, KErrCipherPaddingMalformed},
        {"00000000000000ff", EPadCountMinusOne, 8, KErrCipherPaddingMalformed},
        {"0000000000000000000000000000000000", EPadPkcs7, 16, KErrCipherPaddingMalformed},
        {"1111111111111111111111111111111111", EPadPkcs7, 16, KErrCipherPaddingMalformed},
        {"", EPadPkcs7, 16, KErrCipherPaddingMalformed},
        {"0404", EPadPkcs7, 16, KErrCipherPaddingMalformed},
        {"0000000000000203", EPadPkcs7, 8, KErrCipherPaddingMalformed},
        {"0303", EPadCountMinusOne + 7, 8, KErrCipherPaddingUnknown},
    };
    for (const TCase& c : cases) {
        const TBytes data = Hex(c.iData);
        TInt error = 0;
        EXPECT_EQ(mode->UnpadL(data.data(), TInt(data.size()), c.iType, c.iBlock, &error),
                  nullptr)
            << c.iData;
        EXPECT_EQ(error, c.iError) << c.iData;
    }
    // PKCS#7 does not need whole blocks.
    const TBytes odd = Hex("aabb0202");
    TInt error = -1;
    // The last byte 02 takes two bytes off and leaves aa bb, although 4 bytes are no multiple of
    // the block size 16.
    THeldPtr<CBufData> plain(mode->UnpadL(odd.data(), 4, EPadPkcs7, 16, &error));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Length(), 2);
}

} // namespace
