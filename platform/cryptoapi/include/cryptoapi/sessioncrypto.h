// The session crypto of one call (object id 102, type
// ECryptoTypeSessionCrypto): the members' key blocks that agree the call's
// key end to end, and the packet-protection token made from that key.
// Blocks are opaque bytes that the server relays. Addresses are UTF-8 and
// compared without case.
#pragma once

#include "cryptoapi/rtptoken.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MSessionCrypto : public CBaseCryptoObject
{
public:
    // The reserved arguments are 0. 0, or why the address was refused.
    virtual TInt SetOwnAddressL(TInt aReserved, const TUint8* aAddress, TInt aLength,
                                TInt aReserved2) = 0;
    virtual TInt AddMemberL(const TUint8* aAddress, TInt aLength, TInt aReserved) = 0;
    // True when the member is listed and its key block was accepted.
    virtual TBool HasMemberL(const TUint8* aAddress, TInt aLength) = 0;
    // Forgets the member, so that a new key block of it can be taken.
    virtual void ResetMemberL(const TUint8* aAddress, TInt aLength) = 0;
    // Forgets the member and, when this side holds the call key, replaces
    // the key so that the member cannot read what is protected after.
    virtual TInt RemoveMemberL(const TUint8* aAddress, TInt aLength) = 0;

    // Blocks returned are owned by the caller. A new call with a fresh key:
    // this member's block; null with the code in aError on failure.
    virtual CKVString* NewCallKeyL(TInt* aError) = 0;
    // The call key for every member whose block was accepted; without the
    // key, this member's block asking for it; empty without an identity.
    virtual CKVString* SessionKeyL() = 0;
    // This member's block for joining the call.
    virtual CKVString* JoinKeyL(TInt* aError) = 0;
    // This member's block for members invited into the running call; null
    // without a call key.
    virtual CKVString* InviteToCallKeyL(TInt aReserved) = 0;
    // A member's block: 0, or why it was refused (nothing changes then).
    virtual TInt SetMemberKeyL(const TUint8* aBlock, TInt aLength) = 0;
    // Takes a member's block and answers it with the call key for that
    // member; null with the code in aError when it is refused.
    virtual CKVString* AnswerBlockL(const TUint8* aBlock, TInt aLength, TInt* aError) = 0;
    // A block carrying the call key for this member: 0, or why refused.
    virtual TInt AcceptSecondBlockL(const TUint8* aBlock, TInt aLength) = 0;
    // The inviter's block of a server invite: 0, or why refused.
    virtual TInt TakeInviteKeyL(const TUint8* aBlock, TInt aLength) = 0;
    // A call-key block that came as session data ("sec/sesk"); as
    // AcceptSecondBlockL.
    virtual TInt SetSessionKeyL(const TUint8* aBlock, TInt aLength) = 0;
    // The call's packet-protection token, owned by the caller and usable
    // after this object is gone; it follows every change of the call key
    // and refuses packets while there is none.
    virtual CKvRtpToken* RtpTokenL(TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
