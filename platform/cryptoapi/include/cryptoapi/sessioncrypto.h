// The session crypto object (object id 102, type ECryptoTypeSessionCrypto):
// one per PTT session, made when the session is set up; it knows the
// session's members and gives the session's packet-protection token.
#pragma once

#include "cryptoapi/rtptoken.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

constexpr TInt32 KSessionCryptoObjectId = 102;

class MSessionCrypto : public CBaseCryptoObject
{
public:
    // Gives the object the address (UTF-8) of the own side; aReserved and
    // aFlags are 0. 0 when accepted.
    virtual TInt SetOwnAddressL(TInt aReserved, const TUint8* aAddress, TInt aLength,
                                TInt aFlags) = 0;
    // Adds a participant by address (UTF-8); aFlags is 0. 0 when accepted.
    virtual TInt AddMemberL(const TUint8* aAddress, TInt aLength, TInt aFlags) = 0;
    // The token of the session's voice leg, owned by this object and valid
    // while it lives; null with a non-zero *aError when there is none yet.
    virtual CKvRtpToken* RtpTokenL(TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
