// The module's own libcrypto context for the elliptic-curve objects. Its
// random source is a provider that, on a thread inside a THostRandomScope,
// draws from the scope's host random object; elsewhere it draws from
// libcrypto's default source. The default context is never changed.
#pragma once

#include <openssl/types.h>

#include <exception>

#include "kvcommon/cryptohost.h"

class CBaseRandom;

namespace EcLib {

// Created on first use, freed when the module is unloaded. Leaves
// KErrNoMemory when it could not be made: a null context would stand for
// libcrypto's default one.
OSSL_LIB_CTX* ContextL();

// While alive, the module context's random requests on this thread go to
// aHost's random object (id 12), obtained at the first request and released
// with the scope. A request that the host cannot serve fails.
class THostRandomScope
{
public:
    explicit THostRandomScope(MCryptoHost* aHost) noexcept;
    ~THostRandomScope();
    THostRandomScope(const THostRandomScope&) = delete;
    // Raises again a leave or memory failure of the host's random object
    // that made a request fail, so it is not taken for a failed operation.
    void RethrowFailure() const;
    THostRandomScope& operator=(const THostRandomScope&) = delete;

private:
    friend int FillFromScope(unsigned char* aOut, size_t aLength) noexcept;
    MCryptoHost* iHost;
    CBaseRandom* iRandom = nullptr;
    THostRandomScope* iOuter;
    std::exception_ptr iFailure;
};

} // namespace EcLib
