// The manager's PTT sessions and its one voice leg: the voice engine's session
// of the session in call, and a tone-only player for tones while no voice leg
// exists.
#pragma once

#include <memory>

#include "horlo/horlo.h"
#include "kordel/criticalsection.h"
#include "kordel/guid.h"
#include "kordel/payloadbase.h"
#include "tardel/arrays.h"
#include "tardel/base.h"
#include "vocast/auxdevice.h"
#include "vocast/tonegen.h"

class CIniData;
class CPttManager;
class CQelUtility;
class CRtpTone;
class CRtpVoice;
class CSessionCtrlObject;
class CVoiceLeg;
class MEnvelopeHandler;
struct SAgcConfig;
struct SVadConfig;

// The phone-call object of the session manager: the device places no
// phone calls.
class CDialAppCallAgent final : public CBase
{
public:
    static CDialAppCallAgent* NewL() { return new CDialAppCallAgent; }
    TInt Check() const noexcept { return 0; }
    void DialL(const TDesC16& /*aNumber*/) {}
};

class CPttSessionManager final : public CBase
{
public:
    // What the voice leg has reached.
    enum TVoiceState : TInt
    {
        EVoiceIdle = 0,
        EVoiceConnected = 1,
        EVoiceReady = 2,
        EVoiceStarted = 3,
        EVoicePlaying = 4,
        EVoicePlayed = 5,
    };
    // The inputs of the voice-state machine.
    enum TVoiceInput : TInt
    {
        EInputConnected = 1,     // 5500
        EInputCanSpeak = 2,      // 5501
        EInputVoiceStarted = 3,  // StartVoiceL
        EInputPlayStarted = 4,   // 5502
        EInputPlayDone = 5,      // 5503, 5504
    };
    static constexpr TInt KSessionTimeoutMs = 40000;
    // Every this many 5509 reports the manager pings the server.
    static constexpr TUint32 KReportsPerPing = 4;

    // aUtility is the manager's own; the voice legs and tones run under it.
    static CPttSessionManager* NewL(CQelUtility& aUtility);
    // Drops a voice leg still held, then the sessions, the tone player and
    // the dial-call agent.
    ~CPttSessionManager() override;

    CQelUtility& Utility() const noexcept { return iUtility; }

    // Sessions.
    TInt Count() const noexcept { return iSessions.Count(); }
    CSessionCtrlObject* At(TInt aIndex) const noexcept;
    CSessionCtrlObject* FindSession(const TGuid& aSession) const noexcept;
    // The first session whose call state is neither 0 nor 8.
    CSessionCtrlObject* FindActiveSession() const noexcept;
    // Takes aSession over and answers true, unless a session with its GUID
    // is held: then nothing changes and the caller keeps it.
    TBool AddSessionL(CSessionCtrlObject* aSession);
    // Deletes the session; its voice leg goes first.
    void RemoveSessionL(CPttManager& aManager, const TGuid& aSession);
    // Drops the voice leg, deletes every session and the tone player, clears
    // the busy flags.
    void ResetSessionsL(CPttManager& aManager);
    // The time-out of the sessions' own timer; the sessions made afterwards
    // take it.
    TInt SessionTimeout() const noexcept { return iSessionTimeout; }
    void SetSessionTimeout(TInt aMilliseconds) noexcept { iSessionTimeout = aMilliseconds; }
    // How long the voice legs made afterwards go without a packet before
    // they report the voice connection lost (5508), in microseconds; 0
    // keeps the voice engine's own 15 s.
    void SetVoiceWatchdog(TInt aMicroseconds) noexcept { iVoiceWatchdog = aMicroseconds; }

    // The voice leg of session aSession, with the session crypto object's
    // token and aSsrc: 0, also when that session has it already; -2 when the
    // session is missing or has no usable token, or another session has the
    // voice leg. A leave of the voice engine goes to the caller.
    TInt CreateRtpVoiceL(CQelUtility& aUtility, CPttManager& aManager, TUint32 aSsrc,
                         const TGuid& aSession, const CIniData* aSettings);
    // Connects the voice leg to its session's media address; answers 0.
    TInt ConnectL();
    // Starts a talk burst in states 1, 2, 4 and 5: the two server times
    // ("YYYY-MM-DDTHH:MM:SSZ") are the talk burst's start and now.
    void StartVoiceL(CPttManager& aManager, const TDesC8& aStartTime, const TDesC8& aNow);
    // Ends the talk burst that StartVoiceL started; false when there is none.
    TBool StopVoiceL();
    void Mute(TBool aMute);
    void SetVolume(TInt aVolume);
    void SetAudioDirectionL(IAuxPlay::EAuxDirection aDirection);
    void SendTalkBurstStart();
    // Through the voice leg when one exists, else through the tone player,
    // made when needed; aHandler gets the player's reports.
    void PlayToneL(MEnvelopeHandler& aHandler, EToneType aTone);
    void StopTone() noexcept;

    // Drops the voice leg at once.
    void StopVoiceLeg(CPttManager& aManager);
    // The same from any thread: the voice leg is deleted later, in the
    // manager's thread.
    void StopVoiceLegAsync(CPttManager& aManager);
    // StopVoiceLeg; aServiceId says what the transfers do afterwards.
    void DisconnectL(CPttManager& aManager, TUint32 aServiceId);
    // Its own timer (0x1001) only ever needs cancelling.
    void CancelTimer(CPttManager& aManager) noexcept;
    // The voice-state machine.
    void OnVoiceReport(TInt aInput);
    // Counts a 5509 report; true for every KReportsPerPing-th.
    TBool CountReport() noexcept;

    TBool HasVoiceLeg() const;
    // The session of the voice leg; zero when there is none.
    TGuid VoiceLegSession() const;
    TInt VoiceState() const;
    TBool IsMuted() const noexcept { return iMute; }
    TUint32 ReportCount() const noexcept { return iReportCounter; }
    CRtpVoice* VoiceLeg() const;
    CRtpTone* TonePlayer() const noexcept { return iTonePlayer; }
    CDialAppCallAgent& DialAgent() const noexcept { return *iDialAgent; }

    // Set and tested by the fetch and server-invite services.
    TUint32 BusyFlags() const noexcept { return iBusyFlags; }
    void SetBusyFlags(TUint32 aFlags) noexcept { iBusyFlags = aFlags; }
    // The session the last new-call invite started.
    const TGuid& NewCallSession() const noexcept { return iNewCallSession; }
    void SetNewCallSession(const TGuid& aSession) noexcept { iNewCallSession = aSession; }

    // The permission numbers of "app/VadConfig" and "app/AgcConfig" as the
    // voice engine takes them; false when there are none.
    static TBool VadConfigFrom(const CArrayFixFlat<TInt>& aNumbers, SVadConfig& aConfig) noexcept;
    static TBool AgcConfigFrom(const CArrayFixFlat<TInt>& aNumbers, SAgcConfig& aConfig) noexcept;

private:
    explicit CPttSessionManager(CQelUtility& aUtility) noexcept;
    // Takes the voice leg out of the fields; null when there is none.
    CVoiceLeg* TakeVoiceLeg();

    ROwnedArray<CSessionCtrlObject> iSessions;
    TUserTimer iTimer;
    // The voice leg's fields: StopVoiceLegAsync comes from other threads.
    mutable CCriticalSection iVoiceLock;
    TInt iVoiceState = EVoiceIdle;
    CVoiceLeg* iVoiceLeg = nullptr;
    TGuid iVoiceLegSession;
    CRtpTone* iTonePlayer = nullptr;
    CQelUtility& iUtility;
    TBool iMute = false;
    std::unique_ptr<CDialAppCallAgent> iDialAgent;
    TUint32 iBusyFlags = 0;
    TGuid iNewCallSession;
    TUint32 iReportCounter = 0;
    TInt iSessionTimeout = KSessionTimeoutMs;
    TInt iVoiceWatchdog = 0;
};
