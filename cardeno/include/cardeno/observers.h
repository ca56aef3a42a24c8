// Interfaces the caller implements to hear from the asynchronous services.
// Data pointers are valid only during the call.
#pragma once

#include "kvcommon/types.h"

class MZebAppletSyncObServer
{
public:
    virtual void GenKeyPairRSACompleted(int aStatus) = 0;
    virtual void GenDHPublicKeyCompleted(int aStatus, const unsigned char* aData, int aLength) = 0;

protected:
    ~MZebAppletSyncObServer() = default;
};

class MProcessAesObServer
{
public:
    virtual void AesDataProcessed(int aStatus, const unsigned char* aFirst, int aFirstLength,
                                  const unsigned char* aSecond, int aSecondLength) = 0;

protected:
    ~MProcessAesObServer() = default;
};
