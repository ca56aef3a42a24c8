// A test module offering a session crypto object (102, 125) whose token
// enciphers data blocks in a way a test can read back, and which keeps the
// session key it is given.
#include <memory>
#include <string>

#include "cryptoapi/module.h"
#include "cryptoapi/sessiondatacipher.h"
#include "sessioncryptostub.h"
#include "testsessiondata.h"

namespace {

constexpr char KName[] = "TestSessionData";

class CTestDataToken final : public CKvRtpToken, public MSessionDataCipher
{
public:
    explicit CTestDataToken(MCryptoHost* aHost) : CKvRtpToken(aHost) {}
    // The token deletes itself, so whoever got it from RtpTokenL must call Release once and not
    // use it afterwards.
    void Release() override { delete this; }

    // The RTP methods are placeholders: any tag passes, and Encipher and Decipher return 0 without
    // writing output. Only the data methods below do real work.
    TBool CheckTag(const TUint8*, TInt, const TUint8*, TInt) override { return true; }
    TInt MakeTag(const TUint8*, TInt, TUint8*, TInt) override { return 0; }
    TInt Encipher(const TUint8*, TInt, const TUint8*, TInt, TUint8*, TUint32*) override { return 0; }
    TInt Decipher(const TUint8*, TInt, const TUint8*, TInt, TUint8*, TUint32*) override { return 0; }
    TUint32 BlockSize() override { return 1; }

    // Both directions share FlipL because XOR with a fixed mask undoes itself: 0x41 becomes 0x1b,
    // and 0x1b becomes 0x41 again.
    CKVString* EncipherDataL(const TUint8* aData, TInt aLength, TInt* aError) override
    {
        return FlipL(aData, aLength, aError);
    }
    CKVString* DecipherDataL(const TUint8* aData, TInt aLength, TInt* aError) override
    {
        return FlipL(aData, aLength, aError);
    }

private:
    static CKVString* FlipL(const TUint8* aData, TInt aLength, TInt* aError)
    {
        // Works on a copy, so the caller's data stays as it was. The first byte is tested before
        // the flip, and a result is returned even with error 1. Data starting with 0xa5 enciphers
        // to 0xff, so deciphering it reports the failure. Empty data gives error 0.
        std::string bytes(reinterpret_cast<const char*>(aData), std::size_t(aLength));
        *aError = !bytes.empty() && TUint8(bytes[0]) == KTestDataFailure ? 1 : 0;
        for (char& byte : bytes)
            byte = char(byte ^ KTestDataMask);
        return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(bytes.data()),
                                      TInt(bytes.size()));
    }
};

class CTestSessionData final : public CSessionCryptoStub, public MTestSessionData
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        // Held by the smart pointer until SetNameL, which can leave, has finished; release then
        // hands the object to the caller.
        std::unique_ptr<CTestSessionData> self(new CTestSessionData(aHost));
        self->SetNameL(KName, sizeof KName, nullptr, 0);
        self->SetType(ECryptoTypeSessionCrypto);
        return self.release();
    }
    void Release() override { delete this; }

    TInt SetOwnAddressL(TInt, const TUint8*, TInt, TInt) override { return 0; }
    TInt AddMemberL(const TUint8*, TInt, TInt) override { return 0; }
    // Each token is the caller's.
    CKvRtpToken* RtpTokenL(TInt* aError) override
    {
        *aError = 0;
        return new CTestDataToken(Host());
    }
    TInt SetSessionKeyL(const TUint8* aKey, TInt aLength) override
    {
        // Copied by length, so zero bytes in the key survive, and a later call replaces the
        // earlier key.
        iKey.assign(reinterpret_cast<const char*>(aKey), std::size_t(aLength));
        return 0;
    }
    std::string SessionKey() const override { return iKey; }

private:
    explicit CTestSessionData(MCryptoHost* aHost) : CSessionCryptoStub(aHost) {}

    std::string iKey;
};

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KName, CTestSessionData::NewL, ECryptoTypeSessionCrypto,
                    KSessionCryptoObjectId),
};

} // namespace

// The entry point through which the host asks for objects by name; the table above has one row,
// and its NewL creates the object.
PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
