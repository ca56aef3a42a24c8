/*
 * Drives one client through the steps of a call and judges the audio it leaves behind. Most steps
 * post a request through the client's manager, then run the client until a matching event arrives
 * or its state has changed, so a step that fails shows up as false or an empty optional. The wave
 * settings belong to the whole process and are set before the client starts, which is why each
 * user needs a process of its own. The session GUID made or received at the start of a call ties
 * the later steps to it. The fixture part prepares the server and the identities that those
 * processes use.
 */
#include "callscript.h"

#include <random>

#include "../../platform/wavio/src/wavfile.h"
#include "kordel/envelopeids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "wavio/wavedev.h"

namespace endtoend {

namespace {

// Widened character by character, which is right only while the password is plain ASCII.
const std::u16string KPassword16(KPassword.begin(), KPassword.end());
// Silence goes out for 200 ms, then as zeros for 200 ms, then not at all,
// so that an idle member's voice leg leaves the relay's floor soon.
const std::string KCallPermissions = R"(["application/conference", "app/VadConfig:200,200,10,3"])";

} // namespace

bool Invite(TClientUser& aUser, const TGuid& aSession,
            const std::vector<std::u16string>& aInvitees, TUint32 aKind)
{
    // The list owns the copied addresses, so it is emptied with ResetAndDestroy once the invite is
    // posted.
    RAddressList invitees;
    for (const std::u16string& invitee : aInvitees)
        invitees.AppendL(CopyTextL(TPtrC16(invitee.data(), TInt(invitee.size()))));
    aUser.Manager().ClientInviteL(nullptr, &aSession, invitees, TPtrC16(u"talk"), aKind);
    invitees.ResetAndDestroy();
    const auto answer = aUser.Wait(EAppExClientInviteCnf);
    // No answer in time and an answer other than 1 both count as refused.
    return answer && answer->Number(0) == 1;
}

bool LogInForCalls(TClientUser& aUser, const std::string& aInput, const std::string& aOutput,
                   MWaveTimeline* aTimeline)
{
    TWaveSettings wave{TWaveSettings::EFile, aInput, aOutput, KAudioSpeed};
    // Plain capture: the speech reaches the encoder as recorded.
    wave.iVoiceCapture = false;
    wave.iTimeline = aTimeline;
    // Must come before Start, as devices keep the settings they were opened with.
    SetWaveSettings(wave);
    if (!aUser.Start())
        return false;
    const auto login = aUser.LogInWithPassword(KPassword16);
    // A refused login returns at once, without waiting for contacts.
    return login && login->Number(0) == 1 && aUser.Wait(EAppExGetContactsServiceCnf);
}

void DropPlayedAudio()
{
    // Starts from the current settings, so that input, speed and timeline stay as they were and
    // only the output goes.
    TWaveSettings wave = WaveSettings();
    wave.iOutputFile.clear();
    SetWaveSettings(wave);
}

std::optional<TGuid> Call(TClientUser& aUser, const std::vector<std::u16string>& aInvitees)
{
    // A new session's GUID is the client's, as the object model makes it.
    TGuid session;
    std::random_device random;
    for (TUint8& byte : session.iBytes)
        byte = TUint8(random());
    if (!Invite(aUser, session, aInvitees, KNewCall))
        return std::nullopt;
    return session;
}

std::optional<TGuid> AnswerOffer(TClientUser& aUser, bool aAccept)
{
    const auto offer = aUser.Wait(EAppExServerInviteInd);
    if (!offer)
        return std::nullopt;
    // The session is returned for a refusal too, so the caller can follow how it ends.
    aUser.Manager().ServerInviteRspL(nullptr, &offer->iSession, aAccept, 0);
    return offer->iSession;
}

bool WaitCallState(TClientUser& aUser, const TGuid& aSession, TInt64 aState, TInt64 aCause,
                   std::chrono::milliseconds aBound)
{
    return aUser
        .Wait(
            EAppExCallStateChangedInd,
            [&](const TClientEvent& aEvent) {
                // Any negative cause matches every cause; with 0x10, an end for another reason is
                // passed over and the wait goes on.
                return aEvent.iSession == aSession && aEvent.Number(0) == aState &&
                       (aCause < 0 || aEvent.Number(1) == aCause);
            },
            aBound)
        .has_value();
}

bool WaitIdle(TClientUser& aUser)
{
    return aUser.RunUntil([&] {
        const CPttSessionManager& sessions = aUser.Engine().SessionManager();
        return sessions.FindActiveSession() == nullptr && !sessions.HasVoiceLeg() &&
               aUser.Engine().QueuedCount() == 0;
    });
}

void HangUp(TClientUser& aUser, const TGuid& aSession)
{
    aUser.Manager().CallHangUpC2SL(nullptr, &aSession, 0);
}

bool Join(TClientUser& aUser, const TGuid& aSession)
{
    // Joining is an invite to the existing session with the user's own address as the only
    // invitee.
    const TPtrC16 own = aUser.Address();
    return Invite(aUser, aSession, {std::u16string(own.Ptr(), std::size_t(own.Length()))},
                  KJoinCall);
}

bool Leave(TClientUser& aUser, const TGuid& aSession)
{
    aUser.Manager().UserLeftSessionL(nullptr, &aSession, true, 1);
    return aUser.RunUntil(
        [&] { return aUser.Engine().SessionManager().FindSession(aSession) == nullptr; });
}

bool SetAnsweringTimeout(TClientUser& aUser, TUint32 aMilliseconds)
{
    aUser.Manager().SetAnsweringTimeoutL(aUser.Client(), aMilliseconds);
    return aUser.Wait(ESetAnsweringTimeoutCnf).has_value();
}

bool Await(TClientUser& aUser, TUserProcess& aTest, const std::string& aMark,
           std::chrono::milliseconds aBound)
{
    // The deadline is checked only after a miss, so the mark is looked for at least once even with
    // a bound of zero.
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    // Each look at the pipe waits a little (a bound under 1 ms reads nothing).
    while (!aTest.WaitFor(aMark, std::chrono::milliseconds(5))) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The condition is never true, so this simply lets the client work for 10 ms; without it
        // calls would stall while the test is awaited.
        aUser.RunUntil([] { return false; }, std::chrono::milliseconds(10));
    }
    return true;
}

void WriteTalk(const std::string& aPath, std::size_t aLeadFrames, const kvtest::TSamples& aSamples)
{
    // With 150 lead frames this is 3 s of silence, which passes in 1.5 s at twice real time.
    kvtest::TSamples samples(aLeadFrames * kvtest::KFrameSamples, 0);
    samples.insert(samples.end(), aSamples.begin(), aSamples.end());
    TWavWriter writer;
    ASSERT_EQ(writer.Open(aPath), KWaveOk);
    writer.Append(reinterpret_cast<const TUint8*>(samples.data()), TInt(samples.size() * 2));
}

kvtest::TSamples ReadPlayed(const std::string& aPath)
{
    kvtest::TSamples samples;
    // A failed read is reported but does not stop the caller; empty samples then score 0.
    EXPECT_EQ(ReadWavFile(aPath, samples), KWaveOk) << aPath;
    return samples;
}

double HeardScore(const kvtest::TSamples& aSpeech, std::size_t aFirst, std::size_t aEnd,
                  const kvtest::TSamples& aHeard)
{
    // The speech starts where sound follows a quiet while; tones before it
    // are tried too and do not correlate.
    constexpr std::size_t KQuietFrames = 10;
    const double level = kvtest::LoudLevel(aSpeech, aFirst, aEnd);
    double best = 0;
    // Starting at the full count lets sound in the very first frame count as a start.
    std::size_t quiet = KQuietFrames;
    for (std::size_t frame = 0; (frame + 1) * kvtest::KFrameSamples <= aHeard.size(); ++frame) {
        const bool loud = kvtest::Energy(aHeard, frame * kvtest::KFrameSamples,
                                         (frame + 1) * kvtest::KFrameSamples) > level;
        // Only the first loud frame after at least 10 quiet ones is tried. With aFirst 4, a start
        // at frame 60 gives an offset of 52 frames; below frame 8 the offset is 0, since the
        // unsigned subtraction would wrap.
        if (loud && quiet >= KQuietFrames) {
            // A little before the speech's start.
            const std::size_t offset =
                frame >= aFirst + 4 ? (frame - aFirst - 4) * kvtest::KFrameSamples : 0;
            best = std::max(best, kvtest::Median(
                                      kvtest::PieceScores(aSpeech, aFirst, aEnd, aHeard, offset)));
        }
        // Pauses shorter than 200 ms within the speech do not open another try.
        quiet = loud ? 0 : quiet + 1;
    }
    return best;
}

void CallTest::StartCallServer(const std::vector<std::string>& aUsers)
{
    // Writing to a process that has gone then fails with an error instead of killing the test.
    // This and the module directory are set before the server starts, as child processes inherit
    // both.
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_MODULE_DIR, 1);
    const std::string verifier = servertest::TServerProcess::Verifier(KPassword);
    std::string users;
    for (const std::string& user : aUsers)
        users += "\n[[user]]\naddress = \"" + user +
                 "\"\ngroups = [\"crew@ptt.test\"]\npermissions = " + KCallPermissions +
                 "\nscram = \"" + verifier + "\"\n";
    iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{}, users);
    // A failed assertion leaves only this function, so callers have to check HasFailure before
    // going on.
    ASSERT_TRUE(iServer->Start());
}

std::string CallTest::CallerDir(const std::string& aAddress)
{
    const std::string directory = NewSecurityDir();
    return MakeIdentity(aAddress, directory, KPassword) ? directory : std::string();
}

void CallTest::StartAliceAndBob(std::string& aAlice, std::string& aBob)
{
    StartCallServer({"alice@localhost", "bob@localhost"});
    aAlice = CallerDir("alice@localhost");
    aBob = CallerDir("bob@localhost");
    EXPECT_FALSE(aAlice.empty());
    EXPECT_FALSE(aBob.empty());
}

} // namespace endtoend
