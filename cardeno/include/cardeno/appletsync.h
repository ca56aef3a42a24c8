// The client of the card applet: one object per card connection, one method
// per applet command. Synchronous commands return the card's status word or
// a negative code and never leave after construction.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cardeno/apdu.h"
#include "cardeno/cardbase.h"
#include "cardeno/observers.h"
#include "cardeno/settings.h"
#include "cardeno/types.h"

class CServiceBase;
class CProcessAes;
namespace Cardeno {
class CGenRsaKeyPair;
class CGetDHPubKey;
class TExclusive;
} // namespace Cardeno

class CZebAppletSync : public CCardBase
{
public:
    // Connects through the system's PC/SC with the settings of the store.
    static CZebAppletSync* NewL();
    static CZebAppletSync* NewL(Cardeno::MPcsc& aPcsc, const Cardeno::TCardSettings& aSettings);
    // Deletes the current service, then closes the connection.
    ~CZebAppletSync() override;

    // The reader to connect to: aWanted when the list cannot be had or holds
    // a reader of exactly that name, else the first reader whose name starts
    // with aWanted, else the empty name.
    static std::string GetReaderNameL(Cardeno::MPcsc& aPcsc, TUint64 aContext,
                                      std::string_view aWanted);

    // Asynchronous services. A null observer leaves with KErrCardArgument.
    // InitAesL gives null while a service is current; the caller owns the
    // result. A parameter of other than 2 bytes leaves with KErrCardArgument.
    CProcessAes* InitAesL(const unsigned char* aParameter, int aLength);
    void GenKeyPairRSAL(MZebAppletSyncObServer* aObserver, int aKeyIndex, int aSecondValue,
                        int aParameter);
    int GenDHPublicKeyL(MZebAppletSyncObServer* aObserver);

    bool IsActive() const;
    int Lock() { return 0; }
    int Unlock() { return 0; }
    void Sleep() {}

    int InitializeCardL(const unsigned char* aFirst, int aFirstLength, const unsigned char* aSecond,
                        int aSecondLength);
    unsigned int DeinitializeCardL();
    int GetStatusL(Cardeno::TAppletStatus& aStatus);
    int VerifyPINL(Cardeno::EPinType aPin, const unsigned char* aValue, int aLength);
    int ChangePINL(Cardeno::EPinType aPin, const unsigned char* aOld, int aOldLength,
                   const unsigned char* aNew, int aNewLength);
    int UnblockPINL(const unsigned char* aFirst, int aFirstLength, const unsigned char* aSecond,
                    int aSecondLength);
    int LogOutL();
    int GetChallengeL(unsigned char* aOutput, int aLength);
    int CalcSHA1L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                  int& aOutputLength);
    int CalcSHA256L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                    int& aOutputLength);
    int InvalidateKeyPairRsaL();
    int IsKeyPairRsaValidL(bool& aValid);
    int GetPublicKeyRSAL(int aKeyIndex, unsigned char* aOutput, int& aOutputLength);
    int SignDataRSAL(int aKeyIndex, const unsigned char* aData, int aLength, unsigned char* aOutput,
                     int& aOutputLength);
    int EncryptDataRsaL(const unsigned char* aData, int aLength, unsigned char* aOutput,
                        int& aOutputLength);
    int DecryptDataRsaL(int aKeyIndex, const unsigned char* aData, int aLength,
                        unsigned char* aOutput, int& aOutputLength);
    int CreateObjectL(Cardeno::EObjectID aObject, Cardeno::EPinType aReadPin,
                      Cardeno::EPinType aWritePin, unsigned int aSize);
    int DeleteObjectL(Cardeno::EObjectID aObject);
    int GetObjectInfoL(Cardeno::EObjectID aObject, Cardeno::EPinType& aReadPin,
                       Cardeno::EPinType& aWritePin, unsigned int& aSize);
    int ReadObjectDataL(Cardeno::EObjectID aObject, Cardeno::EPinType aPin,
                        const unsigned char* aPinValue, int aPinLength, unsigned char* aOutput,
                        int& aLength);
    int WriteObjectDataL(Cardeno::EObjectID aObject, Cardeno::EPinType aPin,
                         const unsigned char* aPinValue, int aPinLength, const unsigned char* aData,
                         int aLength);
    int SetDHPubParamL(Cardeno::EDHPublicParamType aType, const unsigned char* aData, int aLength);
    int SecChannelInitPrimaryL(const unsigned char* aData, int aLength, unsigned char* aOutput,
                               int& aOutputLength);
    int SecChannelInitSecondaryL(const unsigned char* aFirst, int aFirstLength,
                                 const unsigned char* aSecond, int aSecondLength,
                                 const unsigned char* aThird, int aThirdLength,
                                 unsigned char* aOutput, int& aOutputLength);

    // Up to three pieces of data sent as one chained transfer.
    struct TGather
    {
        const TUint8* iData[3] = {};
        TInt iLength[3] = {};
        TInt iCount = 0;
    };
    // Sends aData in commands of aChunk bytes (P2 1 first, 2 in the middle, 3
    // last) and gives the last answer's data and status word. aOutputLength
    // is the capacity on entry and the bytes stored on return (0 on failure).
    int TransmitChained(TUint8 aIns, TUint8 aP1, TInt aChunk, const TGather& aData,
                        unsigned char* aOutput, int& aOutputLength);

private:
    // Reads the receive buffer in the test that it is wiped.
    friend class TAppletInspector;
    friend class CServiceBase;
    friend class CProcessAes;
    friend class Cardeno::CGenRsaKeyPair;
    friend class Cardeno::CGetDHPubKey;

    CZebAppletSync(Cardeno::MPcsc& aPcsc, const Cardeno::TCardSettings& aSettings);
    void ConstructL();
    void SelectAppletL();

    void TransmitCompleted(TUint64 aJob, TInt aResult, const TUint8* aAnswer,
                           TInt aLength) override;

    // Sends the build buffer (wiped afterwards) and leaves the answer in the
    // receive buffer: 0 or the transport's code.
    TInt Send();
    // The answer's status word, or KErrCardBadLength when its length is
    // outside aMin..aMax.
    TInt StatusIn(TInt aMin, TInt aMax) const;
    TInt StatusWord() const;
    // A failed send's aResult, else the answer's data copied to aOutput when
    // it fits, and its status word (the commands with output).
    TInt Output(TInt aResult, unsigned char* aOutput, int& aOutputLength) const;
    // The common path of commands with one answer and a length check.
    TInt Simple(TUint8 aIns, TUint8 aP1, TInt aMin, TInt aMax);
    // Commands of two length-prefixed values.
    TInt SendPair(TUint8 aIns, TUint8 aP1, const TUint8* aFirst, TInt aFirstLength,
                  const TUint8* aSecond, TInt aSecondLength);
    TInt SendData(TUint8 aIns, TUint8 aP1, const TUint8* aData, TInt aLength);
    int Hash(TUint8 aIns, const unsigned char* aData, int aLength, unsigned char* aOutput,
             int& aOutputLength);

    // Service bookkeeping, all under iServiceMutex.
    // Makes aService current; false when another one is.
    bool TrySetService(CServiceBase* aService);
    // Arms aService's time-out, hands its command to the transmit thread and
    // records which answer the service waits for.
    void SendForService(CServiceBase& aService, const Cardeno::TApdu& aCommand,
                        TInt aTimeoutMs);
    // True when the time-out may end the wait of aService: it is current and
    // no answer of it is being handled. The handler then ends with
    // TimeoutHandled.
    bool ClaimTimeout(CServiceBase& aService);
    void TimeoutHandled();
    // Runs aReport, the observer's call for a claimed time-out, and only then
    // ends the time-out, so that a close from another thread waits until the
    // observer has heard; the report may close this client itself.
    template <typename F>
    void ReportTimeout(F&& aReport)
    {
        std::shared_ptr<Cardeno::TLink> link = Link();
        aReport();
        const bool closed = Closed(*link);
        // Let go of the link first: once the time-out is handled the client
        // may go, and the link's last holder releases the card through the
        // PC/SC layer, which must not happen after the client's owner is done.
        link.reset();
        if (!closed)
            TimeoutHandled();
    }
    // Makes aService no longer current and waits until no answer of it is
    // being handled (unless that happens in this very thread).
    void DetachService(CServiceBase& aService);

    Cardeno::TCardSettings iSettings;
    // Held by a synchronous command for all of its exchanges; the receive
    // buffer is wiped when the command ends.
    Cardeno::TExclusive Exclusive(bool aRefuse);
    std::recursive_mutex iCommandMutex;
    Cardeno::TApdu iBuild;
    TUint8 iReceive[KMaxAnswer] = {};
    TInt iReceiveLength = 0;

    mutable std::mutex iServiceMutex;
    std::condition_variable iServiceIdle;
    CServiceBase* iService = nullptr;
    bool iCompleting = false;
    // The threads handling a time-out, while they do: a service's time-out
    // can still be reporting when the next service's fires on another timer.
    std::vector<std::thread::id> iTimeoutThreads;
};
