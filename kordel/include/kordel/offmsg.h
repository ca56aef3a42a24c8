// An offline message, as the message box holds it and the client sees it.
#pragma once

#include <string>
#include <vector>

#include "kordel/attachment.h"
#include "kordel/contactitem.h"
#include "kordel/payloadbase.h"

// Presents one offline message twice: as COffMsg, which owns the data and which the manager's code
// reads and changes, and as IMOMOffMsg, the abstract view handed to clients. Each COffMsg carries
// its view as an embedded member that forwards to it, so both show the same live state and share
// one lifetime. Deleting the message ends the view, and Release on the view deletes the message.
// The destructor is protected, so a client cannot delete the view directly.
class IMOMOffMsg : public IVoid
{
public:
    static constexpr TInt KInterfaceId = 0x2800;

    virtual TUint32 GetId() = 0;
    virtual TUint32 GetContentId() = 0;
    virtual TUint32 GetType() = 0;
    virtual IMOMContactItemBase* GetFrom() = 0;
    virtual IMOMContactItemBase* GetTo() = 0;
    // Comes by value, as GetSignature and GetText do, so the client may keep the result after the
    // message is gone.
    virtual std::vector<unsigned char> GetToCert() = 0;
    // True when at least one bit of aFlag is set, not necessarily all of them.
    virtual TBool IsStatusSet(TUint32 aFlag) = 0;
    virtual TUint32 GetStatus() = 0;
    virtual TBool IsSendTimeSet() = 0;
    virtual STimeData GetSendTime() = 0;
    virtual TBool IsDeliveryTimeSet() = 0;
    virtual STimeData GetDeliveryTime() = 0;
    virtual TBool IsReadTimeSet() = 0;
    virtual STimeData GetReadTime() = 0;
    // UTF-8; empty when the text does not convert.
    virtual std::string GetText() = 0;
    virtual TUint32 GetSecurityState() = 0;
    virtual TUint32 GetSignStatus() = 0;
    virtual std::vector<unsigned char> GetSignature() = 0;
    virtual IMOMAttachment* GetAttachment(TUint32 aId) = 0;
    virtual std::vector<IMOMAttachment*> GetAttachmentList() = 0;
    virtual STimeData GetExpirationTime() = 0;
    virtual TBool IsExpirationTimeSet() = 0;
    virtual void RemoveAttachment(TUint32 aId) = 0;
    virtual TBool IsReadyToSend() = 0;
    virtual TUint32 GetReserved() = 0;
    // Leaves the message as it is: the certificate is the manager's to set.
    virtual void SetToCert(std::vector<unsigned char> aCertificate) = 0;
    // Deletes the whole message.
    virtual void Release() = 0;
    // The copy is a whole new message with its own view. It has to be freed separately from this
    // one, by Release or DestroyOffMsg.
    virtual IMOMOffMsg* AllocL() = 0;

protected:
    ~IMOMOffMsg() = default;
};

// Deletes the message behind aMessage; null does nothing.
void DestroyOffMsg(IMOMOffMsg* aMessage);

class COffMsg : public CBase
{
public:
    // Compare for equality, not by bits: 6 contains the bit of 2, and 0x1001 contains those of
    // 0x1000 and 1. The message keeps its type as a plain TUint32, so SetType accepts values
    // outside this list too.
    enum TType : TUint32
    {
        ETypeReceived = 1,
        ETypeSentWithCert = 2,
        ETypeSentWithoutCert = 6,
        ETypeOutgoing = 0x1000,
        ETypeRefused = 0x1001,
    };

    // A blank message with that id: sign status 1, everything else empty.
    static COffMsg* NewL(TUint32 aId);
    // The times are copied capped; texts, lists and bytes deep-copied.
    static COffMsg* NewL(TUint32 aId, TUint32 aContentId, TUint32 aType,
                         const TContactItemBase& aFrom, const TContactItemBase& aTo,
                         const TDesC16& aText, const TDesC8& aToCert,
                         const RPointerArray<CAttachment>& aAttachments, TUint32 aStatus,
                         const STimeData& aSendTime, const STimeData& aDeliveryTime,
                         const STimeData& aReadTime, TUint32 aSecurityState,
                         TUint32 aSignStatus, const TDesC8& aSignature,
                         const STimeData& aExpirationTime);
    ~COffMsg() override;

    COffMsg* AllocL() const;

    TUint32 GetId() const noexcept { return iId; }
    TUint32 GetContentId() const noexcept { return iContentId; }
    TUint32 GetType() const noexcept { return iType; }
    const TContactItemBase& GetFrom() const noexcept { return iFrom; }
    const TContactItemBase& GetTo() const noexcept { return iTo; }
    // A view into the message's own bytes, unlike the interface's copy: do not hold it across
    // SetToCert or the message's deletion. GetText and GetSignature return views as well.
    TPtrC8 GetToCert() const noexcept;
    TUint32 GetStatus() const noexcept { return iStatus; }
    // Any shared bit is enough: with status 5, flag 6 gives 4 and so true, while flag 2 gives 0
    // and so false. A flag of 0 is false for every status.
    TBool IsStatusSet(TUint32 aFlag) const noexcept { return (iStatus & aFlag) != 0; }
    STimeData GetSendTime() const noexcept { return iSendTime; }
    STimeData GetDeliveryTime() const noexcept { return iDeliveryTime; }
    STimeData GetReadTime() const noexcept { return iReadTime; }
    const STimeData GetExpirationTime() const noexcept { return iExpirationTime; }
    TBool IsSendTimeSet() const noexcept { return IsSet(iSendTime); }
    TBool IsDeliveryTimeSet() const noexcept { return IsSet(iDeliveryTime); }
    TBool IsReadTimeSet() const noexcept { return IsSet(iReadTime); }
    TBool IsExpirationTimeSet() const noexcept { return IsSet(iExpirationTime); }
    TPtrC16 GetText() const noexcept;
    TUint32 GetSecurityState() const noexcept { return iSecurityState; }
    TUint32 GetSignStatus() const noexcept { return iSignStatus; }
    TPtrC8 GetSignature() const noexcept;
    TUint32 GetReserved() const noexcept { return iReserved; }
    // This is the live list, not a snapshot. RemoveAttachment and RemoveAttachmentsInState change
    // it, so do not call them while walking it.
    const RPointerArray<CAttachment>& GetAttachmentList() const noexcept { return iAttachments; }
    const CAttachment* GetAttachment(TUint32 aId) const noexcept;

    // Deletes the first attachment with that id.
    void RemoveAttachment(TUint32 aId) noexcept;
    // Deletes every attachment in aState.
    void RemoveAttachmentsInState(TUint32 aState) noexcept;
    // True without attachments, else when every one is uploaded, downloaded
    // or called off.
    TBool IsReadyToSend() const noexcept;
    // The way to change the certificate, since the interface's method of the same name ignores its
    // argument.
    void SetToCert(const TDesC8& aCertificate);

    // The message box's setters: the values are stored as given.
    void SetId(TUint32 aId) noexcept { iId = aId; }
    void SetContentId(TUint32 aContentId) noexcept { iContentId = aContentId; }
    void SetType(TUint32 aType) noexcept { iType = aType; }
    void SetSendTime(const STimeData& aTime) noexcept { iSendTime = aTime; }
    void SetDeliveryTime(const STimeData& aTime) noexcept { iDeliveryTime = aTime; }
    void SetReadTime(const STimeData& aTime) noexcept { iReadTime = aTime; }
    void SetExpirationTime(const STimeData& aTime) noexcept { iExpirationTime = aTime; }
    void SetSecurityState(TUint32 aState) noexcept { iSecurityState = aState; }
    void SetSignStatus(TUint32 aStatus) noexcept { iSignStatus = aStatus; }
    void SetReserved(TUint32 aReserved) noexcept { iReserved = aReserved; }

    // The reference points into this object and is valid only as long as the message lives.
    IMOMOffMsg& Interface() noexcept { return iInterface; }
    // 0x2800 gives IMOMOffMsg; any other id -2, aOut untouched.
    TInt QueryInterface(TInt aId, void** aOut) noexcept;

private:
    // Adapter between the client interface and the message. It holds no data of its own, and as a
    // nested class it can read the private fields directly.
    class XOffMsg final : public IMOMOffMsg
    {
    public:
        // Only stores the address. The message is still under construction here and its later
        // fields do not exist yet, so nothing may be read through aOuter.
        explicit XOffMsg(COffMsg& aOuter) noexcept : iOuter(&aOuter) {}
        TInt QueryInterface(TInt aId, void** aOut) override { return iOuter->QueryInterface(aId, aOut); }
        CBase* GetBase() override { return iOuter; }
        TUint32 GetId() override { return iOuter->iId; }
        TUint32 GetContentId() override { return iOuter->iContentId; }
        TUint32 GetType() override { return iOuter->iType; }
        IMOMContactItemBase* GetFrom() override;
        IMOMContactItemBase* GetTo() override;
        std::vector<unsigned char> GetToCert() override;
        TBool IsStatusSet(TUint32 aFlag) override { return iOuter->IsStatusSet(aFlag); }
        TUint32 GetStatus() override { return iOuter->iStatus; }
        TBool IsSendTimeSet() override { return iOuter->IsSendTimeSet(); }
        STimeData GetSendTime() override { return iOuter->iSendTime; }
        TBool IsDeliveryTimeSet() override { return iOuter->IsDeliveryTimeSet(); }
        STimeData GetDeliveryTime() override { return iOuter->iDeliveryTime; }
        TBool IsReadTimeSet() override { return iOuter->IsReadTimeSet(); }
        STimeData GetReadTime() override { return iOuter->iReadTime; }
        std::string GetText() override;
        TUint32 GetSecurityState() override { return iOuter->iSecurityState; }
        TUint32 GetSignStatus() override { return iOuter->iSignStatus; }
        std::vector<unsigned char> GetSignature() override;
        IMOMAttachment* GetAttachment(TUint32 aId) override;
        std::vector<IMOMAttachment*> GetAttachmentList() override;
        STimeData GetExpirationTime() override { return iOuter->iExpirationTime; }
        TBool IsExpirationTimeSet() override { return iOuter->IsExpirationTimeSet(); }
        void RemoveAttachment(TUint32 aId) override { iOuter->RemoveAttachment(aId); }
        TBool IsReadyToSend() override { return iOuter->IsReadyToSend(); }
        TUint32 GetReserved() override { return iOuter->iReserved; }
        void SetToCert(std::vector<unsigned char> /*aCertificate*/) override {}
        // Destroys this adapter along with the message it is embedded in, so neither may be
        // touched after the call.
        void Release() override { delete iOuter; }
        // Returns the view embedded in the copy, not this one; its iOuter is the new message,
        // which the caller now has to release.
        IMOMOffMsg* AllocL() override { return &iOuter->AllocL()->iInterface; }

    private:
        // Points back at the enclosing message. A memberwise copy would still point at the old
        // message, so a copy needs an adapter built for itself.
        COffMsg* iOuter;
    };

    // Private, so messages come from the NewL functions. It is noexcept, which leaves the steps
    // that can fail to ConstructL.
    explicit COffMsg(TUint32 aId) noexcept;
    void ConstructL(const TDesC16& aText, const RPointerArray<CAttachment>& aAttachments,
                    const TDesC8& aSignature, const TDesC8& aToCert,
                    const STimeData& aExpirationTime);
    // The single test behind the four Is...TimeSet getters. Whether a time is set is judged from
    // its value alone; there is no separate flag to keep in step when a setter stores a new time.
    static TBool IsSet(const STimeData& aTime) noexcept;

    // Declared first and therefore constructed before all the fields below.
    XOffMsg iInterface;
    TUint32 iId;
    TUint32 iContentId = 0;
    TUint32 iType = 0;
    TContactItemBase iFrom;
    TContactItemBase iTo;
    // A bit mask, tested through IsStatusSet.
    TUint32 iStatus = 0;
    STimeData iSendTime;
    STimeData iDeliveryTime;
    STimeData iReadTime;
    STimeData iExpirationTime;
    TUint32 iSecurityState = 0;
    TUint32 iSignStatus = 1;
    TOwnedText iText;
    ROwnedArray<CAttachment> iAttachments;
    TOwnedBytes iSignature;
    TOwnedBytes iToCert;
    // Neither NewL takes a value for it: it starts at 0 until SetReserved stores another.
    TUint32 iReserved = 0;
};
