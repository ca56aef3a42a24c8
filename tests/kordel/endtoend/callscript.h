// What the users of the call tests do, each in its own process: log in
// with the file audio back-end, call, take or refuse offers, wait for call
// states and hang up. Audio files and their checks are here too.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "clientuser.h"
#include "endtoend_fixture.h"
#include "speechmatch.h"
#include "userprocess.h"
#include "wavio/wavedev.h"

namespace endtoend {

// The file back-end's pace: twice real time.
constexpr double KAudioSpeed = 2.0;
// Call states the client hears (2198).
constexpr TInt64 KStateCalling = 1;
constexpr TInt64 KStateSecured = 3;
constexpr TInt64 KStateOffered = 4;
constexpr TInt64 KStateInVoice = 6;
constexpr TInt64 KStateEnded = 8;
// Invite kinds.
constexpr TUint32 KNewCall = 2;
constexpr TUint32 KJoinCall = 3;
constexpr TUint32 KInviteToCall = 4;

// Where a user's microphone and loudspeaker are, in samples, as the file
// back-end moves them: under load the audio runs late, so waits for speech
// go by these rather than by the clock.
class TAudioPositions final : public MWaveTimeline
{
public:
    void OnWaveMoved(TBool aInput, TUint64 aFirst, TInt aSamples,
                     std::chrono::steady_clock::time_point /*aBegan*/) noexcept override
    {
        (aInput ? iInput : iOutput).store(aFirst + TUint64(aSamples), std::memory_order_relaxed);
    }
    TUint64 Input() const noexcept { return iInput.load(std::memory_order_relaxed); }
    TUint64 Output() const noexcept { return iOutput.load(std::memory_order_relaxed); }
    // Before a call whose devices start again from 0.
    void Reset() noexcept
    {
        iInput.store(0, std::memory_order_relaxed);
        iOutput.store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<TUint64> iInput{0};
    std::atomic<TUint64> iOutput{0};
};

// Logs in by password with audio from aInput (none: silence) played into
// aOutput (none: dropped), and waits for the contacts. aTimeline is told of
// the audio moved.
bool LogInForCalls(TClientUser& aUser, const std::string& aInput = {},
                   const std::string& aOutput = {}, MWaveTimeline* aTimeline = nullptr);
// From now on, what is played is dropped (devices opened before keep their
// file).
void DropPlayedAudio();
// An invite of aKind; true once the server took it.
bool Invite(TClientUser& aUser, const TGuid& aSession,
            const std::vector<std::u16string>& aInvitees, TUint32 aKind);
// A new call to aInvitees: the session, once the server took the invite.
std::optional<TGuid> Call(TClientUser& aUser, const std::vector<std::u16string>& aInvitees);
// Waits for an offer and answers it: its session.
std::optional<TGuid> AnswerOffer(TClientUser& aUser, bool aAccept);
// Waits for 2198 of aSession with aState (and aCause unless -1).
bool WaitCallState(TClientUser& aUser, const TGuid& aSession, TInt64 aState,
                   TInt64 aCause = -1, std::chrono::milliseconds aBound = KWaitBound);
// No call active, no voice leg, nothing queued.
bool WaitIdle(TClientUser& aUser);
void HangUp(TClientUser& aUser, const TGuid& aSession);
// Joins aSession again; true once the server took it.
bool Join(TClientUser& aUser, const TGuid& aSession);
// The own user leaves aSession; true once the server confirmed it.
bool Leave(TClientUser& aUser, const TGuid& aSession);
// Offers not answered within aMilliseconds are refused.
bool SetAnsweringTimeout(TClientUser& aUser, TUint32 aMilliseconds);
// Waits for the test's aMark while the client runs.
bool Await(TClientUser& aUser, TUserProcess& aTest, const std::string& aMark,
           std::chrono::milliseconds aBound = KWaitBound);

// Audio files: aLeadFrames of silence (20 ms each), then aSamples.
void WriteTalk(const std::string& aPath, std::size_t aLeadFrames,
               const kvtest::TSamples& aSamples);
kvtest::TSamples ReadPlayed(const std::string& aPath);
// How well aHeard holds aSpeech's frames [aFirst, aEnd): the median score
// of its pieces, where they are heard best.
double HeardScore(const kvtest::TSamples& aSpeech, std::size_t aFirst, std::size_t aEnd,
                  const kvtest::TSamples& aHeard);

// The server for calls: aUsers log in by password, share a group with
// conference calls, and detect silence within 200 ms, so that a listener's
// idle voice leg does not hold the floor.
class CallTest : public EndToEndTest
{
protected:
    void StartCallServer(const std::vector<std::string>& aUsers);
    // A security directory with aAddress's identity, its key sealed with
    // the password.
    std::string CallerDir(const std::string& aAddress);
    // The server for Alice and Bob, and their security directories (empty
    // on a failure, which is reported).
    void StartAliceAndBob(std::string& aAlice, std::string& aBob);
    std::string FileIn(const std::string& aDirectory, const std::string& aName) const
    {
        return aDirectory + "/" + aName;
    }
};

} // namespace endtoend
