// The key blocks of a call. A member block announces a member: the call id
// and key generation it is for, the member's address, its ephemeral X25519
// value and certificate chain, signed by the member. A key block carries the
// call key of one generation from its sender (whose member block it holds)
// to each recipient, sealed under a key agreed with that recipient's
// ephemeral value, and is signed by the sender. Parsing only checks shape;
// the signatures are checked by the session crypto.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/wire.h"

namespace KeyBlocks {

using TCallId = std::array<TUint8, 16>;

inline constexpr TUint8 KMagic[] = {'P', 'V', 'K', 'B', 1};
inline constexpr TUint KMemberType = 1;
inline constexpr TUint KKeyType = 2;
inline constexpr std::size_t KMaxChain = 4;
inline constexpr std::size_t KMaxRecipients = 64;
inline constexpr char KMemberLabel[] = "pravik member block";
inline constexpr char KKeyLabel[] = "pravik key block";

struct TMemberBlock
{
    TCallId iCallId{};
    TUint32 iEpoch = 0;
    std::string iAddress;
    TBytes iPublic;
    std::vector<TBytes> iChain;
    TBytes iSignature;
    // The bytes the signature covers (after its label).
    TBytes iSigned;
};

struct TRecipient
{
    std::string iAddress;
    TBytes iSealedKey;
};

struct TKeyBlock
{
    TCallId iCallId{};
    TUint32 iEpoch = 0;
    TBytes iSender;
    std::vector<TRecipient> iRecipients;
    TBytes iSignature;
    TBytes iSigned;
};

TBytes MemberBodyL(const TCallId& aCallId, TUint32 aEpoch, const std::string& aAddress,
                   const TBytes& aPublic, const std::vector<TBytes>& aChain);
TBytes KeyBodyL(const TCallId& aCallId, TUint32 aEpoch, const TBytes& aSender,
                const std::vector<TRecipient>& aRecipients);
// Body followed by its signature.
TBytes SignedL(const TBytes& aBody, const TBytes& aSignature);
// The label-prefixed bytes a signer signs.
TBytes ToBeSigned(const char* aLabel, const TBytes& aBody);

// False for anything but one whole block of the kind.
bool ParseMember(const TUint8* aData, std::size_t aLength, TMemberBlock& aBlock);
bool ParseKey(const TUint8* aData, std::size_t aLength, TKeyBlock& aBlock);

// The additional data and the HKDF context of a recipient's sealed key.
TBytes WrapContextL(const TCallId& aCallId, TUint32 aEpoch, const std::string& aSender,
                   const std::string& aRecipient);

} // namespace KeyBlocks
