// What the offline-message security set-up and the token services share:
// the token state report, token secrets, the main security context, the
// server's answers they read and the notices they send.
#pragma once

#include <string>
#include <vector>

#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/securitycontext.h"
#include "envoq/envelope.h"
#include "kordel/mngservice.h"
#include "offmsg/cryptoobjects.h"
#include "tardel/des.h"

class CPttManager;

namespace NSecuritySetup {

constexpr TInt32 KTokenId = 105;
constexpr TInt32 KKeyGeneratorId = 89;
constexpr TInt32 KSecurityContextId = 113;

// The token kinds of the state report.
constexpr TUint32 KSoftwareToken = 1;
constexpr TUint32 KSmartCard = 2;

// Token state codes the client is told.
enum TTokenState : TUint32
{
    ETokenMissing = 1,
    ETokenNotOpened = 2,
    ETokenWrongPassword = 3,
    ETokenFailed = 4,
    // Status values 1 to 8 of the token object are reported as 6 to 13.
    ETokenStatusBase = 5,
    ETokenStatusOther = 13,
    ETokenTimedOut = 14,
    ETokenCancelled = 15,
    ETokenGenerating = 16,
    ETokenRequestSent = 17,
    ETokenReady = 19,
    ETokenImported = 20,
    ETokenImportFailed = 21,
    ETokenDeleted = 22,
    ETokenDeleteFailed = 23,
    ETokenExported = 24,
    ETokenExportFailed = 25,
    ETokenPasswordNeeded = 26,
    ECardNotFound = 27,
    ECardPinNeeded = 28,
    ECardWrongPin = 29,
    ECardLocked = 30,
    ETokenRequestRefused = 31,
};

// The token secret kinds of the user record.
constexpr TInt KSecretLoginPassword = 1;
constexpr TInt KSecretTokenPassword = 2;
constexpr TInt KSecretSharedKey = 3;

// The trigger kinds of a set-up request.
constexpr TUint32 KAfterLogin = 1;
constexpr TUint32 KAfterAutomaticLogin = 2;
constexpr TUint32 KAfterResumption = 3;

// Login kinds of the user record.
constexpr TInt KPasswordLogin = 1;
constexpr TInt KPinLogin = 2;

void PostTokenStateL(CPttManager& aManager, TUint32 aState, TUint32 aKind);

// Bytes that are wiped when they go: token secrets, PINs and passwords.
class TSecret
{
public:
    TSecret() = default;
    ~TSecret() { Wipe(); }
    TSecret(TSecret&& aOther) noexcept : iBytes(std::move(aOther.iBytes)) {}
    TSecret& operator=(TSecret&& aOther) noexcept;
    TSecret(const TSecret&) = delete;
    TSecret& operator=(const TSecret&) = delete;

    // The UTF-8 form of aText.
    static TSecret FromTextL(const TDesC16& aText);
    static TSecret FromBytes(const TDesC8& aBytes);
    static TSecret FromString(const CKVString* aString);

    // This secret followed by aTail.
    TSecret FollowedBy(const TDesC8& aTail) const;
    const TUint8* Ptr() const noexcept { return iBytes.data(); }
    TInt Length() const noexcept { return TInt(iBytes.size()); }
    TPtrC8 Des() const noexcept { return TPtrC8(iBytes.data(), Length()); }
    TBool IsEmpty() const noexcept { return iBytes.empty(); }

private:
    void Wipe() noexcept;
    std::vector<TUint8> iBytes;
};

// The main security context for one use: the host's registered context is
// shared and stays the host's; any other one is released here.
class TSecurityContext
{
public:
    explicit TSecurityContext(CPttManager& aManager);
    ~TSecurityContext();
    TSecurityContext(const TSecurityContext&) = delete;
    TSecurityContext& operator=(const TSecurityContext&) = delete;

    MSecurityContext* operator->() const noexcept { return iContext; }
    explicit operator bool() const noexcept { return iContext != nullptr; }
    TBool Flag() const;
    // Does nothing without a context.
    void SetFlagL(TInt aFlag) const;
    TSecret SharedKeyL() const;
    TSecret PreviousSharedKeyL() const;

private:
    CBaseCryptoObject* iObject = nullptr;
    MSecurityContext* iContext = nullptr;
};

// The server's confirmation of confirmed data (4045).
struct TDataConfirmation
{
    ~TDataConfirmation();
    TUint32 iResult = 0;
    std::u16string iContentType;
    std::string iData;
    TUint32 iRequestNumber = 0;
};
TBool ReadConfirmationL(const TQelEnvelope& aEnvelope, TDataConfirmation& aOut);

// What an envelope is to one who waits for the partial password under
// aRequestNumber.
enum TPartialPasswordAnswer
{
    ENotAnAnswer,
    EAnotherAnswer,
    ETheAnswer,
};
TPartialPasswordAnswer ReadPartialPasswordL(const TQelEnvelope& aEnvelope,
                                            TUint32 aRequestNumber, TDataConfirmation& aOut);

// Data the server sent (4009).
struct TServerData
{
    std::u16string iContentType;
    std::string iData;
    TUint32 iResult = 0;
    TUint32 iCause = 0;
};
TBool ReadServerDataL(const TQelEnvelope& aEnvelope, TServerData& aOut);

// The server's change of the shared key (2182).
struct TSharedKeyChange
{
    ~TSharedKeyChange();
    TUint32 iFlag = 0;
    std::u16string iText;
    std::string iKey;
};
TBool ReadSharedKeyChangeL(const TQelEnvelope& aEnvelope, TSharedKeyChange& aOut);

// Confirms a change of the shared key to the server.
void ConfirmSharedKeyL(CPttManager& aManager, const TSharedKeyChange& aChange);

// Tells the server, through the send-data service, "user/token" with the
// number fields 1 and aSecond.
void QueueTokenNoticeL(CPttManager& aManager, TUint32 aSecond);
// The same straight through the SIP stack.
void SendTokenNoticeL(CPttManager& aManager, TUint32 aSecond);
// Asks the server for the partial password under aRequestNumber.
void SendPartialPasswordRequestL(CPttManager& aManager, TUint32 aRequestNumber);

// The offline-message mode the permissions grant: 0 none, 1 software
// token, 2 smart card.
TUint32 OffMsgMode(const CPttManager& aManager);

// After a login: a subscription the client asked for and the server has
// not confirmed is asked for again.
void ResubscribeIfNeededL(CPttManager& aManager);

// The path as UTF-8 (a C string, with one terminating zero); false for a
// path that has no such form (a zero inside, or not convertible).
TBool PathArgument(const TDesC16& aPath, std::string& aOut);

TBool IsContentType(const std::u16string& aType, const char16_t* aLiteral) noexcept;

// A waiting state that hands its envelopes to an operation of its service.
template <typename TService>
class TStateMethod final : public CMngServiceMethod
{
public:
    using THandle = TInt (TService::*)(TQelEnvelope&, TInt);
    TStateMethod(TService& aService, THandle aHandle) noexcept
        : iService(aService), iHandle(aHandle)
    {
    }
    TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
    {
        return (iService.*iHandle)(aEnvelope, aDisposition);
    }

private:
    TService& iService;
    THandle iHandle;
};

// Gives the holder's certificate storage the own certificate from the
// token aKey stands for. What the storage answers does not stop the set-up.
void UseKeyForCertificatesL(const CPttManager& aManager, const MKeyObject* aKey);

// The host's offline-message token object, registered there, in aObject;
// null (and aObject too) when the host gives none.
MOffMsgToken* RegisteredTokenL(const CPttManager& aManager, CBaseCryptoObject*& aObject);

// The holder's token: the object, when it holds one.
MOffMsgToken* HeldToken(const CPttManager& aManager) noexcept;
// The holder holds a token object with a token text.
TBool IsTokenSetUp(const CPttManager& aManager) noexcept;

} // namespace NSecuritySetup
