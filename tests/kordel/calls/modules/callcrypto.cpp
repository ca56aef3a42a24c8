// A test module offering the session crypto object (102, 125) with scripted
// key blocks and a real packet token of a fixed key, so that two managers'
// voice legs hear each other.
#include <algorithm>
#include <memory>

#include "cryptoapi/module.h"
#include "cryptoapi/sessioncrypto.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"
#include "rtptoken.h"
#include "testcallcrypto.h"

namespace {

// sizeof KName counts the terminating zero, so the name is given to SetNameL as 15 bytes for 14
// letters.
constexpr char KName[] = "TestCallCrypto";
constexpr TInt KRefused = -5;
// RtpTokenL uses these bytes whatever blocks went back and forth, so the scripted texts have no
// influence on the voice key.
constexpr TUint8 KCallKey[16] = {0x42, 0x13, 0x77, 0x01, 0x5a, 0x66, 0x20, 0x31,
                                 0x9e, 0x04, 0xc1, 0x7b, 0x38, 0xd2, 0x45, 0x10};

class CTestCallCrypto final : public MSessionCrypto, public MTestCallCrypto
{
public:
    // The unique_ptr owns the object until it has its name and type; only then does release() pass
    // it to the caller, whose Release() call deletes it.
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        std::unique_ptr<CTestCallCrypto> self(new CTestCallCrypto(aHost));
        self->SetNameL(KName, sizeof KName, nullptr, 0);
        self->SetType(ECryptoTypeSessionCrypto);
        return self.release();
    }
    void Release() override { delete this; }

    // The address is kept even when "refused@test" gets the answer 1, and later blocks are built
    // from it.
    TInt SetOwnAddressL(TInt, const TUint8* aAddress, TInt aLength, TInt) override
    {
        iOwn = Text(aAddress, aLength);
        return iOwn == "refused@test" ? 1 : KErrNone;
    }
    // Duplicates are not filtered: an address added twice is listed twice, until ResetMemberL
    // drops both entries.
    TInt AddMemberL(const TUint8* aAddress, TInt aLength, TInt) override
    {
        iMembers.push_back(Text(aAddress, aLength));
        iCalls.push_back("add " + iMembers.back());
        return KErrNone;
    }
    // The query is logged too, so a mere lookup shows up in Calls().
    TBool HasMemberL(const TUint8* aAddress, TInt aLength) override
    {
        const std::string address = Text(aAddress, aLength);
        iCalls.push_back("has " + address);
        return std::find(iMembers.begin(), iMembers.end(), address) != iMembers.end();
    }
    // Every entry equal to the address goes. An unknown address changes nothing in the list but is
    // still logged.
    void ResetMemberL(const TUint8* aAddress, TInt aLength) override
    {
        const std::string address = Text(aAddress, aLength);
        iCalls.push_back("reset " + address);
        iMembers.erase(std::remove(iMembers.begin(), iMembers.end(), address), iMembers.end());
    }
    // It works through ResetMemberL and therefore appears in the log as "reset", not under a name
    // of its own.
    TInt RemoveMemberL(const TUint8* aAddress, TInt aLength) override
    {
        ResetMemberL(aAddress, aLength);
        return KErrNone;
    }
    CKVString* NewCallKeyL(TInt* aError) override { return Block("new:", aError); }
    // Neither logged nor refused: even KNoKeyAddress gets its "session:nokey@test".
    CKVString* SessionKeyL() override { return String("session:" + iOwn); }
    CKVString* JoinKeyL(TInt* aError) override { return Block("join:", aError); }
    // The signature has no room for an error, so a null result is the only sign that Block
    // refused.
    CKVString* InviteToCallKeyL(TInt) override
    {
        TInt error = KErrNone;
        return Block("invite:", &error);
    }
    // The block is logged before it is judged, so a refused one is in Calls() as well.
    // "member:bob@test" adds "bob@test", the text after the seven letters of the prefix; a block
    // without that prefix succeeds and adds nobody.
    TInt SetMemberKeyL(const TUint8* aBlock, TInt aLength) override
    {
        const std::string block = Text(aBlock, aLength);
        iCalls.push_back("member " + block);
        if (block == KBadBlock)
            return KRefused;
        // "member:<address>" names the member it comes from.
        if (block.rfind("member:", 0) == 0)
            iMembers.push_back(block.substr(7));
        return KErrNone;
    }
    CKVString* AnswerBlockL(const TUint8* aBlock, TInt aLength, TInt* aError) override
    {
        *aError = KErrNone;
        return String("answer:" + Text(aBlock, aLength));
    }
    TInt AcceptSecondBlockL(const TUint8* aBlock, TInt aLength) override
    {
        return Checked("second ", aBlock, aLength);
    }
    TInt TakeInviteKeyL(const TUint8* aBlock, TInt aLength) override
    {
        return Checked("invitekey ", aBlock, aLength);
    }
    TInt SetSessionKeyL(const TUint8* aBlock, TInt aLength) override
    {
        return Checked("sesk ", aBlock, aLength);
    }
    CKvRtpToken* RtpTokenL(TInt* aError) override
    {
        *aError = KErrNone;
        return CAesRtpToken::NewL(Host(), KCallKey, sizeof KCallKey);
    }

    std::vector<std::string> Calls() const override { return iCalls; }
    std::vector<std::string> Members() const override { return iMembers; }

private:
    explicit CTestCallCrypto(MCryptoHost* aHost) : MSessionCrypto(aHost) {}
    // The length decides where the text ends, so a block needs no terminating zero. It must not be
    // negative, since the cast would make it huge.
    static std::string Text(const TUint8* aData, TInt aLength)
    {
        return std::string(reinterpret_cast<const char*>(aData), std::size_t(aLength));
    }
    static CKVString* String(const std::string& aText)
    {
        return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(aText.data()),
                                      TInt(aText.size()));
    }
    // With the own address "me@test", "join:" gives the block "join:me@test", while the log holds
    // just "join:". The entry is written before the refusal, so failed attempts count as calls.
    CKVString* Block(const char* aKind, TInt* aError)
    {
        iCalls.push_back(std::string(aKind));
        if (iOwn == KNoKeyAddress) {
            *aError = KRefused;
            return nullptr;
        }
        *aError = KErrNone;
        return String(aKind + iOwn);
    }
    // The callers' prefixes end in a space, which makes log lines such as "invitekey caller-key".
    TInt Checked(const char* aCall, const TUint8* aBlock, TInt aLength)
    {
        const std::string block = Text(aBlock, aLength);
        iCalls.push_back(aCall + block);
        return block == KBadBlock ? KRefused : KErrNone;
    }

    std::string iOwn;
    std::vector<std::string> iMembers;
    std::vector<std::string> iCalls;
};

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KName, CTestCallCrypto::NewL, ECryptoTypeSessionCrypto,
                    KSessionCryptoObjectId),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
