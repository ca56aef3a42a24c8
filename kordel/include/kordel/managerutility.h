// The manager's own utility, under the one the object model gave: what the
// manager creates runs under it, and it decides which component failures
// are worth a reset of the manager.
#pragma once

#include "envoq/utility.h"
#include "tardel/base.h"

class CZebUser;

// What the utility and the handlers use of the manager.
class MUtilityPttManager
{
public:
    virtual CZebUser& GetUser() = 0;
    // The full reset.
    virtual void ResetAllL() = 0;
    // The reset after the connection was lost.
    virtual void ResetConnectionL() = 0;
    // Has the voice leg dropped in the manager's thread; answers 0.
    virtual TInt StopVoiceLegAsync() = 0;

protected:
    ~MUtilityPttManager() = default;
};

class CPttManagerUtility final : public CQelUtility
{
public:
    explicit CPttManagerUtility(CQelUtility* aParent) noexcept : CQelUtility(aParent) {}
    void SetManager(MUtilityPttManager* aManager) noexcept { iManager = aManager; }

protected:
    // Runs in the reporting component's thread: it only posts to the
    // manager. Always answers 0 and never leaves.
    TInt OnError(TUint32 aComId, TInt aCode, TInt aDetail) noexcept override;

private:
    MUtilityPttManager* iManager = nullptr;
};
