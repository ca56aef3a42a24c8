/*
 * Answers command APDUs as a card would, keeping PINs, keys, objects and Diffie-Hellman values in
 * memory and leaving the cryptography to OpenSSL. Process takes the lock, checks the lengths and
 * handles selection itself; other commands need class A0 and a selected applet before Dispatch
 * acts on the instruction byte. Dispatch and its helpers run under that lock and must not take it
 * again, since the mutex is not recursive. Long input is gathered in one buffer that the chained
 * instructions share.
 */
#include "cardapplet.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

namespace cardsim {
namespace {

constexpr std::uint8_t KAid[] = {0xF7, 0x03, 0x6D, 0xC7, 0xB7, 0x68, 0xF1, 0xB5};
constexpr std::uint16_t KOk = 0x9000;
constexpr std::uint16_t KWrongLength = 0x6700;
constexpr std::uint16_t KSecurity = 0x6982;
constexpr std::uint16_t KBlocked = 0x6983;
constexpr std::uint16_t KConditions = 0x6985;
constexpr std::uint16_t KWrongData = 0x6A80;
constexpr std::uint16_t KNoSpace = 0x6A84;
constexpr std::uint16_t KWrongP1P2 = 0x6A86;
constexpr std::uint16_t KNotFound = 0x6A88;
constexpr std::uint16_t KExists = 0x6A89;
constexpr std::uint16_t KOutOfRange = 0x6B00;
constexpr std::uint16_t KBadIns = 0x6D00;
constexpr std::uint16_t KBadClass = 0x6E00;

// The buffer starts at the largest digest size and is cut to what was written: 20 bytes for SHA-1,
// 32 for SHA-256.
TBytes Sha(const EVP_MD* aMd, const TBytes& aData)
{
    TBytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(aData.data(), aData.size(), digest.data(), &length, aMd, nullptr);
    digest.resize(length);
    return digest;
}

// Two length-prefixed values.
bool SplitPair(const TBytes& aData, TBytes& aFirst, TBytes& aSecond)
{
    // Makes sure the second count byte exists before it is read. With 02 A B 01 C the first value
    // is A B, the second count sits at index 3, and 2 + 2 + 1 matches the five bytes. Bytes left
    // over are refused, while 00 00 gives two empty values.
    if (aData.empty() || 1u + aData[0] >= aData.size() + 0u)
        return false;
    const std::size_t first = aData[0];
    const std::size_t second = aData[1 + first];
    if (2 + first + second != aData.size())
        return false;
    aFirst.assign(aData.begin() + 1, aData.begin() + 1 + long(first));
    aSecond.assign(aData.begin() + 2 + long(first), aData.end());
    return true;
}

} // namespace

TBytes Answer(std::uint16_t aStatus, TBytes aData)
{
    // High byte first, so 0x9000 ends the answer as 90 00.
    aData.push_back(std::uint8_t(aStatus >> 8));
    aData.push_back(std::uint8_t(aStatus));
    return aData;
}

TCardApplet::TCardApplet()
{
    RAND_bytes(iAesKey, sizeof iAesKey);
}

TCardApplet::~TCardApplet() = default;

int TCardApplet::PinTries() const
{
    std::lock_guard lock(iMutex);
    return iUserPin.iTries;
}

TBytes TCardApplet::Process(const std::uint8_t* aApdu, std::size_t aLength)
{
    std::lock_guard lock(iMutex);
    if (aLength < 4)
        return Answer(KWrongLength);
    const std::uint8_t cla = aApdu[0], ins = aApdu[1], p1 = aApdu[2], p2 = aApdu[3];
    TBytes data;
    // Stays -1 unless the command is exactly five bytes long, which tells "no length asked for"
    // from a real one.
    int le = -1;
    if (aLength == 5) {
        le = aApdu[4] == 0 ? 256 : aApdu[4];
    } else if (aLength > 5) {
        // The fifth byte counts the data, which must fill the rest exactly: a PIN of four bytes
        // makes a command of nine. A length byte after the data would make ten and be refused.
        if (aLength != 5u + aApdu[4])
            return Answer(KWrongLength);
        data.assign(aApdu + 5, aApdu + aLength);
    }
    if (cla == 0x00 && ins == 0xA4) {
        // A selection that fails also drops an earlier one, so later commands are refused until
        // the name matches again.
        iSelected = p1 == 0x04 && data.size() == sizeof KAid &&
                    std::equal(data.begin(), data.end(), KAid);
        return Answer(iSelected ? KOk : 0x6A82);
    }
    // Tested before the selection, so a wrong class is answered with 6E00 even when nothing is
    // selected.
    if (cla != 0xA0)
        return Answer(KBadClass);
    if (!iSelected)
        return Answer(KConditions);
    return Dispatch(ins, p1, p2, data, le);
}

// aP2 of 1 starts a chain, 3 ends it and other values continue it. With a chunk of 240, 250 bytes
// come as 240 with aP2 1 and 10 with aP2 3; a first part of exactly 240 still needs a closing
// command. The gathered data stays in iChained after completion for the caller to use.
bool TCardApplet::Chain(std::uint8_t aIns, std::uint8_t aP2, int aChunk, const TBytes& aData)
{
    // A change of instruction also starts afresh, so data of two instructions is not joined.
    if (aP2 == 1 || iChainIns != aIns) {
        iChained.clear();
        iChainIns = aIns;
    }
    iChained.insert(iChained.end(), aData.begin(), aData.end());
    // A first command shorter than a chunk is the whole data.
    return aP2 == 3 || (aP2 == 1 && int(aData.size()) < aChunk);
}

// A blocked PIN refuses even the right value. The right value restores all tries; a wrong one
// costs a try and takes back an earlier verification. From three tries, wrong values give 63C2,
// 63C1 and 63C0, and after that 6983.
TBytes TCardApplet::CheckPin(TPin& aPin, const TBytes& aValue, bool& aVerified)
{
    if (aPin.iTries == 0)
        return Answer(KBlocked);
    if (aValue == aPin.iValue) {
        aPin.iTries = KPinTries;
        aVerified = true;
        return Answer(KOk);
    }
    --aPin.iTries;
    aVerified = false;
    return Answer(std::uint16_t(0x63C0 | aPin.iTries));
}

bool TCardApplet::Allowed(std::uint8_t aPin) const
{
    // 255 asks for no PIN and 1 for the verified user; any other number refuses access whatever
    // has been verified.
    return aPin == 255 || (aPin == 1 && iUserVerified);
}

// Expects class and selection to be checked already. Only the random bytes of 0x45 use aLe.
TBytes TCardApplet::Dispatch(std::uint8_t aIns, std::uint8_t aP1, std::uint8_t aP2,
                             const TBytes& aData, int aLe)
{
    TBytes first, second;
    switch (aIns) {
    case 0x2A:
        // Split before anything is changed, so malformed data leaves the card as it was.
        if (!SplitPair(aData, first, second))
            return Answer(KWrongData);
        // A new TPin starts with all its tries. Keys and objects go too, so nothing made under the
        // old PIN carries over.
        iUserPin = TPin{first};
        iPuk = TPin{second};
        iUserVerified = false;
        iKeys.clear();
        iObjects.clear();
        iInitialised = true;
        return Answer(KOk);
    case 0x2B:
        iInitialised = false;
        iUserPin = TPin{};
        iPuk = TPin{};
        iUserVerified = false;
        iKeys.clear();
        iObjects.clear();
        return Answer(KOk);
    case 0x30:
        // Only the first byte depends on state, and this is the only place where iInitialised is
        // read; no command is refused because of it.
        return Answer(KOk, {std::uint8_t(iInitialised), 1, 2, 3, 4, 0x12, 0x34});
    case 0x40:
        if (aP1 != 1)
            return Answer(KWrongP1P2);
        return CheckPin(iUserPin, aData, iUserVerified);
    case 0x41: {
        if (aP1 != 1)
            return Answer(KWrongP1P2);
        if (!SplitPair(aData, first, second))
            return Answer(KWrongData);
        // The old PIN goes through the normal check, so a wrong one costs a try and the right one
        // leaves the user verified. CheckPin answers with a bare status word, which is why the
        // whole answer can be compared.
        TBytes checked = CheckPin(iUserPin, first, iUserVerified);
        if (checked == Answer(KOk))
            iUserPin.iValue = second;
        return checked;
    }
    case 0x42: {
        if (!SplitPair(aData, first, second))
            return Answer(KWrongData);
        // A flag of its own keeps the PUK check from verifying the user. Success replaces the PIN
        // and its try count but leaves iUserVerified as it was.
        bool unblocked = false;
        TBytes checked = CheckPin(iPuk, first, unblocked);
        if (unblocked)
            iUserPin = TPin{second};
        return checked;
    }
    case 0x43:
        iUserVerified = false;
        return Answer(KOk);
    case 0x45: {
        // Without a length aLe is -1, which would turn into a huge size if it were not raised to
        // 0.
        TBytes random(std::size_t(std::max(aLe, 0)));
        RAND_bytes(random.data(), int(random.size()));
        return Answer(KOk, random);
    }
    case 0x46:
    case 0x47:
        // Parts before the last get a bare 9000; the digest comes with the completing part and
        // covers everything gathered.
        if (!Chain(aIns, aP2, 240, aData))
            return Answer(KOk);
        return Answer(KOk, Sha(aIns == 0x46 ? EVP_sha1() : EVP_sha256(), iChained));
    case 0x48:
        iKeys.clear();
        return Answer(KOk);
    case 0x49:
        // Looks at slot 0 alone; a key made in another slot does not show here.
        return Answer(KOk, {std::uint8_t(iKeys.count(0) ? 1 : 0)});
    case 0x50: {
        if (!iUserVerified)
            return Answer(KSecurity);
        if (aData.size() != 2)
            return Answer(KWrongLength);
        // High byte first: 04 00 asks for 1024 bits.
        const int bits = (aData[0] << 8) | aData[1];
        if (bits < 512 || bits > 2048)
            return Answer(KWrongData);
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t(bits));
        if (!key)
            return Answer(0x6F00);
        // A key already in the slot is freed here. This comes after the null check, so a failed
        // generation keeps the old key.
        iKeys[aP1].reset(key);
        return Answer(KOk);
    }
    case 0x51: {
        auto key = iKeys.find(aP1);
        if (key == iKeys.end())
            return Answer(KNotFound);
        // Starting from null makes OpenSSL allocate the number, which is then ours to free.
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(key->second.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        TBytes modulus(std::size_t(BN_num_bytes(n)));
        BN_bn2bin(n, modulus.data());
        BN_free(n);
        return Answer(KOk, modulus);
    }
    case 0x52:
    case 0x53:
        // Encryption uses slot 0 whatever P1 says, while signing takes the slot from P1.
        return Rsa(aIns, aIns == 0x53 ? 0 : aP1, aData);
    case 0x54:
        // The ciphertext of a 2048-bit key is 256 bytes, one more than the count byte can express,
        // so it arrives as 255 and 1.
        if (!Chain(aIns, aP2, 255, aData))
            return Answer(KOk);
        return Rsa(aIns, aP1, iChained);
    case 0x55: {
        if (aData.size() != 4)
            return Answer(KWrongLength);
        if (iObjects.count(aP1))
            return Answer(KExists);
        // Indexing creates the object. Data of FF 01 00 10 makes one that anyone may read, that
        // only the verified user may write, and that holds 16 zero bytes.
        TObject& object = iObjects[aP1];
        object.iReadPin = aData[0];
        object.iWritePin = aData[1];
        object.iData.assign(std::size_t((aData[2] << 8) | aData[3]), 0);
        return Answer(KOk);
    }
    case 0x56:
        return Answer(iObjects.erase(aP1) ? KOk : KNotFound);
    case 0x57: {
        auto object = iObjects.find(aP1);
        if (object == iObjects.end())
            return Answer(KNotFound);
        const std::size_t size = object->second.iData.size();
        // The same four bytes that 0x55 takes, in the same order.
        return Answer(KOk, {object->second.iReadPin, object->second.iWritePin,
                            std::uint8_t(size >> 8), std::uint8_t(size)});
    }
    case 0x58:
        return ReadObject(aP1, aData);
    case 0x59:
        return WriteObject(aP1, aData);
    case 0x70:
        return DhPublic();
    case 0x72:
        return Aes(aData);
    case 0x73:
        if (aP1 != 1 && aP1 != 2)
            return Answer(KWrongP1P2);
        // The chain is kept by instruction, not by P1, so P1 of the closing command decides
        // whether the data becomes iDhP or iDhG.
        if (!Chain(aIns, aP2, 255, aData))
            return Answer(KOk);
        (aP1 == 1 ? iDhP : iDhG) = iChained;
        return Answer(KOk);
    case 0x74:
    case 0x75:
        // Both instructions give SHA-256, but changing from one to the other midway starts a new
        // chain.
        if (!Chain(aIns, aP2, 255, aData))
            return Answer(KOk);
        return Answer(KOk, Sha(EVP_sha256(), iChained));
    default:
        return Answer(KBadIns);
    }
}

TBytes TCardApplet::Rsa(std::uint8_t aIns, std::uint8_t aKey, const TBytes& aData)
{
    // Encryption needs only the public half of the key and so no PIN; signing and decrypting do.
    if (aIns != 0x53 && !iUserVerified)
        return Answer(KSecurity);
    auto key = iKeys.find(aKey);
    if (key == iKeys.end())
        return Answer(KNotFound);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key->second.get(), nullptr);
    int ready = aIns == 0x52 ? EVP_PKEY_sign_init(context)
                : aIns == 0x53 ? EVP_PKEY_encrypt_init(context)
                               : EVP_PKEY_decrypt_init(context);
    if (ready > 0)
        ready = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    // Keys are at most 2048 bits, so a result takes up to 256 bytes and fits.
    TBytes out(512);
    std::size_t length = out.size();
    // Stays 0 when the setup fails, so that ends in the same 6A80 as a failed operation, after the
    // context is freed.
    int done = 0;
    if (ready > 0) {
        // No digest is set on the context, so the data is padded and signed as it came, without a
        // digest identifier being added.
        done = aIns == 0x52 ? EVP_PKEY_sign(context, out.data(), &length, aData.data(), aData.size())
               : aIns == 0x53
                   ? EVP_PKEY_encrypt(context, out.data(), &length, aData.data(), aData.size())
                   : EVP_PKEY_decrypt(context, out.data(), &length, aData.data(), aData.size());
    }
    EVP_PKEY_CTX_free(context);
    if (done <= 0)
        return Answer(KWrongData);
    out.resize(length);
    return Answer(KOk, out);
}

// Each call draws a new private x below p and answers g^x mod p; with p 23, g 5 and x 6 that is 8.
// Both numbers are stored without leading zeros, so the answer can be shorter than p.
TBytes TCardApplet::DhPublic()
{
    if (iDhP.empty() || iDhG.empty())
        return Answer(KConditions);
    BN_CTX* context = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(iDhP.data(), int(iDhP.size()), nullptr);
    BIGNUM* g = BN_bin2bn(iDhG.data(), int(iDhG.size()), nullptr);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    BN_rand_range(x, p);
    BN_mod_exp(y, g, x, p, context);
    // BN_bn2bin writes as many bytes as the number needs, so the buffer must have that size first.
    iDhPrivate.assign(std::size_t(BN_num_bytes(x)), 0);
    BN_bn2bin(x, iDhPrivate.data());
    TBytes out(std::size_t(BN_num_bytes(y)));
    BN_bn2bin(y, out.data());
    BN_free(p);
    BN_free(g);
    BN_clear_free(x);
    BN_free(y);
    BN_CTX_free(context);
    return Answer(KOk, out);
}

TBytes TCardApplet::Aes(const TBytes& aData)
{
    // Two parameter bytes, then each stream as a count and its blocks.
    if (aData.size() < 4)
        return Answer(KWrongLength);
    const std::size_t first = aData[2];
    // The second count has to lie inside the data before it is read. One block to encipher and
    // none to decipher makes 2 + 1 + 16 + 1 = 20 bytes, with the second count at index 19.
    if (3 + first >= aData.size())
        return Answer(KWrongLength);
    const std::size_t second = aData[3 + first];
    if (4 + first + second != aData.size() || first % 16 || second % 16)
        return Answer(KWrongLength);
    TBytes out;
    auto run = [&](const std::uint8_t* aIn, std::size_t aLength, bool aEncrypt) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, iAesKey, nullptr, aEncrypt);
        // The streams are whole blocks, so the output is as long as the input. With padding on,
        // deciphering would hold back the last block.
        EVP_CIPHER_CTX_set_padding(context, 0);
        out.push_back(std::uint8_t(aLength));
        // Kept as an index, because the resize may move the buffer.
        const std::size_t at = out.size();
        out.resize(at + aLength);
        int length = 0;
        if (aLength > 0)
            EVP_CipherUpdate(context, out.data() + at, &length, aIn, int(aLength));
        EVP_CIPHER_CTX_free(context);
    };
    // The order of these calls is the order of the answer: the count and blocks enciphered, then
    // the count and blocks deciphered.
    run(aData.data() + 3, first, true);
    run(aData.data() + 4 + first, second, false);
    return Answer(KOk, out);
}

TBytes TCardApplet::ReadObject(std::uint8_t aId, const TBytes& aData)
{
    auto object = iObjects.find(aId);
    if (object == iObjects.end())
        return Answer(KNotFound);
    // The data is a count and a two-byte offset, high byte first. A missing object is reported
    // before the PIN is looked at.
    if (aData.size() != 3)
        return Answer(KWrongLength);
    if (!Allowed(object->second.iReadPin))
        return Answer(KSecurity);
    const std::size_t offset = std::size_t((aData[1] << 8) | aData[2]);
    const TBytes& stored = object->second.iData;
    // An offset equal to the size is allowed and reads nothing. From 16 stored bytes, asking for
    // 32 at offset 10 gives the last 6.
    if (offset > stored.size())
        return Answer(KOutOfRange);
    const std::size_t count = std::min<std::size_t>(aData[0], stored.size() - offset);
    return Answer(KOk, TBytes(stored.begin() + long(offset), stored.begin() + long(offset + count)));
}

TBytes TCardApplet::WriteObject(std::uint8_t aId, const TBytes& aData)
{
    auto object = iObjects.find(aId);
    if (object == iObjects.end())
        return Answer(KNotFound);
    // The first test guards aData[0] against empty data and makes sure both offset bytes are
    // there.
    if (aData.size() < 3 || aData.size() != 3u + aData[0])
        return Answer(KWrongLength);
    if (!Allowed(object->second.iWritePin))
        return Answer(KSecurity);
    const std::size_t offset = std::size_t((aData[1] << 8) | aData[2]);
    TBytes& stored = object->second.iData;
    // Unlike a read, a write past the end is refused whole: with 16 bytes stored, 6 fit at offset
    // 10 and 7 change nothing. The object keeps its size.
    if (offset + aData[0] > stored.size())
        return Answer(KNoSpace);
    std::copy(aData.begin() + 3, aData.end(), stored.begin() + long(offset));
    return Answer(KOk);
}

} // namespace cardsim
