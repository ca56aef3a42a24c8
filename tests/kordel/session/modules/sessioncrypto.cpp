// A test module offering the session crypto object (102, 125): it keeps the
// addresses it is given and hands out a real packet-protection token.
#include <atomic>
#include <memory>

#include "cryptoapi/module.h"
#include "kvcommon/leave.h"
#include "rtptoken.h"
#include "sessioncryptostub.h"
#include "testsessioncrypto.h"

namespace {

constexpr char KName[] = "TestSessionCrypto";
// One count serves the whole module: the constructor raises it and the destructor lowers it, so
// whichever object is asked answers for all that are alive.
std::atomic<TInt> gLive{0};

class CTestSessionCrypto final : public CSessionCryptoStub, public MTestSessionCrypto
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        // The unique_ptr owns the object until release(), so a leave while the name is set deletes
        // it and lowers the live count again.
        std::unique_ptr<CTestSessionCrypto> self(new CTestSessionCrypto(aHost));
        self->SetNameL(KName, sizeof KName, nullptr, 0);
        self->SetType(ECryptoTypeSessionCrypto);
        return self.release();
    }
    ~CTestSessionCrypto() override { --gLive; }
    // There is no reference count: the first Release deletes the object, and no pointer to it may
    // be used afterwards.
    void Release() override { delete this; }

    TInt SetOwnAddressL(TInt /*aReserved*/, const TUint8* aAddress, TInt aLength,
                        TInt /*aFlags*/) override
    {
        iOwnAddress.assign(reinterpret_cast<const char*>(aAddress), std::size_t(aLength));
        // The address is stored before it is compared, so a refused one is recorded too. The
        // comparison is exact, case included.
        return iOwnAddress == KRefusedAddress ? 1 : KErrNone;
    }
    TInt AddMemberL(const TUint8* aAddress, TInt aLength, TInt /*aFlags*/) override
    {
        // Members are appended in the order of the calls and duplicates are kept, so a test can
        // compare the whole list.
        iMembers.emplace_back(reinterpret_cast<const char*>(aAddress), std::size_t(aLength));
        return KErrNone;
    }
    // Each token is the caller's.
    CKvRtpToken* RtpTokenL(TInt* aError) override
    {
        *aError = iTokenError;
        // With an error set the caller gets that code and a null token; otherwise each call makes
        // a new token from the shared test key.
        return iTokenError == KErrNone
                   ? CAesRtpToken::NewL(Host(), KTestSessionKey, sizeof KTestSessionKey)
                   : nullptr;
    }

    std::string OwnAddress() const override { return iOwnAddress; }
    std::vector<std::string> Members() const override { return iMembers; }
    void SetTokenError(TInt aError) override { iTokenError = aError; }
    TInt LiveObjects() const override { return gLive; }

private:
    explicit CTestSessionCrypto(MCryptoHost* aHost) : CSessionCryptoStub(aHost) { ++gLive; }

    std::string iOwnAddress;
    std::vector<std::string> iMembers;
    TInt iTokenError = KErrNone;
};

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KName, CTestSessionCrypto::NewL, ECryptoTypeSessionCrypto,
                    KSessionCryptoObjectId),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
