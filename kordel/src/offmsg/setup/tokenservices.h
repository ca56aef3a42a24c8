// The token services: import ('PT39', a queued service that starts the
// import agent), export ('PT41') and delete ('PT40') of the offline-message
// token the message-box holder keeps.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"

// Declared only, as the header uses just pointers and references. Deleting iCallBack needs the
// full type, which is why the agent's destructor is defined in the source file.
class COffMsgCallBack;
class CBaseCryptoObject;

// The common bodies of the token services: no waiting, no time-out report.
class CTokenService : public CMngService
{
public:
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

protected:
    using CMngService::CMngService;
    // Takes aService, which gets a copy of aPath.
    template <typename T>
    static T* WithPathL(T* aService, const TDesC16& aPath)
    {
        // Owns the service while the path is copied: if the copy leaves, the service is deleted.
        // On success ownership goes to the caller.
        std::unique_ptr<T> self(aService);
        self->iPath = NPayload::TextL(aPath);
        return self.release();
    }

    // The file the client named.
    TOwnedText iPath;
};

// Holds a place in the service queue and hands the path to a CSMImportTokenService; it does not
// touch the token itself.
class CAppExImportTokenService final : public CTokenService
{
public:
    static CAppExImportTokenService* NewL(CPttManager& aManager, TInt aTimeout,
                                          const TDesC16& aPath);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    // Takes the time-out before the id, while the base takes the id first. Both are integers that
    // convert silently, so a swapped pair would still compile.
    CAppExImportTokenService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept
        : CTokenService(aManager, aId, aTimeout)
    {
    }
};

// The agent that does the import, under the same service id as the queued service that starts it.
class CSMImportTokenService final : public CTokenService
{
public:
    static CSMImportTokenService* NewL(CPttManager& aManager, TInt aTimeout,
                                       const TDesC16& aPath);
    ~CSMImportTokenService() override;
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CSMImportTokenService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept
        : CTokenService(aManager, aId, aTimeout)
    {
    }
    // Returns the token's error code, but can also leave; the callback is off the token in either
    // case.
    TInt ImportL(CBaseCryptoObject& aToken);
    TInt AnswerL(TBool aImported);

    // Created in StartL and owned by the agent; a token holds it only for the length of ImportL.
    COffMsgCallBack* iCallBack = nullptr;
    // Set only when the holder had no token, and released in the destructor. The holder's own
    // token is never stored here.
    CBaseCryptoObject* iOwnToken = nullptr;
};

class CAppExExportTokenService final : public CTokenService
{
public:
    static CAppExExportTokenService* NewL(CPttManager& aManager, TInt aTimeout,
                                          const TDesC16& aPath);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CAppExExportTokenService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept
        : CTokenService(aManager, aId, aTimeout)
    {
    }
};

// Has no file to name, so it is built without WithPathL and iPath stays unset.
class CAppExDeleteTokenService final : public CTokenService
{
public:
    static CAppExDeleteTokenService* NewL(CPttManager& aManager, TInt aTimeout);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CAppExDeleteTokenService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept
        : CTokenService(aManager, aId, aTimeout)
    {
    }
};
