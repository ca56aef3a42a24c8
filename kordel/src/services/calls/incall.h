// The in-call service 'PT73': when the server reports the call established
// (4094) it makes and connects the session's voice leg and starts voice once
// the voice engine is connected (5500) and its devices are ready (5501).
#pragma once

#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/calls/callutil.h"

class CSipInCallS2CInd;
class CSessionCtrlObject;

class CSipInCallS2CService final : public CMngService
{
public:
    static constexpr TInt KVoiceTimeoutMs = 20000;
    // The peer's session bits the established call clears and sets.
    static constexpr TInt32 KClearedBits = 0x02 | 0x04 | 0x08 | 0x80;
    static constexpr TInt32 KInVoiceBit = 0x10;

    static CSipInCallS2CService* NewL(CPttManager& aManager, TInt aTimeout,
                                      const CSipInCallS2CInd& aIndication);
    ~CSipInCallS2CService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    class XWaitRtpNotifyConnect final : public CMngServiceMethod
    {
    public:
        explicit XWaitRtpNotifyConnect(CSipInCallS2CService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CSipInCallS2CService& iService;
    };
    class XWaitRtpNotifyCanSpeak final : public CMngServiceMethod
    {
    public:
        explicit XWaitRtpNotifyCanSpeak(CSipInCallS2CService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CSipInCallS2CService& iService;
    };

    CSipInCallS2CService(CPttManager& aManager, TInt aTimeout) noexcept;
    void UpdateParticipantsL(CSessionCtrlObject* aSession);

    XWaitRtpNotifyConnect iWaitConnect{*this};
    XWaitRtpNotifyCanSpeak iWaitCanSpeak{*this};
    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    TOwnedText iPeer;
    TOwnedBytes iFirst;
    TOwnedBytes iSecond;
};
