/*
 * Runs the key exchange of one call: it tracks the members, makes or accepts the call key and
 * passes it to the packet tokens through a shared state. SetOwnAddressL comes first, since it
 * makes the ephemeral value that own blocks and key agreement need. Members' blocks pass
 * VerifyMemberL and are stored by TakeMemberL; KeyBlockL then seals the call key for each keyed
 * member, and AcceptSecondBlockL opens such a block on the other side. Each change of key is
 * installed in the shared state before the object's own fields follow, so a failed install leaves
 * those fields as they were.
 */
#include "sessioncrypto.h"

#include <ctime>

#include "common/address.h"
#include "common/names.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

using namespace KeyBlocks;

namespace {

// Sealing in KeyBlockL and opening in AcceptSecondBlockL must both use this string, or they derive
// different wrap keys.
constexpr char KWrapInfo[] = "pravik call key wrap";
constexpr std::size_t KCallKeyLength = 32;
constexpr TInt KMaxBlock = 1 << 16;

// An all-zero id means that the block's sender knew no call yet; OwnBlockL puts it there while
// iHasCall is false.
bool IsZero(const TCallId& aId)
{
    for (TUint8 byte : aId)
        if (byte != 0)
            return false;
    return true;
}

TBytes Bytes(const CKVString* aString)
{
    return aString == nullptr ? TBytes() : TBytes(aString->Ptr(), aString->Ptr() + aString->Length());
}

struct TReleaser
{
    void operator()(CKVBase* aObject) const noexcept { aObject->Release(); }
};

} // namespace

CBaseCryptoObject* CSessionCrypto::NewL(MCryptoHost* aHost)
{
    THeldPtr<CSessionCrypto> self(new CSessionCrypto(aHost));
    self->ConstructL();
    return NamedL(self.release(), KNameSessionCrypto, sizeof KNameSessionCrypto);
}

CSessionCrypto::~CSessionCrypto() = default;

void CSessionCrypto::Release()
{
    delete this;
}

void CSessionCrypto::ConstructL()
{
    SetType(ECryptoTypeSessionCrypto);
    // The tokens from RtpTokenL are given this same object, so InstallL reaches them without their
    // being made anew.
    iState = std::make_shared<TCallKeyState>();
}

// Gives the form used as key in iMembers and compared with iOwnAddress. Null or a length of 0 or
// less gives an empty string, which SetOwnAddressL and AddMemberL refuse.
std::string CSessionCrypto::Folded(const TUint8* aAddress, TInt aLength)
{
    if (aAddress == nullptr || aLength <= 0)
        return std::string();
    return FoldedAddress(std::string(reinterpret_cast<const char*>(aAddress), std::size_t(aLength)));
}

CKVString* CSessionCrypto::ToStringL(const TBytes& aBytes)
{
    return CBufData::NewFromDataL(aBytes.data(), TInt(aBytes.size()));
}

TInt CSessionCrypto::SetOwnAddressL(TInt, const TUint8* aAddress, TInt aLength, TInt)
{
    std::string address = Folded(aAddress, aLength);
    if (address.empty() || address.size() > 512)
        return KErrSecurityMalformed;
    // The call's ephemeral value, made here so that no later operation
    // changes the object half-way by making it.
    if (!iEphemeral) {
        // iEphemeral is set last, as it is what marks the pair as made: if deriving the public
        // value leaves, the next call starts afresh. A later change of address keeps the pair.
        TPkey ephemeral = Ossl::NewX25519L();
        iEphemeralPublic = Ossl::X25519PublicL(ephemeral.get());
        iEphemeral = std::move(ephemeral);
    }
    iOwnAddress.swap(address);
    return KErrNone;
}

TInt CSessionCrypto::AddMemberL(const TUint8* aAddress, TInt aLength, TInt)
{
    const std::string address = Folded(aAddress, aLength);
    if (address.empty() || address.size() > 512)
        return KErrSecurityMalformed;
    // Our own address is accepted but not listed, so no key is sealed for ourselves. A member
    // added twice keeps the public value it already has.
    if (address != iOwnAddress)
        iMembers.try_emplace(address);
    return KErrNone;
}

TBool CSessionCrypto::HasMemberL(const TUint8* aAddress, TInt aLength)
{
    const auto member = iMembers.find(Folded(aAddress, aLength));
    // Being listed is not enough: iKeyed is set once a verified member block has brought the
    // ephemeral value.
    return member != iMembers.end() && member->second.iKeyed;
}

// Drops the whole entry, not just its key, so the member must be added again before AnswerBlockL
// takes its block. The call key stays, unlike in RemoveMemberL.
void CSessionCrypto::ResetMemberL(const TUint8* aAddress, TInt aLength)
{
    iMembers.erase(Folded(aAddress, aLength));
}

TInt CSessionCrypto::RemoveMemberL(const TUint8* aAddress, TInt aLength)
{
    const auto member = iMembers.find(Folded(aAddress, aLength));
    if (member == iMembers.end())
        return KErrNotFound;
    // The removed member knows the current key, so a new one starts the next generation, for
    // example 2 after 1. Nothing is sent here: the remaining members get the key from the next
    // block SessionKeyL or AnswerBlockL builds.
    if (!iKey.empty()) {
        TSecret key = NewKeyL();
        InstallL(key, iCallId, iEpoch + 1);
        iKey = std::move(key);
        ++iEpoch;
    }
    iMembers.erase(member);
    return KErrNone;
}

MSessionObject* CSessionCrypto::IdentityL(TInt& aError)
{
    aError = KErrNone;
    if (iOwnAddress.empty()) {
        aError = KErrSecurityState;
        return nullptr;
    }
    CBaseCryptoObject* object =
        Host() != nullptr ? Host()->CreateObjectL(101, ECryptoTypeSecuritySession) : nullptr;
    // The cast gives null both for no object and for one of another kind; the latter is still ours
    // to release.
    auto* session = dynamic_cast<MSessionObject*>(object);
    if (session == nullptr) {
        if (object != nullptr)
            object->Release();
        aError = KErrSecurityObjectMissing;
        return nullptr;
    }
    // Only the session the login registered holds the unlocked key.
    if (!session->IsRegistered() || !session->KeepsPin()) {
        // A registered session belongs to the host, so only an unregistered one is released here.
        if (!session->IsRegistered())
            session->Release();
        aError = KErrSecurityKeyFailed;
        return nullptr;
    }
    return session;
}

TBytes CSessionCrypto::SignedByUsL(const char* aLabel, const TBytes& aBody)
{
    TInt error = KErrNone;
    MSessionObject* identity = IdentityL(error);
    User::LeaveIfError(error);
    // The label is signed but not sent: the block returned is body and signature, and the verifier
    // puts the label in front again.
    const TBytes toSign = ToBeSigned(aLabel, aBody);
    std::unique_ptr<CKVString, TReleaser> signature(
        identity->SignL(toSign.data(), TInt(toSign.size()), &error));
    User::LeaveIfError(error);
    if (!signature)
        User::Leave(KErrSecurityKeyFailed);
    return SignedL(aBody, Bytes(signature.get()));
}

TBytes CSessionCrypto::OwnBlockL(const TCallId& aCallId, TUint32 aEpoch)
{
    TInt error = KErrNone;
    MSessionObject* identity = IdentityL(error);
    User::LeaveIfError(error);
    std::vector<TBytes> chain;
    // Index 0 must be the signer's own certificate, because receivers check the signature with the
    // first of the chain. The chain ends at the first missing index or after 4.
    for (TInt i = 0; i < TInt(KMaxChain); ++i) {
        std::unique_ptr<CKVString, TReleaser> cert(identity->SignerCertificateL(i));
        if (!cert)
            break;
        chain.push_back(Bytes(cert.get()));
    }
    if (chain.empty())
        User::Leave(KErrSecurityKeyFailed);
    if (!iEphemeral)
        User::Leave(KErrSecurityState);
    TBytes block = SignedByUsL(
        KMemberLabel, MemberBodyL(aCallId, aEpoch, iOwnAddress, iEphemeralPublic, chain));
    return block;
}

TBytes CSessionCrypto::OwnBlockL()
{
    // Before a call is known the block carries the zero id, which SetMemberKeyL takes but
    // TakeInviteKeyL refuses.
    return OwnBlockL(iHasCall ? iCallId : TCallId{}, iEpoch);
}

// Goes from cheap checks to costly ones. On an error aBlock may be partly filled and must not be
// used.
TInt CSessionCrypto::VerifyMemberL(const TUint8* aData, TInt aLength, TMemberBlock& aBlock)
{
    if (aData == nullptr || aLength <= 0 || aLength > KMaxBlock ||
        !ParseMember(aData, std::size_t(aLength), aBlock) ||
        aBlock.iPublic.size() != Ossl::KX25519Length)
        return KErrSecurityMalformed;
    // Only the parsed copy is folded; iSigned keeps the bytes as sent, so the signature still
    // matches.
    aBlock.iAddress = FoldedAddress(aBlock.iAddress);
    if (aBlock.iAddress == iOwnAddress)
        return KErrSecurityWrongSession;
    // A block with the zero id, or one that comes before we have a call, passes; TakeMemberL
    // decides whether that will do.
    if (iHasCall && !IsZero(aBlock.iCallId) && aBlock.iCallId != iCallId)
        return KErrSecurityWrongSession;
    // Peers must hold certificates of the authority that certified us.
    TInt error = KErrNone;
    MSessionObject* identity = IdentityL(error);
    if (identity == nullptr)
        return error;
    std::vector<TX509> anchors;
    // Walks down from index 3 and stops at the first certificate that parses, so with a chain of
    // three it is the one at index 2 that becomes the only anchor.
    for (TInt i = TInt(KMaxChain) - 1; i >= 0 && anchors.empty(); --i) {
        std::unique_ptr<CKVString, TReleaser> cert(identity->SignerCertificateL(i));
        if (cert)
            if (TX509 root = Ossl::ParseCertificate(cert->Ptr(), std::size_t(cert->Length())))
                anchors.push_back(std::move(root));
    }
    std::vector<TX509> chain;
    for (const TBytes& der : aBlock.iChain) {
        TX509 cert = Ossl::ParseCertificate(der.data(), der.size());
        if (!cert)
            return KErrSecurityMalformed;
        chain.push_back(std::move(cert));
    }
    // The name check ties the certificate to the announced address; without it a certified member
    // could announce itself under another's address.
    if (!Ossl::VerifyChainL(chain, anchors, std::int64_t(std::time(nullptr))) ||
        !Ossl::NamesAddress(chain.front().get(), aBlock.iAddress))
        return KErrSecurityUntrusted;
    const TBytes toVerify = ToBeSigned(KMemberLabel, aBlock.iSigned);
    if (!Ossl::VerifyL(chain.front().get(), toVerify.data(), toVerify.size(), aBlock.iSignature))
        return KErrSecurityBadProof;
    return KErrNone;
}

// aMustBeListed refuses senders not added before, aNeedsCall refuses the zero id. Without
// aMustBeListed an unknown sender becomes a member here.
TInt CSessionCrypto::TakeMemberL(const TUint8* aData, TInt aLength, bool aMustBeListed,
                                 bool aNeedsCall, std::string& aWho)
{
    TMemberBlock block;
    const TInt error = VerifyMemberL(aData, aLength, block);
    if (error != KErrNone)
        return error;
    if (aNeedsCall && IsZero(block.iCallId))
        return KErrSecurityWrongSession;
    if (aMustBeListed && iMembers.count(block.iAddress) == 0)
        return KErrSecurityUntrusted;
    std::string who = block.iAddress;
    // Nothing changes before the last allocation.
    TMember& member = iMembers[block.iAddress];
    member.iPublic.swap(block.iPublic);
    member.iKeyed = true;
    // The first block that names a call settles which call this is; blocks of other calls are
    // refused from then on. Key and generation stay as they are.
    if (!iHasCall && !IsZero(block.iCallId)) {
        iCallId = block.iCallId;
        iHasCall = true;
    }
    aWho.swap(who);
    return KErrNone;
}

TBytes CSessionCrypto::ContextL(const TCallId& aCallId, TUint32 aEpoch)
{
    // Holds no addresses, unlike WrapContextL, since the members must all derive the same packet
    // keys from one call key.
    TWireWriter writer;
    writer.Raw(aCallId.data(), aCallId.size());
    writer.U32(aEpoch);
    return std::move(writer.Bytes());
}

TSecret CSessionCrypto::NewKeyL()
{
    TSecret key(KCallKeyLength);
    Ossl::RandomL(key.data(), key.size());
    return key;
}

// Leaves iKey, iEpoch and iCallId alone; callers set them after it returns.
void CSessionCrypto::InstallL(const TSecret& aKey, const TCallId& aCallId, TUint32 aEpoch)
{
    iState->InstallL(Host(), aKey, ContextL(aCallId, aEpoch));
}

TBytes CSessionCrypto::KeyBlockL(const std::string& aOnly)
{
    // Our whole member block travels inside, giving the recipient the certificate for the
    // signature and the ephemeral value for the key agreement.
    const TBytes sender = OwnBlockL();
    std::vector<TRecipient> recipients;
    for (const auto& [address, member] : iMembers) {
        // A member without a verified block has no public value to agree a key with, so it is
        // passed over.
        if (!member.iKeyed || (!aOnly.empty() && address != aOnly))
            continue;
        // ParseKey refuses more than 64 recipients, so a 65th ends the build here.
        if (recipients.size() == KMaxRecipients)
            User::Leave(KErrSecurityState);
        const TSecret shared = Ossl::X25519SharedL(iEphemeral.get(), member.iPublic);
        const TBytes context = WrapContextL(iCallId, iEpoch, iOwnAddress, address);
        const TSecret wrapKey =
            Ossl::HkdfL(shared, context, KWrapInfo, 32);
        // The context goes in twice, into the wrap key and as additional data, so a sealed key
        // opens only for this call, generation, sender and recipient.
        recipients.push_back({address, Ossl::SealL(wrapKey, iKey.data(), iKey.size(), context)});
    }
    return SignedByUsL(KKeyLabel, KeyBodyL(iCallId, iEpoch, sender, recipients));
}

CKVString* CSessionCrypto::NewCallKeyL(TInt* aError)
{
    TInt ignored = 0;
    TInt& error = aError != nullptr ? *aError : ignored;
    CKVString* block = nullptr;
    error = TrapLeave([&] {
        // With a call already known no new key is made; the caller gets our member block for that
        // call.
        if (iHasCall) {
            block = ToStringL(OwnBlockL());
            return;
        }
        // Block and token first; the call is the object's once both stand.
        TCallId id;
        Ossl::RandomL(id.data(), id.size());
        TSecret key = NewKeyL();
        THeldPtr<CKVString> made(ToStringL(OwnBlockL(id, 1)));
        InstallL(key, id, 1);
        iCallId = id;
        iHasCall = true;
        iKey = std::move(key);
        iEpoch = 1;
        block = made.release();
    });
    return block;
}

CKVString* CSessionCrypto::SessionKeyL()
{
    TInt error = KErrNone;
    MSessionObject* identity = IdentityL(error);
    // Without a usable identity the result is an empty string, not null.
    if (identity == nullptr)
        return CBufData::NewL(0);
    // Without the call key we can only announce ourselves; with it, the block carries the key to
    // each keyed member.
    return ToStringL(iKey.empty() ? OwnBlockL() : KeyBlockL(std::string()));
}

CKVString* CSessionCrypto::JoinKeyL(TInt* aError)
{
    TInt ignored = 0;
    TInt& error = aError != nullptr ? *aError : ignored;
    CKVString* block = nullptr;
    error = TrapLeave([&] { block = ToStringL(OwnBlockL()); });
    return block;
}

CKVString* CSessionCrypto::InviteToCallKeyL(TInt)
{
    // An invitation needs the key, but what goes out is our member block, which names the call and
    // does not contain the key.
    if (iKey.empty())
        return nullptr;
    return ToStringL(OwnBlockL());
}

TInt CSessionCrypto::SetMemberKeyL(const TUint8* aBlock, TInt aLength)
{
    std::string who;
    // A holder of the key sends it only to the members it was given.
    return TakeMemberL(aBlock, aLength, !iKey.empty(), false, who);
}

CKVString* CSessionCrypto::AnswerBlockL(const TUint8* aBlock, TInt aLength, TInt* aError)
{
    TInt ignored = 0;
    TInt& error = aError != nullptr ? *aError : ignored;
    if (iKey.empty()) {
        error = KErrSecurityState;
        return nullptr;
    }
    std::string who;
    error = TakeMemberL(aBlock, aLength, true, false, who);
    if (error != KErrNone)
        return nullptr;
    // Sealed for the member just taken alone, so the others are not sent the key again.
    return ToStringL(KeyBlockL(who));
}

TInt CSessionCrypto::AcceptSecondBlockL(const TUint8* aBlock, TInt aLength)
{
    TKeyBlock block;
    if (aBlock == nullptr || aLength <= 0 || aLength > KMaxBlock ||
        !ParseKey(aBlock, std::size_t(aLength), block))
        return KErrSecurityMalformed;
    if (IsZero(block.iCallId) || (iHasCall && block.iCallId != iCallId))
        return KErrSecurityWrongSession;
    // An older generation is a replay; the same one must carry the same key.
    if (!iKey.empty() && block.iEpoch < iEpoch)
        return KErrSecurityWrongSession;
    TMemberBlock sender;
    // The sender's block is verified first, as the key block's signature is checked with the
    // certificate it brings.
    const TInt error = VerifyMemberL(block.iSender.data(), TInt(block.iSender.size()), sender);
    if (error != KErrNone)
        return error;
    // The inner block must name the same call, so one made for another call or before any call
    // does not serve here.
    if (sender.iCallId != block.iCallId || iMembers.count(sender.iAddress) == 0)
        return KErrSecurityUntrusted;
    TX509 signer = Ossl::ParseCertificate(sender.iChain.front().data(), sender.iChain.front().size());
    const TBytes toVerify = ToBeSigned(KKeyLabel, block.iSigned);
    if (!signer || !Ossl::VerifyL(signer.get(), toVerify.data(), toVerify.size(), block.iSignature))
        return KErrSecurityBadProof;
    const TRecipient* own = nullptr;
    for (const TRecipient& recipient : block.iRecipients)
        if (FoldedAddress(recipient.iAddress) == iOwnAddress)
            own = &recipient;
    if (own == nullptr || !iEphemeral)
        return KErrSecurityState;
    // Our private and the sender's public value give the same secret KeyBlockL had from the
    // opposite pair.
    const TSecret shared = Ossl::X25519SharedL(iEphemeral.get(), sender.iPublic);
    const TBytes context = WrapContextL(block.iCallId, block.iEpoch, sender.iAddress, iOwnAddress);
    TSecret key;
    if (!Ossl::OpenL(Ossl::HkdfL(shared, context, KWrapInfo, 32), own->iSealedKey.data(),
                     own->iSealedKey.size(), context, key) ||
        key.size() != KCallKeyLength)
        return KErrSecurityBadProof;
    // A repeated block changes nothing and succeeds; a different key under the same generation is
    // refused.
    if (!iKey.empty() && block.iEpoch == iEpoch)
        return key == iKey ? KErrNone : KErrSecurityWrongSession;
    InstallL(key, block.iCallId, block.iEpoch);
    iKey = std::move(key);
    iEpoch = block.iEpoch;
    iCallId = block.iCallId;
    iHasCall = true;
    return KErrNone;
}

TInt CSessionCrypto::TakeInviteKeyL(const TUint8* aBlock, TInt aLength)
{
    std::string who;
    // The inviter need not be listed but must name a call. It becomes a member here, which lets
    // its later key block pass the check in AcceptSecondBlockL.
    return TakeMemberL(aBlock, aLength, false, true, who);
}

TInt CSessionCrypto::SetSessionKeyL(const TUint8* aBlock, TInt aLength)
{
    return AcceptSecondBlockL(aBlock, aLength);
}

CKvRtpToken* CSessionCrypto::RtpTokenL(TInt* aError)
{
    if (aError != nullptr)
        *aError = KErrNone;
    return CCallRtpToken::NewL(Host(), iState);
}
