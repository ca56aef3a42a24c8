/*
 * Finds the settings, the crypto worker and the framework's objects for the session services,
 * posts their reports and undoes a login. The lookups give null when a link in the chain is
 * absent, and only SettingsL turns that into a leave. Callers of the others must therefore test
 * the result before using it.
 */
#include "services/common/servicesupport.h"

#include <cstring>
#include <memory>

#include "cryptoapi/securitycontext.h"
#include "kordel/inidata.h"
#include "kordel/itemlist.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"
#include "kordel/kvcalculate.h"
#include "kordel/pttmanager.h"
#include "kordel/zebmemmsgbox.h"
#include "kvcommon/cryptohost.h"

namespace NServiceSupport {

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");

} // namespace

CIniData* Settings(const CMngService& aService) noexcept
{
    // The cast also gives null for a handler of another class, so callers see one kind of failure.
    return dynamic_cast<CIniData*>(aService.Utility()->GetHandler(KSettingsComId));
}

CIniData& SettingsL(const CMngService& aService)
{
    CIniData* settings = Settings(aService);
    if (settings == nullptr)
        User::Leave(KErrNotFound);
    return *settings;
}

CKVCalculate* CryptoWorker(const CPttManager& aManager) noexcept
{
    const CZebMemMsgBox* holder = aManager.MemMsgBox();
    return holder != nullptr ? dynamic_cast<CKVCalculate*>(holder->CryptoWorker()) : nullptr;
}

void ForgetLoginL(CPttManager& aManager)
{
    std::unique_ptr<CPttItemList> empty(CPttItemList::NewL());
    // Empties the manager's list in place. A leave here or in the session reset keeps the user
    // record, which is cleared last.
    aManager.ItemList().CopyL(*empty);
    aManager.SessionManager().ResetSessionsL(aManager);
    if (CBaseCryptoObject* session =
            CreateObjectL(aManager, KSecuritySessionId, ECryptoTypeSecuritySession)) {
        session->Register();
        session->Release();
    }
    aManager.GetUser().Reset();
}

void WipeText(TOwnedText& aText) noexcept
{
    // The length counts 16-bit units, so a text of 8 units has 16 bytes cleared. A null text is
    // skipped.
    if (aText)
        std::memset(const_cast<TText16*>(aText->Ptr()), 0,
                    sizeof(TText16) * std::size_t(aText->Length()));
}

void PostToClientL(CPttManager& aManager, TInt aId, CBase* aPayload)
{
    aManager.Observer().PostMsgL(aId, &aManager, 0, true, aPayload);
}

void PostToManagerL(CPttManager& aManager, TInt aId, CBase* aPayload)
{
    aManager.PostMsgL(aId, &aManager, 0, true, aPayload);
}

CBaseCryptoObject* CreateObjectL(const CPttManager& aManager, TInt32 aId, TInt32 aType)
{
    MCryptoHost* host = aManager.CryptoFramework();
    return host != nullptr ? host->CreateObjectL(aId, aType) : nullptr;
}

} // namespace NServiceSupport
