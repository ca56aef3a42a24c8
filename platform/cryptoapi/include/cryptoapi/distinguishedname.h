// A distinguished name (object id 23, type ECryptoTypeDistinguishedName),
// built one attribute at a time.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class MDistinguishedName : public CBaseCryptoObject
{
public:
    // The attribute type as OID content octets and its value as UTF-8 (an
    // e-mail address must be ASCII).
    virtual TInt AddAttributeL(const TUint8* aOid, TInt aOidLength, const TUint8* aValue,
                               TInt aValueLength) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
