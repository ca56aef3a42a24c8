// The attachment of a message: an attachment record with its transfer
// state, and the client's view of it.
#pragma once

#include "kordel/attachmentbase.h"
#include "kordel/ivoid.h"

class IMOMAttachment : public IVoid
{
public:
    static constexpr TInt KInterfaceId = 0x2600;
    virtual TUint32 GetId() = 0;
    virtual TUint32 GetState() = 0;

protected:
    ~IMOMAttachment() = default;
};

class CAttachment : public CAttachmentBase
{
public:
    // Transfer states the message reads.
    enum TState : TUint32
    {
        EStateUploading = 3,
        EStateUploaded = 5,
        EStateDownloaded = 6,
        EStateDownloadStopped = 8,
        EStateUploadCalledOff = 9,
    };

    // Copies of the name and the data block; state 0.
    static CAttachment* NewL(TUint32 aId, const TDesC16& aName, TUint64 aSize,
                             const TDesC8& aData);
    // A deep copy, the state included.
    virtual CAttachment* AllocL() const;

    // 0x2600 gives IMOMAttachment; any other id -2, aOut untouched.
    TInt QueryInterface(TInt aId, void** aOut) noexcept;
    IMOMAttachment& Interface() noexcept { return iInterface; }

    TUint32 iState = 0;

protected:
    CAttachment() noexcept : iInterface(*this) {}

private:
    class XAttachment final : public IMOMAttachment
    {
    public:
        explicit XAttachment(CAttachment& aOuter) noexcept : iOuter(&aOuter) {}
        TInt QueryInterface(TInt aId, void** aOut) override { return iOuter->QueryInterface(aId, aOut); }
        CBase* GetBase() override { return iOuter; }
        TUint32 GetId() override { return iOuter->iId; }
        TUint32 GetState() override { return iOuter->iState; }

    private:
        CAttachment* iOuter;
    };

    XAttachment iInterface;
};
