// The entry object of the token library: owns at most one applet client and
// forwards to it, and keeps the default system sound blank while it lives.
#pragma once

#include <string>

#include "cardeno/appletsync.h"
#include "cardeno/services.h"

class CZebHwToken
{
public:
    // Saves the default sound and blanks it when it can be read; store
    // failures are silent, only a lack of memory leaves.
    static CZebHwToken* NewL();
    // Destroys the client and restores the saved sound.
    ~CZebHwToken();
    CZebHwToken(const CZebHwToken&) = delete;
    CZebHwToken& operator=(const CZebHwToken&) = delete;

    // 0, KErrCardInUse when a client exists, the leave code of a failed
    // connection, or KErrCardUnexpected.
    int Initialize();
    void Uninitialize();
    void CancelAll();

    // The client's methods; KErrCardNotInitialized without a client.
    int GetStatusL(Cardeno::TAppletStatus& aStatus);
    int InitializeCardL(const unsigned char* aFirst, int aFirstLength, const unsigned char* aSecond,
                        int aSecondLength);
    int DeinitializeCardL();
    int VerifyPINL(Cardeno::EPinType aPin, const unsigned char* aValue, int aLength);
    int ChangePINL(Cardeno::EPinType aPin, const unsigned char* aOld, int aOldLength,
                   const unsigned char* aNew, int aNewLength);
    int UnblockPINL(const unsigned char* aFirst, int aFirstLength, const unsigned char* aSecond,
                    int aSecondLength);
    int LogOutL();
    int GetChallengeL(unsigned char* aOutput, int aLength);
    int InvalidateKeyPairRsaL();
    int IsKeyPairRsaValidL(bool& aValid);
    int GetPublicKeyRSAL(int aKeyIndex, unsigned char* aOutput, int& aOutputLength);
    int SignDataRSAL(int aKeyIndex, const unsigned char* aData, int aLength, unsigned char* aOutput,
                     int& aOutputLength);
    int EncryptDataRsaL(const unsigned char* aData, int aLength, unsigned char* aOutput,
                        int& aOutputLength);
    int DecryptDataRsaL(int aKeyIndex, const unsigned char* aData, int aLength,
                        unsigned char* aOutput, int& aOutputLength);
    int CalcSHA1L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                  int& aOutputLength);
    int CalcSHA256L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                    int& aOutputLength);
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

    // Leave with KErrCardNotInitialized without a client.
    void GenKeyPairRSAL(MZebAppletSyncObServer* aObserver, int aKeyIndex, int aSecondValue,
                        int aParameter);
    CProcessAes* InitAesL(const unsigned char* aParameter, int aLength);
    int GenDHPublicKeyL(MZebAppletSyncObServer* aObserver);

    // Where the default sound lives in the settings store.
    static constexpr char KSoundSetting[] =
        "AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current";
    // At most this many bytes of the sound value are read.
    static constexpr TInt KSoundCapacity = 4096;

private:
    CZebHwToken() = default;
    void SaveAndBlankSound();
    void RestoreSound() noexcept;

    CZebAppletSync* iClient = nullptr;
    TInt iSavedSize = 0;
    std::string iSavedSound;
};
