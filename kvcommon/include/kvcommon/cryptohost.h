// The crypto-framework host as the crypto modules and their objects see it.
// The host loads the modules, creates objects through their tables and keeps
// a registry of objects; every object keeps the host that made it.
#pragma once

#include "kvcommon/types.h"

class CBaseCryptoObject;

// Object type codes: in every request (-1 accepts any type) and every object.
enum TCryptoType : TInt32
{
    ECryptoTypeAny = -1,
    ECryptoTypeHash = 1,
    ECryptoTypeSymCipher = 2,
    ECryptoTypeRandom = 3,
    ECryptoTypePrimeGenerator = 4,
    ECryptoTypeAsymCipher = 5,
    ECryptoTypePublicKey = 6,
    ECryptoTypePrivateKey = 7,
    ECryptoTypeSignEnScheme = 8,
    ECryptoTypeCertificate = 9,
    ECryptoTypeKeyDerivation = 19,
    ECryptoTypeMac = 20,
    ECryptoTypeAlgorithmIdentifier = 21,
    ECryptoTypeDistinguishedName = 32,
    ECryptoTypePublicKeyInfo = 33,
    ECryptoTypeCrl = 36,
    ECryptoTypeESignCreator = 38,
    ECryptoTypeNetwork = 49,
    ECryptoTypeDataStorage = 50,
    ECryptoTypeCipherStream = 51,
    ECryptoTypeTimeStampResponse = 73,
    ECryptoTypeSqlDatabase = 80,
    ECryptoTypeESignature = 82,
    ECryptoTypeAsymKeyGenerator = 98,
    ECryptoTypeSignatureAlgorithm = 99,
    ECryptoTypeKeyExchange = 108,
    ECryptoTypeCertRequest = 110,
    ECryptoTypeOffMsgKeyGenerator = 111,
    ECryptoTypeLogin = 120,
    ECryptoTypeSecuritySession = 124,
    ECryptoTypeSessionCrypto = 125,
    ECryptoTypeOffMsgToken = 130,
    ECryptoTypeCertificateStorage = 132,
    ECryptoTypeCardEvents = 133,
    ECryptoTypeAttachmentFileSource = 134,
    ECryptoTypeAttachmentFileWriter = 135,
    ECryptoTypeAttachmentFileUtility = 136,
    ECryptoTypeSecurityContext = 144,
};

class MCryptoHost
{
public:
    // Frees the host; its owner calls this once.
    virtual void Release() = 0;
    // An object offered under that name (length counting the terminating
    // zero) with that type, or null: a new one, or the one registered under
    // that name and type, which its holders share. The caller releases it.
    virtual CBaseCryptoObject* CreateObjectByNameL(const char* aName, TInt aNameLength,
                                                   TInt32 aType) = 0;
    // The same by id and type (ECryptoTypeAny for any).
    virtual CBaseCryptoObject* CreateObjectL(TInt32 aId, TInt32 aType) = 0;
    // Takes the settings document (length counting the terminating zero) and
    // loads the modules it names.
    virtual TInt LoadSettingsL(const TUint8* aDocument, TInt aLength, TInt aFlag) = 0;
    // 0 when the object is now registered.
    virtual TInt RegisterObject(CBaseCryptoObject* aObject) = 0;
    virtual TInt UnregisterObject(CBaseCryptoObject* aObject) = 0;
    virtual TInt SetNamedValueL(const char* aName, const TUint8* aData, TInt aLength) = 0;

protected:
    ~MCryptoHost() = default;
};
