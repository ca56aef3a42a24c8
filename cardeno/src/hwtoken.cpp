/*
 * Passes card operations on to one applet client and keeps the KSoundSetting entry blank for as
 * long as the token exists. NewL saves and blanks the sound, and the destructor puts it back.
 * Initialize creates the client and Uninitialize deletes it; in between, the methods hand their
 * arguments straight through. Without a client, those with an int result return
 * KErrCardNotInitialized, while GenKeyPairRSAL and InitAesL leave with it.
 */
#include "cardeno/hwtoken.h"

#include "cardeno/errors.h"
#include "kvcommon/leave.h"
#include "settingsstore.h"

using namespace Cardeno;

// The caller owns the returned object. No client exists yet: Initialize has to be called before
// any card operation.
CZebHwToken* CZebHwToken::NewL()
{
    auto* self = new CZebHwToken;
    try {
        self->SaveAndBlankSound();
    } catch (...) {
        // Runs the destructor and with it RestoreSound. That does nothing here, because iSavedSize
        // is set as the last step of SaveAndBlankSound.
        delete self;
        throw;
    }
    return self;
}

CZebHwToken::~CZebHwToken()
{
    // The client goes first, so the sound stays blank until the client is gone. After Uninitialize
    // the pointer is null and the delete does nothing.
    delete iClient;
    RestoreSound();
}

// Store failures are silent: a sound that cannot be read is neither blanked
// nor restored.
void CZebHwToken::SaveAndBlankSound()
{
    std::optional<CSettingsStore> store = CSettingsStore::Open();
    if (!store)
        return;
    std::optional<std::string> sound = store->Get(KSoundSetting);
    // The value and its terminator must fit the capacity.
    if (!sound || TInt(sound->size()) + 1 > KSoundCapacity)
        return;
    // Kept before the setting is overwritten, as this is the only copy once Set has run.
    iSavedSound = std::move(*sound);
    store->Set(KSoundSetting, std::string());
    // Only now: a leave above has changed nothing, so there is nothing to
    // restore.
    iSavedSize = TInt(iSavedSound.size()) + 1;
}

// Writes the saved sound back if one was saved. Since the method is noexcept, the store calls in
// it may throw nothing but std::bad_alloc.
void CZebHwToken::RestoreSound() noexcept
{
    // Zero means that nothing was saved. The size counts the terminator, so even a sound of no
    // characters is stored as 1 and gets restored.
    if (iSavedSize == 0)
        return;
    try {
        std::optional<CSettingsStore> store = CSettingsStore::Open();
        if (store)
            store->Set(KSoundSetting, iSavedSound);
    } catch (const std::bad_alloc&) {
        // Nothing can be done from the destructor.
    }
}

// Turns every exception from creating the client into an error code, so callers need no handler.
// When creation fails, the assignment is not reached and iClient stays null, so Initialize can be
// called again.
int CZebHwToken::Initialize()
{
    // A second call is refused and leaves the running client as it is; call Uninitialize first to
    // get a new one.
    if (iClient)
        return KErrCardInUse;
    try {
        iClient = CZebAppletSync::NewL();
        return 0;
    } catch (const TLeave& leave) {
        return leave.Code();
    } catch (const std::bad_alloc&) {
        return KErrNoMemory;
    } catch (...) {
        return KErrCardUnexpected;
    }
}

// May be called again without a client. No lock guards iClient here, so no other thread may be
// inside a forwarded call meanwhile.
void CZebHwToken::Uninitialize()
{
    delete iClient;
    // Later calls test this pointer: null makes them report KErrCardNotInitialized, lets
    // Initialize succeed again and keeps the destructor from deleting twice.
    iClient = nullptr;
}

// Without a client there is nothing to cancel, and no error is reported.
void CZebHwToken::CancelAll()
{
    if (iClient)
        iClient->CancelAll();
}

// Without a client aStatus is not touched, so read it only after checking the result.
int CZebHwToken::GetStatusL(TAppletStatus& aStatus)
{
    return iClient ? iClient->GetStatusL(aStatus) : KErrCardNotInitialized;
}

int CZebHwToken::InitializeCardL(const unsigned char* aFirst, int aFirstLength,
                                 const unsigned char* aSecond, int aSecondLength)
{
    return iClient ? iClient->InitializeCardL(aFirst, aFirstLength, aSecond, aSecondLength)
                   : KErrCardNotInitialized;
}

// The client returns unsigned; the cast brings its error codes back to the int values the other
// methods use.
int CZebHwToken::DeinitializeCardL()
{
    return iClient ? int(iClient->DeinitializeCardL()) : KErrCardNotInitialized;
}

// A verified PIN gives the card's status word KStatusOk, not the 0 that Initialize returns for
// success.
int CZebHwToken::VerifyPINL(EPinType aPin, const unsigned char* aValue, int aLength)
{
    return iClient ? iClient->VerifyPINL(aPin, aValue, aLength) : KErrCardNotInitialized;
}

int CZebHwToken::ChangePINL(EPinType aPin, const unsigned char* aOld, int aOldLength,
                            const unsigned char* aNew, int aNewLength)
{
    return iClient ? iClient->ChangePINL(aPin, aOld, aOldLength, aNew, aNewLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::UnblockPINL(const unsigned char* aFirst, int aFirstLength,
                             const unsigned char* aSecond, int aSecondLength)
{
    return iClient ? iClient->UnblockPINL(aFirst, aFirstLength, aSecond, aSecondLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::LogOutL()
{
    return iClient ? iClient->LogOutL() : KErrCardNotInitialized;
}

int CZebHwToken::GetChallengeL(unsigned char* aOutput, int aLength)
{
    return iClient ? iClient->GetChallengeL(aOutput, aLength) : KErrCardNotInitialized;
}

int CZebHwToken::InvalidateKeyPairRsaL()
{
    return iClient ? iClient->InvalidateKeyPairRsaL() : KErrCardNotInitialized;
}

int CZebHwToken::IsKeyPairRsaValidL(bool& aValid)
{
    return iClient ? iClient->IsKeyPairRsaValidL(aValid) : KErrCardNotInitialized;
}

// Here and in the other methods with an output buffer, a missing client leaves aOutputLength as
// the caller set it, so it says nothing about the output until the result has been checked.
int CZebHwToken::GetPublicKeyRSAL(int aKeyIndex, unsigned char* aOutput, int& aOutputLength)
{
    return iClient ? iClient->GetPublicKeyRSAL(aKeyIndex, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::SignDataRSAL(int aKeyIndex, const unsigned char* aData, int aLength,
                              unsigned char* aOutput, int& aOutputLength)
{
    return iClient ? iClient->SignDataRSAL(aKeyIndex, aData, aLength, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::EncryptDataRsaL(const unsigned char* aData, int aLength, unsigned char* aOutput,
                                 int& aOutputLength)
{
    return iClient ? iClient->EncryptDataRsaL(aData, aLength, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::DecryptDataRsaL(int aKeyIndex, const unsigned char* aData, int aLength,
                                 unsigned char* aOutput, int& aOutputLength)
{
    return iClient ? iClient->DecryptDataRsaL(aKeyIndex, aData, aLength, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::CalcSHA1L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                           int& aOutputLength)
{
    return iClient ? iClient->CalcSHA1L(aData, aLength, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::CalcSHA256L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                             int& aOutputLength)
{
    return iClient ? iClient->CalcSHA256L(aData, aLength, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::CreateObjectL(EObjectID aObject, EPinType aReadPin, EPinType aWritePin,
                               unsigned int aSize)
{
    return iClient ? iClient->CreateObjectL(aObject, aReadPin, aWritePin, aSize)
                   : KErrCardNotInitialized;
}

int CZebHwToken::DeleteObjectL(EObjectID aObject)
{
    return iClient ? iClient->DeleteObjectL(aObject) : KErrCardNotInitialized;
}

int CZebHwToken::GetObjectInfoL(EObjectID aObject, EPinType& aReadPin, EPinType& aWritePin,
                                unsigned int& aSize)
{
    return iClient ? iClient->GetObjectInfoL(aObject, aReadPin, aWritePin, aSize)
                   : KErrCardNotInitialized;
}

// aLength brings the buffer size in and takes the byte count out. Without a client it still holds
// the buffer size, which must not be taken for data read.
int CZebHwToken::ReadObjectDataL(EObjectID aObject, EPinType aPin, const unsigned char* aPinValue,
                                 int aPinLength, unsigned char* aOutput, int& aLength)
{
    return iClient
               ? iClient->ReadObjectDataL(aObject, aPin, aPinValue, aPinLength, aOutput, aLength)
               : KErrCardNotInitialized;
}

int CZebHwToken::WriteObjectDataL(EObjectID aObject, EPinType aPin,
                                  const unsigned char* aPinValue, int aPinLength,
                                  const unsigned char* aData, int aLength)
{
    return iClient
               ? iClient->WriteObjectDataL(aObject, aPin, aPinValue, aPinLength, aData, aLength)
               : KErrCardNotInitialized;
}

int CZebHwToken::SetDHPubParamL(EDHPublicParamType aType, const unsigned char* aData,
                                int aLength)
{
    return iClient ? iClient->SetDHPubParamL(aType, aData, aLength) : KErrCardNotInitialized;
}

// The client sets aOutputLength to 0 when it is busy, but a missing client is caught before that
// and leaves the length unchanged.
int CZebHwToken::SecChannelInitPrimaryL(const unsigned char* aData, int aLength,
                                        unsigned char* aOutput, int& aOutputLength)
{
    return iClient ? iClient->SecChannelInitPrimaryL(aData, aLength, aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

int CZebHwToken::SecChannelInitSecondaryL(const unsigned char* aFirst, int aFirstLength,
                                          const unsigned char* aSecond, int aSecondLength,
                                          const unsigned char* aThird, int aThirdLength,
                                          unsigned char* aOutput, int& aOutputLength)
{
    return iClient ? iClient->SecChannelInitSecondaryL(aFirst, aFirstLength, aSecond,
                                                       aSecondLength, aThird, aThirdLength,
                                                       aOutput, aOutputLength)
                   : KErrCardNotInitialized;
}

// Has no return value for an error, so a missing client is reported by a leave. The outcome of the
// generation comes later, through the observer's GenKeyPairRSACompleted.
void CZebHwToken::GenKeyPairRSAL(MZebAppletSyncObServer* aObserver, int aKeyIndex,
                                 int aSecondValue, int aParameter)
{
    if (!iClient)
        User::Leave(KErrCardNotInitialized);
    iClient->GenKeyPairRSAL(aObserver, aKeyIndex, aSecondValue, aParameter);
}

CProcessAes* CZebHwToken::InitAesL(const unsigned char* aParameter, int aLength)
{
    // The leave does not return, so the call below is reached only with a client, and the caller
    // need not take a null result as the sign of a missing one.
    if (!iClient)
        User::Leave(KErrCardNotInitialized);
    return iClient->InitAesL(aParameter, aLength);
}

// Unlike GenKeyPairRSAL this reports a missing client by its return value, and the observer is
// then not called. The key itself arrives through GenDHPublicKeyCompleted.
int CZebHwToken::GenDHPublicKeyL(MZebAppletSyncObServer* aObserver)
{
    if (!iClient)
        return KErrCardNotInitialized;
    return iClient->GenDHPublicKeyL(aObserver);
}
