// A model of the card applet, built from what the library expects the card
// to answer. One instance is one card; Process takes a command APDU and
// gives the answer with its status word.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace cardsim {

using TBytes = std::vector<std::uint8_t>;

class TCardApplet
{
public:
    static constexpr int KPinTries = 3;

    TCardApplet();
    ~TCardApplet();
    TCardApplet(const TCardApplet&) = delete;
    TCardApplet& operator=(const TCardApplet&) = delete;

    TBytes Process(const std::uint8_t* aApdu, std::size_t aLength);
    TBytes Process(const TBytes& aApdu) { return Process(aApdu.data(), aApdu.size()); }

    // The key of the AES exchange: the first stream is enciphered with it,
    // the second deciphered (ECB).
    const std::uint8_t* AesKey() const { return iAesKey; }
    // The Diffie-Hellman private value of the last public key.
    const TBytes& DhPrivate() const { return iDhPrivate; }
    int PinTries() const;

private:
    struct TPin
    {
        TBytes iValue;
        int iTries = KPinTries;
    };
    struct TObject
    {
        std::uint8_t iReadPin = 255;
        std::uint8_t iWritePin = 255;
        TBytes iData;
    };
    struct TKeyDeleter
    {
        void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
    };
    using TKey = std::unique_ptr<EVP_PKEY, TKeyDeleter>;

    TBytes Dispatch(std::uint8_t aIns, std::uint8_t aP1, std::uint8_t aP2, const TBytes& aData,
                    int aLe);
    // Collects chained data; true when aData completes it.
    bool Chain(std::uint8_t aIns, std::uint8_t aP2, int aChunk, const TBytes& aData);
    TBytes CheckPin(TPin& aPin, const TBytes& aValue, bool& aVerified);
    bool Allowed(std::uint8_t aPin) const;
    TBytes Rsa(std::uint8_t aIns, std::uint8_t aKey, const TBytes& aData);
    TBytes DhPublic();
    TBytes Aes(const TBytes& aData);
    TBytes ReadObject(std::uint8_t aId, const TBytes& aData);
    TBytes WriteObject(std::uint8_t aId, const TBytes& aData);

    mutable std::mutex iMutex;
    bool iSelected = false;
    bool iInitialised = false;
    TPin iUserPin;
    TPin iPuk;
    bool iUserVerified = false;
    std::map<std::uint8_t, TKey> iKeys;
    std::map<std::uint8_t, TObject> iObjects;
    std::uint8_t iChainIns = 0;
    TBytes iChained;
    TBytes iDhP;
    TBytes iDhG;
    TBytes iDhPrivate;
    std::uint8_t iAesKey[16] = {};
};

// Status word appended to data.
TBytes Answer(std::uint16_t aStatus, TBytes aData = {});

} // namespace cardsim
