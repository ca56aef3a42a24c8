// Table-driven AES (FIPS-197) on little-endian column words: byte r of a
// column word is row r of the state.
#include <array>
#include <bit>
#include <cstring>

#include "aescore.h"

namespace {

// Doubles an element of the AES field GF(2^8). The cast drops the bit shifted out, and 0x1B
// reduces the result: 0x57 gives 0xAE, and 0xAE gives 0x5C ^ 0x1B = 0x47.
constexpr TUint8 XTime(TUint8 aValue) noexcept
{
    return TUint8((aValue << 1) ^ ((aValue & 0x80) != 0 ? 0x1B : 0));
}

constexpr TUint8 Multiply(TUint8 aA, TUint8 aB) noexcept
{
    TUint8 product = 0;
    // Adds aA doubled once per bit position of aB wherever that bit is set. For 0x57 times 0x13
    // the terms are 0x57, 0xAE and 0x07, which XOR to 0xFE.
    for (; aB != 0; aB >>= 1, aA = XTime(aA)) {
        if ((aB & 1) != 0)
            product ^= aA;
    }
    return product;
}

constexpr std::array<TUint8, 256> MakeSbox() noexcept
{
    std::array<TUint8, 256> box{};
    for (int x = 0; x < 256; ++x) {
        // x^254 is the multiplicative inverse (0 for 0).
        TUint8 inverse = 1;
        for (int i = 0; i < 254; ++i)
            inverse = Multiply(inverse, TUint8(x));
        if (x == 0)
            inverse = 0;
        TUint8 b = inverse;
        TUint8 s = 0x63;
        // The affine step: 0x63 XORed with the inverse and its left rotations by 1 to 4. For x = 1
        // that is 0x63 ^ 0x1F = 0x7C.
        for (int i = 0; i < 5; ++i) {
            s ^= b;
            b = TUint8((b << 1) | (b >> 7));
        }
        box[std::size_t(x)] = s;
    }
    return box;
}

// Evaluated at compile time, as are the tables below, so the slow field arithmetic costs nothing
// at run time.
constexpr std::array<TUint8, 256> KSbox = MakeSbox();

constexpr std::array<TUint8, 256> MakeInverse(const std::array<TUint8, 256>& aBox) noexcept
{
    std::array<TUint8, 256> inverse{};
    // The S-box is a permutation, so every entry gets written exactly once; entry 0x7C becomes 1.
    for (int x = 0; x < 256; ++x)
        inverse[aBox[std::size_t(x)]] = TUint8(x);
    return inverse;
}

constexpr std::array<TUint8, 256> KInverseSbox = MakeInverse(KSbox);

constexpr TUint32 Column(TUint8 aRow0, TUint8 aRow1, TUint8 aRow2, TUint8 aRow3) noexcept
{
    // Built by shifts, so the result does not depend on the byte order of the processor.
    return TUint32(aRow0) | (TUint32(aRow1) << 8) | (TUint32(aRow2) << 16) |
           (TUint32(aRow3) << 24);
}

// Four rotations of the SubBytes-and-MixColumns table, one per input row.
struct TRoundTables
{
    // Indexed by row, then by state byte; each set of four tables takes 4096 bytes.
    TUint32 iT[4][256];
};

constexpr TRoundTables MakeEncryptTables() noexcept
{
    TRoundTables tables{};
    for (int x = 0; x < 256; ++x) {
        const TUint8 s = KSbox[std::size_t(x)];
        // One byte's share of a mixed column, with factors 2, 1, 1, 3 from row 0 down. For x = 0,
        // s is 0x63 and t is 0xA56363C6; rotating by 8 gives 0x6363C6A5, the share of a byte in
        // row 1.
        const TUint32 t = Column(Multiply(s, 2), s, s, Multiply(s, 3));
        for (int r = 0; r < 4; ++r)
            tables.iT[r][x] = std::rotl(t, 8 * r);
    }
    return tables;
}

constexpr TRoundTables MakeDecryptTables() noexcept
{
    TRoundTables tables{};
    for (int x = 0; x < 256; ++x) {
        const TUint8 s = KInverseSbox[std::size_t(x)];
        // The same construction with the inverse S-box and the InvMixColumns factors 14, 9, 13,
        // 11.
        const TUint32 t = Column(Multiply(s, 14), Multiply(s, 9), Multiply(s, 13), Multiply(s, 11));
        for (int r = 0; r < 4; ++r)
            tables.iT[r][x] = std::rotl(t, 8 * r);
    }
    return tables;
}

constexpr TRoundTables KEncrypt = MakeEncryptTables();
constexpr TRoundTables KDecrypt = MakeDecryptTables();

inline TUint32 Byte(TUint32 aWord, int aRow) noexcept
{
    return (aWord >> (8 * aRow)) & 0xFF;
}

inline TUint32 LoadColumn(const TUint8* aBytes) noexcept
{
    return Column(aBytes[0], aBytes[1], aBytes[2], aBytes[3]);
}

inline void StoreColumn(TUint32 aWord, TUint8* aBytes) noexcept
{
    for (int r = 0; r < 4; ++r)
        aBytes[r] = TUint8(aWord >> (8 * r));
}

TUint32 SubWord(TUint32 aWord) noexcept
{
    return Column(KSbox[Byte(aWord, 0)], KSbox[Byte(aWord, 1)], KSbox[Byte(aWord, 2)],
                  KSbox[Byte(aWord, 3)]);
}

TUint32 InverseMixColumn(TUint32 aWord) noexcept
{
    // The decryption tables include the inverse S-box; the S-box cancels it.
    return KDecrypt.iT[0][KSbox[Byte(aWord, 0)]] ^ KDecrypt.iT[1][KSbox[Byte(aWord, 1)]] ^
           KDecrypt.iT[2][KSbox[Byte(aWord, 2)]] ^ KDecrypt.iT[3][KSbox[Byte(aWord, 3)]];
}

// One block through the rounds; Step picks the source column of each row:
// +r for ShiftRows, -r for its inverse.
template <int Step>
void CryptBlock(const TRoundTables& aTables, const std::array<TUint8, 256>& aLastBox,
                const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput) noexcept
{
    const TUint32* key = aSchedule.iWords;
    TUint32 s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = LoadColumn(aInput + 4 * c) ^ key[c];
    // The final round is left out here because it has no MixColumns, which these tables include.
    for (int round = 1; round < aSchedule.iRounds; ++round) {
        key += 4;
        // Each new column reads bytes from all four old ones, so the results must not go into s
        // until the round is complete.
        TUint32 t[4];
        for (int c = 0; c < 4; ++c) {
            // The mask wraps the column index in both directions: with Step -1 and c = 0, row 1
            // comes from column 3.
            t[c] = aTables.iT[0][Byte(s[c], 0)] ^ aTables.iT[1][Byte(s[(c + Step) & 3], 1)] ^
                   aTables.iT[2][Byte(s[(c + 2 * Step) & 3], 2)] ^
                   aTables.iT[3][Byte(s[(c + 3 * Step) & 3], 3)] ^ key[c];
        }
        std::memcpy(s, t, sizeof s);
    }
    key += 4;
    // The whole state is in s by now, so aOutput may be the input buffer; AesCbcEncryptPortable
    // depends on this.
    for (int c = 0; c < 4; ++c) {
        const TUint32 word =
            Column(aLastBox[Byte(s[c], 0)], aLastBox[Byte(s[(c + Step) & 3], 1)],
                   aLastBox[Byte(s[(c + 2 * Step) & 3], 2)],
                   aLastBox[Byte(s[(c + 3 * Step) & 3], 3)]) ^
            key[c];
        StoreColumn(word, aOutput + 4 * c);
    }
}

} // namespace

void AesExpandKey(const TUint8* aKey, TInt aLength, TAesSchedule& aEncrypt,
                  TAesSchedule& aDecrypt) noexcept
{
    // Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds and 44, 52 and 60 words, within the 64
    // of iWords. Other lengths must be refused by the caller, as SetKeyL does.
    const int nk = aLength / 4;
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    TUint32* w = aEncrypt.iWords;
    for (int i = 0; i < nk; ++i)
        w[i] = LoadColumn(aKey + 4 * i);
    TUint8 rcon = 1;
    for (int i = nk; i < total; ++i) {
        TUint32 temp = w[i - 1];
        if (i % nk == 0) {
            // Rotating right by 8 moves the first byte to the end, because row 0 is in the low
            // bits. For the same reason rcon is XORed in unshifted.
            temp = SubWord(std::rotr(temp, 8)) ^ rcon;
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Applies to 256-bit keys only, which substitute one more time halfway through each
            // group of eight words.
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    aEncrypt.iRounds = rounds;

    TUint32* d = aDecrypt.iWords;
    // The first and last round keys swap places unchanged: with 10 rounds, d[0..3] is w[40..43]
    // and d[40..43] is w[0..3].
    for (int c = 0; c < 4; ++c) {
        d[c] = w[4 * rounds + c];
        d[4 * rounds + c] = w[c];
    }
    // The inner keys are reversed and passed through InvMixColumns, since the decryption rounds
    // mix the state before adding the key. Both CryptBlock<-1> and the processor's instructions
    // need this form.
    for (int round = 1; round < rounds; ++round) {
        for (int c = 0; c < 4; ++c)
            d[4 * round + c] = InverseMixColumn(w[4 * (rounds - round) + c]);
    }
    aDecrypt.iRounds = rounds;
}

void AesEncryptPortable(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    for (TInt i = 0; i < aBlocks; ++i)
        CryptBlock<1>(KEncrypt, KSbox, aSchedule, aInput + 16 * i, aOutput + 16 * i);
}

void AesDecryptPortable(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    // Step -1, the decryption tables and the inverse S-box belong together with the decryption
    // schedule.
    for (TInt i = 0; i < aBlocks; ++i)
        CryptBlock<-1>(KDecrypt, KInverseSbox, aSchedule, aInput + 16 * i, aOutput + 16 * i);
}

void AesCbcEncryptPortable(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    for (TInt i = 0; i < aBlocks; ++i) {
        // The register doubles as the working block. The input is absorbed before the output is
        // written, so in-place use works, and after the loop it already holds the last ciphertext.
        for (int k = 0; k < 16; ++k)
            aRegister[k] = TUint8(aRegister[k] ^ aInput[16 * i + k]);
        CryptBlock<1>(KEncrypt, KSbox, aSchedule, aRegister, aRegister);
        std::memcpy(aOutput + 16 * i, aRegister, 16);
    }
}
