// The in-memory offline-message box: the logged-in user's received, unsent
// and deleted messages with the counters the client shows. The client reads
// it from its own threads; the services change it in the manager's thread.
// One re-entrant lock (the handler's own) guards everything in it.
#pragma once

#include <map>
#include <vector>

#include "envoq/handler.h"
#include "kordel/contactitem.h"
#include "kordel/ivoid.h"
#include "kordel/momoffmsgbox.h"
#include "kordel/offmsg.h"
#include "kordel/payloadbase.h"

// The client's read access. Every message handed out is a new deep copy
// that the caller owns; null when nothing matches.
class MOffMsgBox
{
public:
    virtual COffMsg* GetReceivedMsgL(TUint32 aId) = 0;
    virtual TInt ReceivedMsgCount() = 0;
    // 0 is the highest id.
    virtual COffMsg* GetReceivedMsgAtL(TInt aIndex) = 0;
    virtual TInt UnsentCount() = 0;
    virtual TUint32 IncomingCount() = 0;
    virtual TUint32 SentMsgCount() = 0;
    virtual TUint32 UnreadCount() = 0;
    virtual TInt DeletedCount() = 0;
    // The first 128 characters of aAddress name the box's user, case
    // ignored; with nobody logged in only an empty address does.
    virtual TBool IsOwnAddress(const TDesC16& aAddress) = 0;
    virtual COffMsg* GetUnsentMsgAtL(TInt aIndex) = 0;
    virtual COffMsg* GetUnsentMsgL(TUint32 aId) = 0;
    virtual COffMsg* GetDeletedMsgL(TUint32 aId) = 0;
    // A received message moves to the deleted list (0); an id held only
    // as unsent changes nothing (0); -1 when no list holds it.
    virtual TInt DeleteMsgL(TUint32 aId) = 0;

protected:
    ~MOffMsgBox() = default;
};

class CMemMsgBox final : public CQelSyncHandler, public MOffMsgBox
{
public:
    static constexpr TUint32 KComId = FourCC("MMBX");
    // List kinds of the look-ups: 1 and 2 the received list, 3 the unsent.
    static constexpr TInt KReceivedList = 1;
    static constexpr TInt KUnsentList = 3;

    // Registers the handler 'MMBX' with aUtility.
    static CMemMsgBox* NewL(CQelUtility* aUtility);
    ~CMemMsgBox() override;

    // Every list emptied, counters 0, next local id 1; the own address
    // becomes the first 128 characters of aOwnAddress, lower-cased.
    void Reset(const TDesC16& aOwnAddress) noexcept;
    // The received list emptied and the counters 0; the rest stays.
    void ResetReceived() noexcept;

    // "YYYY-MM-DDTHH:MM:SSZ", capped; any other text gives the empty time.
    static STimeData ParseServerTimeL(const TDesC8& aText);

    // MOffMsgBox
    COffMsg* GetReceivedMsgL(TUint32 aId) override;
    TInt ReceivedMsgCount() override;
    COffMsg* GetReceivedMsgAtL(TInt aIndex) override;
    TInt UnsentCount() override;
    TUint32 IncomingCount() override;
    TUint32 SentMsgCount() override;
    TUint32 UnreadCount() override;
    TInt DeletedCount() override;
    TBool IsOwnAddress(const TDesC16& aAddress) override;
    COffMsg* GetUnsentMsgAtL(TInt aIndex) override;
    COffMsg* GetUnsentMsgL(TUint32 aId) override;
    COffMsg* GetDeletedMsgL(TUint32 aId) override;
    TInt DeleteMsgL(TUint32 aId) override;

    IMomOffMsgBox& MomOffMsgBox() noexcept { return iMomOffMsgBox; }

    // Adding entries. Nothing changes when one leaves.
    // The next local id, advanced by one.
    TUint32 NextLocalId() noexcept;
    // The four times are server time texts; the recipient certificate stays
    // empty.
    void AddReceivedMsgL(TUint32 aId, TUint32 aContentId, TUint32 aType,
                         const TContactItemBase& aFrom, const TContactItemBase& aTo,
                         TUint32 aStatus, const RPointerArray<CAttachment>& aAttachments,
                         TUint32 aSecurityState, TUint32 aSignStatus, const TDesC8& aSendTime,
                         const TDesC8& aDeliveryTime, const TDesC8& aReadTime,
                         const TDesC16& aText, const TDesC8& aSignature,
                         const TDesC8& aExpirationTime);
    // A message to send (type 0x1000) under a new local id, which it returns.
    TUint32 AddUnsentMsgL(TUint32 aContentId, const TContactItemBase& aFrom,
                          const TContactItemBase& aTo, const TDesC16& aText,
                          const RPointerArray<CAttachment>& aAttachments,
                          TUint32 aSecurityState, const STimeData& aExpirationTime,
                          TUint32 aStatus);
    // A read mark (unsent, type 1) for aReadId under a new local id.
    TUint32 AddReadMarkL(TUint32 aReadId, TUint32 aRequestNumber);

    // Confirming, refusing and removing; each leaves -1 for an id that its
    // list does not hold, and then changes nothing.
    // The unsent entry moves to the received list as type 2 under
    // aServerId; its attachments whose upload was stopped are dropped.
    void MarkSentL(TUint32 aLocalId, TUint32 aServerId, const TDesC8& aSendTime,
                   TUint32 aSecurityState, TUint32 aSignStatus, const TDesC8& aExpirationTime);
    // The same as type 6, keeping the expiration time and the attachments.
    void MarkSentAsType6L(TUint32 aLocalId, TUint32 aServerId, const TDesC8& aSendTime,
                          TUint32 aSecurityState, TUint32 aSignStatus);
    // Type 0x1001: kept, never picked for sending.
    void MarkUnsentRefusedL(TUint32 aLocalId);
    // The envelope an unsent message went to the server in, kept until the
    // entry leaves the unsent list: when the answer was lost the message
    // goes again in the same bytes, which the server knows as the one it
    // may already hold.
    void KeepSentEnvelopeL(TUint32 aLocalId, const TDesC8& aEnvelope, TUint32 aSecurityKind);
    // A copy of the envelope kept for aLocalId and its security kind, or
    // null.
    HBufC8* SentEnvelopeL(TUint32 aLocalId, TUint32& aSecurityKind);
    void RemoveUnsentL(TUint32 aLocalId);
    void RemoveDeletedMsgL(TUint32 aId);

    // Changing received messages.
    // Only a message of type 2 takes the delivery time.
    void SetDeliveryTimeL(TUint32 aId, const TDesC8& aTime);
    // Only a message without a read time takes it (an unread type 1 then
    // counts as read).
    void SetReadTimeL(TUint32 aId, const TDesC8& aTime);
    // Only a message of type 1 takes it.
    void SetSignStatusL(TUint32 aId, TUint32 aSignStatus);

    // Finding unsent entries: 0 and the index in aIndex, or -1.
    // The first that is a read mark or a message ready to send.
    TInt FindNextToSend(TInt& aIndex);
    TInt FindNextReadMark(TInt& aIndex);
    // The last message (not a read mark) ready to send: the oldest.
    TInt FindOldestReadyToSend(TInt& aIndex);
    // The held entries, not copies: valid until an operation removes them,
    // so only for the manager's thread, which alone removes entries.
    COffMsg* UnsentAt(TInt aIndex);
    COffMsg* FindUnsentByContentId(TUint32 aContentId);
    // The highest received id, 0 when there is none.
    TUint32 GetLatestReceivedId();
    TBool HasContentId(TInt aListKind, TUint32 aContentId);
    // New lists the caller owns, in list order; an unknown list kind gives
    // an empty one.
    TIdList* GetMsgIdsByContentIdL(TInt aListKind, TUint32 aContentId);
    TIdList* GetMsgIdsByAttachmentL(TInt aListKind, TUint32 aAttachmentId);
    TIdList* GetMsgIdsByAttachmentAndTypeL(TInt aListKind, TUint32 aAttachmentId, TUint32 aType);

    // Attachments of the first received message that carries the id.
    TUint64 GetAttachmentSize(TUint32 aAttachmentId);
    CAttachment* CloneAttachmentL(TUint32 aAttachmentId);
    // The held key data; empty when there is none.
    TPtrC8 GetAttachmentData(TUint32 aAttachmentId);
    // State, cause and progress of aRecord go to every received copy.
    void UpdateReceivedAttachmentL(const CAttachment& aRecord);
    // Id, state, cause, size and progress of aRecord go to every unsent copy
    // of attachment aId.
    void UpdateUnsentAttachmentL(const CAttachment& aRecord, TUint32 aId);
    // Unsent entries to aAddress (case ignored).
    void SetRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate);
    void SetRecipientKeyDataL(TUint32 aAttachmentId, const TDesC16& aAddress,
                              const TDesC8& aKeyData);

    // The box takes part in no envelope exchange.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

private:
    // Holds the box's lock for a scope, also across a leave.
    class TLockHold
    {
    public:
        explicit TLockHold(CMemMsgBox& aBox) : iBox(aBox) { iBox.Lock(); }
        ~TLockHold() { iBox.Unlock(); }
        TLockHold(const TLockHold&) = delete;
        TLockHold& operator=(const TLockHold&) = delete;

    private:
        CMemMsgBox& iBox;
    };

    class XOMOffMsgBox final : public IMomOffMsgBox
    {
    public:
        explicit XOMOffMsgBox(CMemMsgBox& aBox) noexcept : iBox(aBox) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iBox; }
        IMOMOffMsg* GetReceivedMsg(TUint32 aId) override;
        TInt GetReceivedMsgCount() override { return iBox.ReceivedMsgCount(); }
        IMOMOffMsg* GetReceivedMsgAt(TInt aIndex) override;
        TInt GetUnsentCount() override { return iBox.UnsentCount(); }
        TUint32 GetUnreadCount() override { return iBox.UnreadCount(); }
        TUint32 GetIncomingCount() override { return iBox.IncomingCount(); }
        TUint32 GetSentMsgCount() override { return iBox.SentMsgCount(); }
        TInt GetDeletedCount() override { return iBox.DeletedCount(); }
        IMOMOffMsg* GetUnsentMsgAt(TInt aIndex) override;
        IMOMOffMsg* GetUnsentMsg(TUint32 aId) override;

    private:
        CMemMsgBox& iBox;
    };

    using RMsgList = ROwnedArray<COffMsg>;

    explicit CMemMsgBox(CQelUtility* aUtility) noexcept;

    static TInt IndexOfId(const RMsgList& aList, TUint32 aId) noexcept;
    // Leaves -1 when there is none.
    static TInt IndexOfIdL(const RMsgList& aList, TUint32 aId);
    // Before the first entry whose id is lower than aId (by the signed
    // difference), after equal ids.
    static void InsertById(RMsgList& aList, COffMsg* aMessage, TUint32 aId);
    static COffMsg* CopyAtL(const RMsgList& aList, TInt aIndex);
    RMsgList* ListOfKind(TInt aListKind) noexcept;
    // The received message with aId; leaves -1 when there is none.
    COffMsg& ReceivedL(TUint32 aId);
    void CountIn(const COffMsg& aMessage) noexcept;
    void CountOut(const COffMsg& aMessage) noexcept;
    // Takes the unsent entry out and puts it into the received list as
    // sent under aServerId; aEditMore changes it further once it is in.
    template <typename F>
    void MoveToReceivedL(TUint32 aLocalId, TUint32 aServerId, TUint32 aType,
                         const TDesC8& aSendTime, TUint32 aSecurityState, TUint32 aSignStatus,
                         F aEditMore);
    template <typename F>
    TIdList* IdsWhereL(TInt aListKind, F aMatches);
    const CAttachment* ReceivedAttachment(TUint32 aAttachmentId) const noexcept;

    XOMOffMsgBox iMomOffMsgBox;
    RMsgList iReceived;
    RMsgList iUnsent;
    RMsgList iDeleted;
    TUint32 iNextLocalId = 1;
    TUint32 iUnreadCount = 0;
    TUint32 iIncomingCount = 0;
    TUint32 iSentCount = 0;
    TText16 iOwnAddress[KContactTextMax] = {};
    TInt iOwnAddressLength = 0;
    struct TSentEnvelope
    {
        std::vector<TUint8> iBytes;
        TUint32 iSecurityKind = 0;
    };
    std::map<TUint32, TSentEnvelope> iSentEnvelopes;
};
