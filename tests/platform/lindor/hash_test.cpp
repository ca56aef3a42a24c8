/*
 * Checks the module's six hashes against fixed digests of "abc" and of empty input. One table
 * holds each hash's id, name, OID and digests, and the tests walk it or index into it. A hash
 * object carries a running state that UpdateL feeds, FinishL reads out and clears, and StartL or
 * Reset discards, while DigestL works apart from that state. Bad arguments are expected as leaves,
 * and lookup by name must reach the same rows as lookup by id.
 */
#include <string>
#include <vector>

#include "cryptoapi/errors.h"
#include "cryptoapi/hash.h"
#include "kvcommon/leave.h"
#include "lindorfixture.h"

namespace {

// One row of expectations. The digests are lower-case hex, as the fixture's Hex writes them, so
// upper-case digits here would never match.
struct THashCase
{
    TInt32 iId;
    const char* iName;
    std::vector<TUint8> iOid;
    const char* iAbc;
    const char* iEmpty;
};

// Rows are in id order from 1, so id n sits at index n - 1. OneShotLeavesTheRunningHashAlone
// counts on that when it takes KHashes[2] for id 3.
const THashCase KHashes[] = {
    {1, "MD5", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05},
     "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
    {2, "SHA1", {0x2B, 0x0E, 0x03, 0x02, 0x1A}, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {3, "SHA256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {4, "SHA384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
     "8086072ba1e7cc2358baeca134c825a7",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
     "274edebfe76f65fbd51ad2f14898b95b"},
    {5, "SHA512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {6, "RIPEMD160", {0x2B, 0x24, 0x03, 0x02, 0x01}, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc",
     "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
};

using LindorHash = LindorTest;

TEST_F(LindorHash, KnownAnswersByEveryRoute)
{
    for (const THashCase& c : KHashes) {
        SCOPED_TRACE(c.iName);
        // One object serves the whole row, so each step also depends on the step before having
        // left it in a fresh state.
        auto hash = Create<CBaseHash>(c.iId, ECryptoTypeHash);
        ASSERT_NE(hash, nullptr);
        TInt length = 0;
        EXPECT_STREQ(hash->Name(&length), c.iName);
        const TUint8* oid = hash->Oid(&length);
        // length was overwritten by Oid, so the range covers the OID's bytes and not the name's
        // length.
        EXPECT_EQ(std::vector<TUint8>(oid, oid + length), c.iOid);

        TOwned<CKVString> oneShot(hash->DigestL(Bytes("abc"), 3));
        EXPECT_EQ(Hex(oneShot.get()), c.iAbc);
        // A null pointer is accepted as long as the length is 0; NullDataWithALengthIsRefused
        // covers the other case.
        TOwned<CKVString> empty(hash->DigestL(nullptr, 0));
        EXPECT_EQ(Hex(empty.get()), c.iEmpty);

        // Fed in pieces, with empty pieces between.
        hash->UpdateL(Bytes("a"), 1);
        hash->UpdateL(nullptr, 0);
        hash->UpdateL(Bytes("bc"), 2);
        TOwned<CKVString> pieces(hash->FinishL());
        EXPECT_EQ(Hex(pieces.get()), c.iAbc);
        // Finishing starts it again.
        TOwned<CKVString> nothing(hash->FinishL());
        EXPECT_EQ(Hex(nothing.get()), c.iEmpty);

        // Start and Reset both drop what was fed.
        hash->UpdateL(Bytes("zzz"), 3);
        hash->StartL();
        hash->UpdateL(Bytes("abc"), 3);
        TOwned<CKVString> started(hash->FinishL());
        EXPECT_EQ(Hex(started.get()), c.iAbc);
        hash->UpdateL(Bytes("zzz"), 3);
        hash->Reset();
        TOwned<CKVString> reset(hash->FinishL());
        EXPECT_EQ(Hex(reset.get()), c.iEmpty);
    }
}

// Digests "xyz" between feeding "ab" and "c". If DigestL shared the running state, the final value
// would not be the digest of "abc".
TEST_F(LindorHash, OneShotLeavesTheRunningHashAlone)
{
    auto hash = Create<CBaseHash>(3, ECryptoTypeHash);
    hash->UpdateL(Bytes("ab"), 2);
    TOwned<CKVString> other(hash->DigestL(Bytes("xyz"), 3));
    hash->UpdateL(Bytes("c"), 1);
    TOwned<CKVString> value(hash->FinishL());
    EXPECT_EQ(Hex(value.get()), KHashes[2].iAbc);
}

TEST_F(LindorHash, NullDataWithALengthIsRefused)
{
    auto hash = Create<CBaseHash>(2, ECryptoTypeHash);
    // Neither call has an error code to return, so the refusal arrives as a leave and TrapLeave
    // gives back its code.
    EXPECT_EQ(TrapLeave([&] { hash->UpdateL(nullptr, 4); }), KErrCryptoArgument);
    EXPECT_EQ(TrapLeave([&] { hash->DigestL(nullptr, 4); }), KErrCryptoArgument);
}

TEST_F(LindorHash, EveryRowIsFoundByNameToo)
{
    for (const THashCase& c : KHashes) {
        SCOPED_TRACE(c.iName);
        // The length passed counts the terminating zero: "MD5" is given as 3 + 1 = 4.
        TOwned<CBaseCryptoObject> byName(iHost->CreateObjectByNameL(
            c.iName, TInt(std::char_traits<char>::length(c.iName)) + 1, ECryptoTypeHash));
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName->Type(), ECryptoTypeHash);
    }
    // Id 3 exists, but as a hash. Asking for it as a random source gives null, so both id and type
    // must match.
    EXPECT_EQ(iHost->CreateObjectL(3, ECryptoTypeRandom), nullptr);
}

} // namespace
