// Scripted stand-ins of the crypto objects the offline-message worker uses:
// a host that makes them, a token whose envelopes name their recipient, a
// signature scheme with a checksum for a value, and a certificate storage.
// Each can be told to refuse.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmsoffmsg.h"
#include "cryptoapi/certstorage.h"
#include "cryptoapi/esignature.h"
#include "cryptoapi/esigncreator.h"
#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/securitysession.h"
#include "kordel/kvcalculatesite.h"
#include "kvcommon/kvstring.h"

namespace offmsgtest {

using TBytes = std::vector<TUint8>;

// Turns test bytes into the string type that the crypto interfaces hand out; the fakes below build
// their results with it.
inline CKVString* StringL(const TBytes& aBytes)
{
    return CBufData::NewFromDataL(aBytes.data(), TInt(aBytes.size()));
}

// Copies the bytes, so the result outlives the string it came from.
inline TBytes BytesOf(const CKVString& aString)
{
    return TBytes(aString.Ptr(), aString.Ptr() + aString.Length());
}

inline TBytes BytesOf(const TUint8* aData, TInt aLength)
{
    return TBytes(aData, aData + aLength);
}

// A certificate is {0x30, owner}: the owner byte names the key.
inline TBytes CertificateFor(TUint8 aOwner)
{
    return {0x30, aOwner};
}

// Holds nothing until ParseDerL() succeeds or iDer is set directly. Release() deletes the object,
// so it has to come from new.
class CFakeCertificate final : public kvtest::CCertificateStub
{
public:
    void Release() override { delete this; }
    TInt ParseDerL(const TUint8* aData, TInt aLength) override
    {
        // Exactly two bytes starting with 0x30 are accepted. {0x31, 0x00, 0x00} fails on both
        // counts, and iDer keeps its former value.
        if (aLength != 2 || aData[0] != 0x30)
            return -9010;
        iDer = BytesOf(aData, aLength);
        return 0;
    }
    // An unparsed certificate gives 0, the same value that marks an envelope without a recipient.
    TUint8 Owner() const { return iDer.size() == 2 ? iDer[1] : 0; }
    CKVString* EncodingL(TInt* aError) const override
    {
        *aError = 0;
        return StringL(iDer);
    }
    CBaseCertificate* CopyL() const override
    {
        auto* copy = new CFakeCertificate;
        copy->iDer = iDer;
        return copy;
    }

    // Open to the storage fake, which fills it without going through ParseDerL().
    TBytes iDer;
};

// Starts from the key and folds in each byte modulo 256. Key 1 over {2, 3} gives 1 * 31 + 2 = 33,
// then 33 * 31 + 3 = 1026, kept as 2. As 31 is odd, changing a single byte always changes the
// result, which the tests with a damaged text rely on.
inline TUint8 Checksum(const TBytes& aBytes, TUint8 aKey)
{
    TUint8 sum = aKey;
    for (TUint8 b : aBytes)
        sum = TUint8(sum * 31 + b);
    return sum;
}

// Encoded signature: 'S', signer, content length, content, value.
class CFakeESignature final : public MESignature
{
public:
    CFakeESignature() : MESignature(nullptr) {}
    void Release() override { delete this; }
    TInt DecodeL(const CBufData& aEncoded) override
    {
        const TBytes bytes = BytesOf(aEncoded);
        // The four extra bytes are the 'S', the signer, the length and the value: a content of 5
        // bytes needs 9 in all. The size test comes first so that bytes[2] exists when it is read.
        if (bytes.size() < 4 || bytes[0] != 'S' || bytes.size() != std::size_t(bytes[2]) + 4)
            return -9100;
        iSigner = bytes[1];
        // The content starts behind the three header bytes and stops before the last byte, which
        // is the value.
        iContent.assign(bytes.begin() + 3, bytes.end() - 1);
        iValue = bytes.back();
        return 0;
    }
    CKVString* SignedContentL(TInt) override { return StringL(iContent); }
    // The same for all signers; CFakeStorage goes by the second part alone.
    CKVString* SignerIdPart1L(TInt) override { return StringL({'C', 'A'}); }
    CKVString* SignerIdPart2L(TInt* aError) override
    {
        *aError = 0;
        return StringL({iSigner});
    }
    TInt VerifyL(const CBaseCertificate& aCertificate) override
    {
        // The cast holds only while all certificates in the test are CFakeCertificate objects; the
        // host must not be set up to make another kind together with this signature.
        const TUint8 owner = static_cast<const CFakeCertificate&>(aCertificate).Owner();
        // Two conditions must hold: the certificate belongs to the named signer, and the checksum
        // made with its owner byte equals the stored value.
        return owner == iSigner && Checksum(iContent, owner) == iValue ? 0 : -9101;
    }

    TUint8 iSigner = 0;
    TBytes iContent;
    TUint8 iValue = 0;
};

// Shared between a test and the signature creators. A creator deletes itself on Release(), so what
// it was asked to do is kept here, where the test can still read it.
struct TSignScript
{
    // Returned by InitL() as it is; nonzero makes the creator refuse.
    TInt iInitResult = 0;
    std::atomic<int> iCreated{0};
    STimeData iSigningTime;
    TBytes iDigestAlgorithm;
};

class CFakeESignCreator final : public MESignCreator
{
public:
    // Keeps a reference, so the script has to outlive the creator.
    explicit CFakeESignCreator(TSignScript& aScript) : MESignCreator(nullptr), iScript(aScript) {}
    void Release() override { delete this; }
    TInt InitL(const CKVString& aDigestAlgorithm, const CKVString& aData,
               const CKVString& aSignerCertificate, const STimeData& aSigningTime) override
    {
        // Recorded before the scripted result is returned, so a refused call leaves its traces
        // too.
        iScript.iDigestAlgorithm = BytesOf(aDigestAlgorithm);
        iScript.iSigningTime = aSigningTime;
        iData = BytesOf(aData);
        const TBytes signer = BytesOf(aSignerCertificate);
        // The last byte of {0x30, owner} is the owner; an empty certificate gives signer 0.
        iSigner = signer.empty() ? 0 : signer.back();
        return iScript.iInitResult;
    }
    // The data goes out unchanged, so the session computes its checksum over the very content that
    // VerifyL() later checks.
    CKVString* ToBeSignedL(TInt, TInt) override { return StringL(iData); }
    TInt SetSignatureValueL(const CKVString& aValue, TInt) override
    {
        // Only the first byte counts, as CFakeSession::SignL() gives just one. An empty value
        // makes at() throw.
        iValue = BytesOf(aValue).at(0);
        return 0;
    }
    CKVString* EncodeL(TInt* aError) override
    {
        *aError = 0;
        // The length has one byte, so contents must stay below 256 bytes for DecodeL() to accept
        // the result.
        TBytes encoded = {'S', iSigner, TUint8(iData.size())};
        encoded.insert(encoded.end(), iData.begin(), iData.end());
        encoded.push_back(iValue);
        return StringL(encoded);
    }

private:
    TSignScript& iScript;
    TBytes iData;
    TUint8 iSigner = 0;
    TUint8 iValue = 0;
};

// Its certificate and its checksum key come from the same owner byte, so what it signs verifies
// against the certificate it shows.
class CFakeSession final : public kvtest::CSessionStub
{
public:
    CFakeSession(MCryptoHost* aHost, TUint8 aOwner) : CSessionStub(aHost), iOwner(aOwner) {}
    void Release() override { delete this; }
    CKVString* SignerCertificateL(TInt) override { return StringL(CertificateFor(iOwner)); }
    CKVString* SignL(const TUint8* aData, TInt aLength, TInt* aError) override
    {
        *aError = 0;
        return StringL({Checksum(BytesOf(aData, aLength), iOwner)});
    }

private:
    TUint8 iOwner;
};

// Takes all data and drops it. The tests ask only whether a stream was handed over, not what it
// does.
class CFakeStream final : public MCipherStream
{
public:
    void Release() override { delete this; }
    void SetOutput(IOutputStream*) override {}
    TInt WriteL(const TUint8*, TInt) override { return 0; }
    TInt Close() override { return 0; }
};

// What the fake token and storage refuse; 0 means they go along.
struct TRefusals
{
    TInt iCreateBuilder = 0;
    TInt iAddRecipient = 0;
    TInt iFinish = 0;
    // FinishL() then returns null while reporting no error, a case of its own beside a nonzero
    // iFinish.
    bool iFinishGivesNothing = false;
    TInt iOpen = 0;
    bool iNoStream = false;
    // Read by CFakeAttachmentCipher, not by the token.
    TInt iKeyEnvelope = 0;
};

// Envelope: 'E', recipient (0: the sender's own), content. Every call
// checks, from another thread, that the holder's lock is held.
class CFakeToken final : public kvtest::CTokenStub
{
public:
    CFakeToken(TUint8 aOwner, CCriticalSection& aLock, TRefusals& aRefusals)
        : iOwner(aOwner), iLock(aLock), iRefusals(aRefusals)
    {
    }
    void Release() override { delete this; }

    // Gathers content and recipient until FinishL() puts them together. It refers to the token's
    // refusals, so the token must outlive it.
    class CBuilder final : public MEnvelopeBuilder
    {
    public:
        CBuilder(CFakeToken& aToken, TBytes aContent) : iToken(aToken), iContent(std::move(aContent)) {}
        TInt AddRecipientL(const CBaseCertificate& aCertificate) override
        {
            if (iToken.iRefusals.iAddRecipient)
                return iToken.iRefusals.iAddRecipient;
            // Only one recipient is kept; a second call would replace the first. Without a call it
            // stays 0, the sender's own.
            iRecipient = static_cast<const CFakeCertificate&>(aCertificate).Owner();
            return 0;
        }
        CKVString* FinishL(TInt* aError) override
        {
            *aError = iToken.iRefusals.iFinish;
            if (*aError || iToken.iRefusals.iFinishGivesNothing)
                return nullptr;
            TBytes envelope = {'E', iRecipient};
            envelope.insert(envelope.end(), iContent.begin(), iContent.end());
            return StringL(envelope);
        }
        // Overwrites the content with zeros but keeps its length, so the envelope has to be
        // finished before this.
        void Cleanup() override { iContent.assign(iContent.size(), 0); }

    private:
        CFakeToken& iToken;
        TBytes iContent;
        TUint8 iRecipient = 0;
    };

    // The lock is checked before the scripted refusal, so refused calls are counted as well.
    TInt CreateEnvelopeBuilderL(const TUint8* aContent, TInt aLength,
                                MEnvelopeBuilder** aBuilder) override
    {
        CheckLocked();
        if (iRefusals.iCreateBuilder)
            return iRefusals.iCreateBuilder;
        *aBuilder = new CBuilder(*this, BytesOf(aContent, aLength));
        return 0;
    }
    CKVString* OpenEnvelopeL(const TUint8* aEnvelope, TInt aLength, TInt* aError) override
    {
        CheckLocked();
        *aError = iRefusals.iOpen;
        if (*aError)
            return nullptr;
        // The length test guards the two bytes read after it. An envelope {'E', 'C', ...} opens
        // for owner 'C' and gives -8010 for 'B'; with 0 in second place the token of either opens
        // it.
        if (aLength < 2 || aEnvelope[0] != 'E' || (aEnvelope[1] != 0 && aEnvelope[1] != iOwner)) {
            *aError = -8010;
            return nullptr;
        }
        return CBufData::NewFromDataL(aEnvelope + 2, aLength - 2);
    }
    MCipherStream* NewDecryptStreamL(const TUint8*, TInt, TInt) override
    {
        CheckLocked();
        // A refusal shows only as a null stream, as this call has no way to return an error code.
        return iRefusals.iNoStream ? nullptr : new CFakeStream;
    }

    // Tries the lock from a second thread, because a try by the thread that already holds it would
    // tell nothing. Success means that nobody held it, which counts as an unlocked call. The join
    // makes it fine to read taken without further locking.
    void CheckLocked()
    {
        ++iCalls;
        bool taken = false;
        std::thread probe([&] {
            if (iLock.try_lock()) {
                taken = true;
                iLock.unlock();
            }
        });
        probe.join();
        if (taken)
            ++iUnlockedCalls;
    }

    std::atomic<int> iCalls{0};
    // WorkerCryptoTest expects 0 here at the end of each test.
    std::atomic<int> iUnlockedCalls{0};

private:
    TUint8 iOwner;
    CCriticalSection& iLock;
    TRefusals& iRefusals;
};

// Wraps a key as {'K', owner of the certificate}. Release() deletes the object, so whoever gets a
// cipher that lives on a test's stack must duplicate it and release the duplicate only.
class CFakeAttachmentCipher final : public MKeyObject
{
public:
    explicit CFakeAttachmentCipher(TRefusals& aRefusals) : iRefusals(aRefusals) {}
    void Release() override { delete this; }
    MKeyObject* DuplicateL(TInt) const override { return new CFakeAttachmentCipher(iRefusals); }
    CKVString* WrapKeyL(const CBaseCertificate& aCertificate, TInt* aError) const override
    {
        *aError = iRefusals.iKeyEnvelope;
        if (*aError)
            return nullptr;
        return StringL({'K', static_cast<const CFakeCertificate&>(aCertificate).Owner()});
    }

private:
    TRefusals& iRefusals;
};

// Holds the certificates of the owners it knows; for any other signer it
// has none now (a late answer would come through the holder's callback).
class CFakeStorage final : public kvtest::CCertStorageStub
{
public:
    void Release() override { delete this; }
    CBaseCertificate* FindCertificateL(const CKVString& /*aPart1*/, const CKVString& aPart2,
                                       TInt* aError) override
    {
        ++iFinds;
        const TBytes part2 = BytesOf(aPart2);
        // Leaves *aError as the caller set it: an unknown signer is no error, just a null
        // certificate.
        if (part2.size() != 1 || !iKnown.count(part2[0]))
            return nullptr;
        *aError = iFindError;
        auto* certificate = new CFakeCertificate;
        // Written directly, so the result counts as parsed and Owner() works at once.
        certificate->iDer = CertificateFor(part2[0]);
        return certificate;
    }
    TInt VerifyCertificateL(const CBaseCertificate* aCertificate, const STimeData& aTime, TInt,
                            TInt* aError) override
    {
        // A check without a certificate fails the running test, even if the worker goes on to
        // answer correctly.
        EXPECT_NE(nullptr, aCertificate);
        iVerifiedAt = aTime;
        *aError = iVerifyError;
        return iVerdict;
    }

    // Only the presence of a key matters; an entry set to false still counts as known.
    std::map<TUint8, bool> iKnown;
    std::atomic<int> iFinds{0};
    TInt iFindError = 0;
    TInt iVerdict = 0;
    TInt iVerifyError = 0;
    STimeData iVerifiedAt;
};

// Hands out fresh objects by id and name; a missing entry gives none.
class TFakeHost final : public MCryptoHost
{
public:
    using TMaker = std::function<CBaseCryptoObject*()>;

    // Registered objects belong to the host. Unregister() must come first, because Release() may
    // delete the object.
    ~TFakeHost()
    {
        for (CBaseCryptoObject* object : iRegistered) {
            object->Unregister();
            object->Release();
        }
    }
    // Does nothing, since the host is a plain member of TFakeSite and must not delete itself.
    void Release() override {}
    CBaseCryptoObject* CreateObjectByNameL(const char* aName, TInt aNameLength, TInt32) override
    {
        // Built from pointer and length, so the whole length has to match the key, including a
        // closing zero byte if the caller counts it in.
        const auto found = iByName.find(std::string(aName, std::size_t(aNameLength)));
        // An entry that holds an empty function gives null, just like a missing one.
        return found != iByName.end() && found->second ? found->second() : nullptr;
    }
    CBaseCryptoObject* CreateObjectL(TInt32 aId, TInt32) override
    {
        std::lock_guard lock(iLock);
        // Id 101 gives back a session registered earlier instead of making a second one; other ids
        // go straight to their maker.
        for (CBaseCryptoObject* object : iRegistered) {
            if (aId == 101 && dynamic_cast<MSessionObject*>(object))
                return object;
        }
        const auto found = iById.find(aId);
        // The maker runs while iLock is held, and a std::mutex cannot be taken twice by one
        // thread. So a maker must not call CreateObjectL() or RegisterObject() on this host.
        return found != iById.end() && found->second ? found->second() : nullptr;
    }
    TInt LoadSettingsL(const TUint8*, TInt, TInt) override { return 0; }
    TInt RegisterObject(CBaseCryptoObject* aObject) override
    {
        std::lock_guard lock(iLock);
        for (CBaseCryptoObject* object : iRegistered) {
            // A second registration is refused, so the destructor releases the object only once.
            if (object == aObject)
                return -11;
        }
        iRegistered.push_back(aObject);
        return 0;
    }
    // Leaves iRegistered alone, so the destructor's loop is not disturbed if an object reports
    // back here while it is being unregistered.
    TInt UnregisterObject(CBaseCryptoObject*) override { return 0; }
    TInt SetNamedValueL(const char*, const TUint8*, TInt) override { return 0; }

    std::map<TInt32, TMaker> iById;
    std::map<std::string, TMaker> iByName;

private:
    std::mutex iLock;
    std::vector<CBaseCryptoObject*> iRegistered;
};

// The site and holder as the manager would offer them.
class TFakeSite final : public MKVCalculateSite, public MOffMsgCryptoHolder
{
public:
    MCryptoHost* CryptoHost() override { return &iHost; }
    // Clearing iHasHolder plays a site without a holder, while the crypto host stays available.
    MOffMsgCryptoHolder* Holder() override { return iHasHolder ? this : nullptr; }
    CCriticalSection& Lock() override { return iLock; }
    CBaseCryptoObject* Token() override { return iToken; }
    CBaseCryptoObject* CertificateStorage() override { return iStorage; }
    void SetStorageReplyContext(MEnvelopeHandler* aWorker, MEnvelopeHandler* aReplyTo,
                                TUint32 aSequence, TUint32 aRequesterId) override
    {
        // Has a mutex of its own, so it works whether or not the caller holds iLock at that
        // moment.
        std::lock_guard lock(iContextLock);
        iContextWorker = aWorker;
        iContextReplyTo = aReplyTo;
        iContextSequence = aSequence;
        iContextRequester = aRequesterId;
    }

    TFakeHost iHost;
    std::atomic<bool> iHasHolder{true};
    // The token fakes probe this very lock, so they must be constructed with it.
    CCriticalSection iLock;
    // Neither this pointer nor iStorage is owned; whoever sets them also releases the objects.
    CBaseCryptoObject* iToken = nullptr;
    CBaseCryptoObject* iStorage = nullptr;
    std::mutex iContextLock;
    MEnvelopeHandler* iContextWorker = nullptr;
    MEnvelopeHandler* iContextReplyTo = nullptr;
    TUint32 iContextSequence = 0;
    TUint32 iContextRequester = 0;
};

} // namespace offmsgtest
