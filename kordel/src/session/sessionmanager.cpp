/*
 * Keeps the list of sessions, which it owns, and one voice leg at a time, tied to one of them by
 * its id. CreateRtpVoiceL builds the leg from the session's packet token, ConnectL points it at
 * the session's media host, and StartVoiceL and StopVoiceL run the talking. The leg's reports come
 * in through OnVoiceReport, which moves the voice state by a table. The leg pointer, its session
 * id and the state change under iVoiceLock, while the leg itself is called after the lock is
 * dropped. A wake lock is taken for the leg and given back when it is stopped.
 */
#include "kordel/sessionmanager.h"

#include <mutex>
#include <random>

#include "cryptoapi/sessioncrypto.h"
#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/timehelp.h"
#include "session/voiceleg.h"
#include "vocast/rtptone.h"
#include "vocast/rtpvoice.h"

namespace {

// RTP leaves 96 to 127 for payload types agreed per session, so both ends must use the same
// number.
constexpr TInt KVoicePayloadType = 98;
const TText16 KVadPermission[] = u"app/VadConfig";
const TText16 KAgcPermission[] = u"app/AgcConfig";

// Builds a voice setting from the permission's numbers; false without a
// permission list, an entry or numbers, or when its text is malformed.
template <typename F>
TBool VoiceSettingL(const CPttManager& aManager, const TText16* aName, F aBuild)
{
    // Without a permission list there is nothing to search, and the caller passes null to the
    // voice engine.
    if (aManager.Permissions() == nullptr)
        return false;
    TInt error = KErrNone;
    const std::unique_ptr<CArrayFixFlat<TInt>> numbers(
        aManager.FindPermissionL(TPtrC16(aName), error));
    // The order matters: the numbers are dereferenced only after the error and the pointer are
    // checked.
    return error == KErrNone && numbers != nullptr && aBuild(*numbers);
}
// Both voice settings have four fields, and TakeFields fills exactly this many.
constexpr TInt KFieldCount = 4;
// A voice-stream source id of the leg's own when the user record holds none
// (the server gave none): the members' streams are told apart by it, and a
// shared one (zero) mixes them into one.
TUint32 NewSsrc()
{
    std::random_device random;
    TUint32 ssrc = 0;
    // Zero is drawn again, as it stands for "no id".
    while (ssrc == 0)
        ssrc = TUint32(random());
    return ssrc;
}
// The voice engine's own announcement interval, kept when the watchdog's
// is changed.
constexpr TInt KAnnounceMicroseconds = 1000000;

// The voice-state machine: the next state by state (rows) and input 1 to 5
// (columns).
constexpr TInt KVoiceStates[6][5] = {
    {1, 2, 0, 0, 0}, // idle
    {0, 2, 0, 0, 0}, // connected
    {2, 2, 3, 4, 2}, // ready
    {3, 3, 3, 3, 3}, // voice started: left only when the leg goes
    {0, 0, 4, 4, 5}, // playing
    {5, 5, 3, 4, 5}, // played
};

} // namespace

CPttSessionManager::CPttSessionManager(CQelUtility& aUtility) noexcept : iUtility(aUtility) {}

CPttSessionManager* CPttSessionManager::NewL(CQelUtility& aUtility)
{
    // Held here until the call agent exists, so a leave in its NewL frees the half-built manager.
    std::unique_ptr<CPttSessionManager> self(new CPttSessionManager(aUtility));
    self->iDialAgent.reset(CDialAppCallAgent::NewL());
    return self.release();
}

CPttSessionManager::~CPttSessionManager()
{
    // A leg still held would report to a manager that is going.
    delete TakeVoiceLeg();
    iSessions.ResetAndDestroy();
    // The leg was given the address of iTonePlayer, so the player goes after it.
    StopTone();
}

CSessionCtrlObject* CPttSessionManager::At(TInt aIndex) const noexcept
{
    return aIndex >= 0 && aIndex < iSessions.Count() ? iSessions[aIndex] : nullptr;
}

// The session found stays owned by the list and is gone after RemoveSessionL or ResetSessionsL.
CSessionCtrlObject* CPttSessionManager::FindSession(const TGuid& aSession) const noexcept
{
    for (TInt i = 0; i < iSessions.Count(); ++i) {
        if (iSessions[i]->SessionId() == aSession)
            return iSessions[i];
    }
    return nullptr;
}

// With several active sessions the one added first is found.
CSessionCtrlObject* CPttSessionManager::FindActiveSession() const noexcept
{
    for (TInt i = 0; i < iSessions.Count(); ++i) {
        if (iSessions[i]->IsActive())
            return iSessions[i];
    }
    return nullptr;
}

// Takes the session only when it returns true; after false, for an id already listed, the caller
// still owns it. Ids must stay unique because FindSession and RemoveSessionL stop at the first
// match.
TBool CPttSessionManager::AddSessionL(CSessionCtrlObject* aSession)
{
    if (aSession == nullptr)
        User::Leave(KErrArgument);
    if (FindSession(aSession->SessionId()) != nullptr)
        return false;
    iSessions.AppendL(aSession);
    return true;
}

void CPttSessionManager::RemoveSessionL(CPttManager& aManager, const TGuid& aSession)
{
    for (TInt i = 0; i < iSessions.Count(); ++i) {
        if (!(iSessions[i]->SessionId() == aSession))
            continue;
        // The leg is stopped while its session still exists; a leg of another session goes on.
        if (HasVoiceLeg() && VoiceLegSession() == aSession) {
            // Sending the next unsent offline message after the call comes
            // with the message-box holder.
            StopVoiceLeg(aManager);
        }
        // Remove only takes the pointer out of the array, so the session is deleted by hand.
        delete iSessions[i];
        iSessions.Remove(i);
        break;
    }
    if (iSessions.Count() == 0)
        iSessions.Reset();
}

void CPttSessionManager::ResetSessionsL(CPttManager& aManager)
{
    StopVoiceLeg(aManager);
    iSessions.ResetAndDestroy();
    StopTone();
    iBusyFlags = 0;
}

namespace {

// The first KFieldCount numbers, zero where fewer are given.
void TakeFields(const CArrayFixFlat<TInt>& aNumbers, TInt32 (&aFields)[KFieldCount]) noexcept
{
    // Two numbers {1, 30} become 1, 30, 0, 0; a fifth number is ignored.
    for (TInt i = 0; i < KFieldCount; ++i)
        aFields[i] = i < aNumbers.Count() ? aNumbers[i] : 0;
}

} // namespace

// An empty list gives false and leaves aConfig as it was, so the voice engine keeps its defaults.
TBool CPttSessionManager::VadConfigFrom(const CArrayFixFlat<TInt>& aNumbers,
                                        SVadConfig& aConfig) noexcept
{
    if (aNumbers.Count() == 0)
        return false;
    TInt32 fields[KFieldCount];
    TakeFields(aNumbers, fields);
    aConfig = {fields[0], fields[1], fields[2], fields[3]};
    return true;
}

// The first number is a switch and the others are values: {2, 5} becomes true, 5, 0, 0. An empty
// list gives false, as for the voice detection.
TBool CPttSessionManager::AgcConfigFrom(const CArrayFixFlat<TInt>& aNumbers,
                                        SAgcConfig& aConfig) noexcept
{
    if (aNumbers.Count() == 0)
        return false;
    TInt32 fields[KFieldCount];
    TakeFields(aNumbers, fields);
    aConfig = {fields[0] != 0, fields[1], fields[2], fields[3]};
    return true;
}

// Builds the leg outside the lock and publishes it only when it is complete, so other threads see
// either no leg or one that has its voice engine.
TInt CPttSessionManager::CreateRtpVoiceL(CQelUtility& aUtility, CPttManager& aManager,
                                         TUint32 aSsrc, const TGuid& aSession,
                                         const CIniData* aSettings)
{
    CSessionCtrlObject* session = FindSession(aSession);
    {
        std::lock_guard lock(iVoiceLock);
        // A repeated call for the session that already has the leg succeeds without doing
        // anything. A leg of another session, an unknown session or one without crypto is refused.
        if (iVoiceLeg != nullptr || !iVoiceLegSession.IsNull(0) || session == nullptr ||
            session->SessionCrypto() == nullptr)
            return iVoiceLeg != nullptr && iVoiceLegSession == aSession && session != nullptr
                       ? KErrNone
                       : KErrNotSupported;
    }
    TInt error = KErrNone;
    CKvRtpToken* token = session->SessionCrypto()->RtpTokenL(&error);
    if (token == nullptr)
        return KErrNotSupported;
    // The leg takes the token before the error is looked at, so the return below and a later leave
    // both release it.
    std::unique_ptr<CVoiceLeg> leg(CVoiceLeg::NewL(token));
    if (error != KErrNone)
        return KErrNotSupported;

    // The server's permissions may tune voice detection and gain; without
    // them the voice engine's defaults hold.
    SVadConfig vad{};
    SAgcConfig agc{};
    const TBool hasVad = VoiceSettingL(aManager, KVadPermission, [&](const auto& aNumbers) {
        return VadConfigFrom(aNumbers, vad);
    });
    const TBool hasAgc = VoiceSettingL(aManager, KAgcPermission, [&](const auto& aNumbers) {
        return AgcConfigFrom(aNumbers, agc);
    });
    // The access point chosen by the user wins over the default one; zero is passed when there are
    // no settings.
    TUint32 stored = 0;
    if (aSettings != nullptr)
        stored = aSettings->iChosenAccessPoint != 0 ? aSettings->iChosenAccessPoint
                                                    : aSettings->iDefaultAccessPoint;
    const TUint32 ssrc = aSsrc != 0 ? aSsrc : NewSsrc();
    // The engine gets the address of the iTonePlayer member, not its value, so a player that
    // StopTone deletes later reads as null through it.
    leg->iVoice = CRtpVoice::NewL(aUtility, aManager, ssrc, *token, stored,
                                  CRtpVoice::EModeWatchdog, KVoicePayloadType, &iTonePlayer,
                                  hasVad ? &vad : nullptr, hasAgc ? &agc : nullptr);
    // Without a watchdog value of our own the engine's intervals stay untouched.
    if (iVoiceWatchdog > 0)
        leg->iVoice->SetIntervals(KAnnounceMicroseconds, iVoiceWatchdog);
    // Taken before the leg is published: if this leaves, the local pointer still frees the leg and
    // the manager holds none.
    aManager.AcquireWakelockL(NServiceId::KManager);
    {
        std::lock_guard lock(iVoiceLock);
        // Leg and session id change under one lock, so no reader pairs the new leg with an old id.
        iVoiceLeg = leg.release();
        iVoiceLegSession = aSession;
    }
    iMute = false;
    iReportCounter = 0;
    return KErrNone;
}

// Returns KErrNone also when there is no leg or its session is gone; nothing is connected then.
TInt CPttSessionManager::ConnectL()
{
    CRtpVoice* leg = VoiceLeg();
    const CSessionCtrlObject* session = leg != nullptr ? FindSession(VoiceLegSession()) : nullptr;
    if (session != nullptr)
        leg->Connect(session->MediaHost(), TUint16(session->MediaPort()));
    return KErrNone;
}

void CPttSessionManager::StartVoiceL(CPttManager& /*aManager*/, const TDesC8& aStartTime,
                                     const TDesC8& aNow)
{
    CRtpVoice* leg = VoiceLeg();
    if (leg == nullptr || FindSession(VoiceLegSession()) == nullptr)
        return;
    const TInt state = VoiceState();
    // An idle leg cannot talk yet, and one that has already started is not started twice.
    if (state != EVoiceConnected && state != EVoiceReady && state != EVoicePlaying &&
        state != EVoicePlayed)
        return;
    leg->SendTalkBurstStart();
    // A time the server wrote badly goes to the voice engine as zero.
    STimeData start;
    STimeData now;
    ParseServerTime(aStartTime, start);
    ParseServerTime(aNow, now);
    leg->StartVoiceL(start, now);
    // The state moves only after the engine has started, so a leave above keeps the old one.
    OnVoiceReport(EInputVoiceStarted);
}

// True means that the engine was told to stop. The state is not changed here: the table holds
// "voice started" until the leg goes.
TBool CPttSessionManager::StopVoiceL()
{
    CRtpVoice* leg = VoiceLeg();
    if (leg == nullptr || VoiceState() != EVoiceStarted)
        return false;
    leg->StopVoiceL();
    return true;
}

// The flag is kept also without a leg, but CreateRtpVoiceL sets it back to false for a new one.
void CPttSessionManager::Mute(TBool aMute)
{
    iMute = aMute;
    if (CRtpVoice* leg = VoiceLeg())
        leg->Mute(aMute);
}

void CPttSessionManager::SetVolume(TInt aVolume)
{
    // The leg takes 16 bits, so the volume must lie within 0 to 65535 to arrive unchanged.
    if (CRtpVoice* leg = VoiceLeg())
        leg->SetVolume(TUint16(aVolume));
}

void CPttSessionManager::SetAudioDirectionL(IAuxPlay::EAuxDirection aDirection)
{
    if (CRtpVoice* leg = VoiceLeg())
        leg->SetAudioDirectionL(aDirection);
}

void CPttSessionManager::SendTalkBurstStart()
{
    if (CRtpVoice* leg = VoiceLeg())
        leg->SendTalkBurstStart();
}

// A leg plays the tone itself; without one a separate player is made at the first tone and used
// again for the next, so aHandler counts only at that first tone.
void CPttSessionManager::PlayToneL(MEnvelopeHandler& aHandler, EToneType aTone)
{
    CRtpVoice* leg = VoiceLeg();
    if (leg != nullptr) {
        // While a separate player from before the leg still exists, the leg plays no tone of its
        // own.
        if (iTonePlayer == nullptr)
            leg->PlayTone(aTone);
    } else if (iTonePlayer != nullptr) {
        iTonePlayer->PlayTone(aTone);
    } else {
        iTonePlayer = CRtpTone::NewL(iUtility, aHandler, aTone);
    }
}

// May be called repeatedly; the null left behind makes PlayToneL create a new player.
void CPttSessionManager::StopTone() noexcept
{
    delete iTonePlayer;
    iTonePlayer = nullptr;
}

// Hands the leg to the caller, who deletes it outside the lock. A report that comes during the
// deletion can then still take iVoiceLock in OnVoiceReport, where it finds no leg.
CVoiceLeg* CPttSessionManager::TakeVoiceLeg()
{
    std::lock_guard lock(iVoiceLock);
    CVoiceLeg* leg = iVoiceLeg;
    if (leg != nullptr) {
        iVoiceLeg = nullptr;
        iVoiceState = EVoiceIdle;
        iVoiceLegSession = TGuid();
    }
    return leg;
}

void CPttSessionManager::StopVoiceLeg(CPttManager& aManager)
{
    CVoiceLeg* leg = TakeVoiceLeg();
    // Without a leg no wake lock is held for it, so a second stop must not release one.
    if (leg == nullptr)
        return;
    delete leg;
    iMute = false;
    iReportCounter = 0;
    // The count has dropped already; only the client's report can be lost.
    TrapLeave([&] { aManager.ReleaseWakelockL(NServiceId::KManager); });
}

// For callers that may run on one of the leg's own threads, where deleting it directly would make
// the thread wait for itself. When the deletion cannot be queued, the leg, its state and the wake
// lock all stay for a later stop.
void CPttSessionManager::StopVoiceLegAsync(CPttManager& aManager)
{
    {
        std::lock_guard lock(iVoiceLock);
        // Short of memory the leg stays: this thread may be one of its own.
        if (iVoiceLeg == nullptr || iUtility.DeleteAsync(iVoiceLeg) != KErrNone)
            return;
        iVoiceLeg = nullptr;
        iVoiceState = EVoiceIdle;
        iVoiceLegSession = TGuid();
    }
    TrapLeave([&] { aManager.ReleaseWakelockL(NServiceId::KManager); });
}

void CPttSessionManager::DisconnectL(CPttManager& aManager, TUint32 /*aServiceId*/)
{
    // After the leg, the attachment transfers pause for the keep-alive
    // service and resume for the others, once the transfer object exists.
    StopVoiceLeg(aManager);
}

void CPttSessionManager::CancelTimer(CPttManager& aManager) noexcept
{
    if (MHorlo* timers = aManager.TimerTask())
        timers->CancelTimer(iTimer);
}

void CPttSessionManager::OnVoiceReport(TInt aInput)
{
    std::lock_guard lock(iVoiceLock);
    // An input outside the range would index outside the table, so it is dropped and the state
    // stays. A late report without a leg leaves the state idle.
    if (iVoiceLeg == nullptr || aInput < EInputConnected || aInput > EInputPlayDone) {
        if (iVoiceLeg == nullptr)
            iVoiceState = EVoiceIdle;
        return;
    }
    // Inputs count from 1, columns from 0. State 1 (connected) with input 2 reads row 1, column 1
    // and gives 2 (ready); state 4 (playing) with input 5 gives 5 (played).
    iVoiceState = KVoiceStates[iVoiceState][aInput - 1];
}

// True once in KReportsPerPing reports, counted from the start of the leg; OnVoiceReportL then
// posts a ping.
TBool CPttSessionManager::CountReport() noexcept
{
    return ++iReportCounter % KReportsPerPing == 0;
}

TBool CPttSessionManager::HasVoiceLeg() const
{
    return VoiceLeg() != nullptr;
}

// The lock covers only the reading of the pointer. The engine stays owned by the leg, so callers
// use it at once and do not keep it.
CRtpVoice* CPttSessionManager::VoiceLeg() const
{
    std::lock_guard lock(iVoiceLock);
    return iVoiceLeg != nullptr ? iVoiceLeg->iVoice : nullptr;
}

// Returned as a copy, so it stays valid when the leg goes; without a leg it is the null id.
TGuid CPttSessionManager::VoiceLegSession() const
{
    std::lock_guard lock(iVoiceLock);
    return iVoiceLegSession;
}

TInt CPttSessionManager::VoiceState() const
{
    std::lock_guard lock(iVoiceLock);
    return iVoiceState;
}
