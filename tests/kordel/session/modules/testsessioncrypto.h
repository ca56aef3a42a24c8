// What the tests see of the session crypto objects of their test module: the
// addresses each was given, and a way to make its token fail.
#pragma once

#include <string>
#include <vector>

#include "kvcommon/types.h"

// An own address that the test objects refuse.
inline constexpr char KRefusedAddress[] = "refused@test";
// Both ends of a test call protect their packets with this key.
inline constexpr TUint8 KTestSessionKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                               0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

class MTestSessionCrypto
{
public:
    virtual std::string OwnAddress() const = 0;
    virtual std::vector<std::string> Members() const = 0;
    // The code the token request answers with from now on; 0 gives the token.
    virtual void SetTokenError(TInt aError) = 0;
    // Test objects alive in the module.
    virtual TInt LiveObjects() const = 0;

protected:
    ~MTestSessionCrypto() = default;
};
