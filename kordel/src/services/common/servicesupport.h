// What the session services share: the settings handler, the crypto objects
// they borrow from the framework, and their reports.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "kvcommon/cryptoobject.h"
#include "tardel/base.h"

class CIniData;
class CKVCalculate;
class MSecurityContext;

namespace NServiceSupport {

// The settings handler 'KD00', null before the start-up made it.
CIniData* Settings(const CMngService& aService) noexcept;
// As Settings, but leaves KErrNotFound without one.
CIniData& SettingsL(const CMngService& aService);

// The crypto worker of the message-box holder; null without a holder or
// worker.
CKVCalculate* CryptoWorker(const CPttManager& aManager) noexcept;

// Forgets what a login filled in: the contacts, the sessions, the user's
// security session (made again when next asked for) and the user record.
void ForgetLoginL(CPttManager& aManager);

// Zero-fills a secret text before it is freed or replaced.
void WipeText(TOwnedText& aText) noexcept;

// Posts aPayload to the client (the manager's observer), owned.
void PostToClientL(CPttManager& aManager, TInt aId, CBase* aPayload);
// Posts aPayload to the manager itself, owned.
void PostToManagerL(CPttManager& aManager, TInt aId, CBase* aPayload);

// A framework object that stays registered with the host, which keeps it
// for every later holder; one the host refuses to register is released
// when the holder goes.
template <typename T>
class TRegistered
{
public:
    TRegistered(const CPttManager& aManager, TInt32 aId, TInt32 aType);
    ~TRegistered()
    {
        if (iObject != nullptr && !iRegistered)
            iObject->Release();
    }
    TRegistered(const TRegistered&) = delete;
    TRegistered& operator=(const TRegistered&) = delete;

    T* operator->() const noexcept { return iTyped; }
    T* Get() const noexcept { return iTyped; }
    explicit operator bool() const noexcept { return iTyped != nullptr; }

private:
    CBaseCryptoObject* iObject = nullptr;
    T* iTyped = nullptr;
    TBool iRegistered = false;
};

CBaseCryptoObject* CreateObjectL(const CPttManager& aManager, TInt32 aId, TInt32 aType);

template <typename T>
TRegistered<T>::TRegistered(const CPttManager& aManager, TInt32 aId, TInt32 aType)
    : iObject(CreateObjectL(aManager, aId, aType))
{
    if (iObject == nullptr)
        return;
    iRegistered = iObject->Register() == KErrNone;
    iTyped = dynamic_cast<T*>(iObject);
}

// The framework objects the services borrow.
constexpr TInt32 KSecurityContextId = 113;
constexpr TInt32 KSecuritySessionId = 101;
constexpr TInt32 KLoginObjectId = 98;
constexpr TInt32 KCertificateId = 22;
constexpr TInt32 KSha256Id = 3;

} // namespace NServiceSupport
