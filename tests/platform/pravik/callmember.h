// A member of a call for the tests: a host of its own, the member's
// unlocked security session registered there as the login leaves it, and
// the call's session crypto.
#pragma once

#include <filesystem>
#include <string>

#include "cryptoapi/securitysession.h"
#include "cryptoapi/sessioncrypto.h"
#include "pravikfixture.h"
#include "testpki.h"

inline const std::string KMemberPin = "member-pin";

inline std::unique_ptr<CCryptoHost, TReleaseHost> NewHost()
{
    std::unique_ptr<CCryptoHost, TReleaseHost> host(CCryptoHost::NewL());
    const char* directory = PRAVIK_MODULE_DIR;
    host->SetNamedValueL(KHostModuleDirectory, reinterpret_cast<const TUint8*>(directory),
                         TInt(std::strlen(directory)));
    EXPECT_EQ(host->LoadModuleL("Lindor.dll"), 0);
    EXPECT_EQ(host->LoadModuleL("Pravik.dll"), 0);
    return host;
}

class TCallMember
{
public:
    // The member's identity files go to aDirectory; the session reads them
    // while this runs and keeps what it needs.
    TCallMember(const std::string& aDirectory, const testpki::TIdentity& aIdentity,
                const std::string& aAddress)
        : iAddress(aAddress), iHost(NewHost())
    {
        std::filesystem::create_directories(aDirectory);
        ::setenv("PTT_SECURITY_DIR", aDirectory.c_str(), 1);
        testpki::WriteIdentityFiles(aDirectory, aIdentity, KMemberPin);
        iSession = dynamic_cast<MSessionObject*>(
            iHost->CreateObjectL(101, ECryptoTypeSecuritySession));
        EXPECT_EQ(iSession->PrepareL(), 0);
        EXPECT_EQ(iSession->SetPinL(Bytes(KMemberPin), TInt(KMemberPin.size())), 0);
        // The host owns the session from here.
        EXPECT_EQ(iSession->Register(), 0);
        NewCall();
    }

    // A fresh session crypto for another call.
    void NewCall()
    {
        iCrypto.reset(dynamic_cast<MSessionCrypto*>(
            iHost->CreateObjectL(102, ECryptoTypeSessionCrypto)));
        EXPECT_EQ(iCrypto->SetOwnAddressL(0, Bytes(iAddress), TInt(iAddress.size()), 0), 0);
    }

    MSessionCrypto& Crypto() { return *iCrypto; }

    std::string iAddress;
    std::unique_ptr<CCryptoHost, TReleaseHost> iHost;
    MSessionObject* iSession = nullptr;
    TOwned<MSessionCrypto> iCrypto;
};
