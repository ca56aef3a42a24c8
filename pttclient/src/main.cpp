// pttclient: logs a user in to a PTT server and runs the commands it is
// given, through the engine's object model.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "commands.h"
#include "quellin/networkpeer.h"
#include "quellin/serverpeer.h"
#include "wavio/wavedev.h"

namespace {

// Lines of standard input, read in a thread of their own so that the
// engine's events go on while the user types.
class TInput
{
public:
    TInput()
    {
        std::thread([this] {
            for (std::string line; std::getline(std::cin, line);) {
                std::lock_guard guard(iLock);
                iLines.push_back(line);
            }
            std::lock_guard guard(iLock);
            iEnded = true;
        }).detach();
    }
    bool Ready()
    {
        std::lock_guard guard(iLock);
        return !iLines.empty() || iEnded;
    }
    // The next line, or false at the end of the input.
    bool Take(std::string& aLine)
    {
        std::lock_guard guard(iLock);
        if (iLines.empty())
            return false;
        aLine = iLines.front();
        iLines.pop_front();
        return true;
    }

private:
    std::mutex iLock;
    std::deque<std::string> iLines;
    bool iEnded = false;
};

// The audio devices' timeline as lines "in|out FIRST COUNT MICROSECONDS":
// the stream position of a buffer's first sample, its samples, and when its
// period began on the machine's steady clock, which every process shares,
// so that another program can time the way from one client's microphone to
// another's loudspeaker.
class CTimelineFile final : public MWaveTimeline
{
public:
    bool Open(const std::string& aPath)
    {
        iFile = std::fopen(aPath.c_str(), "w");
        return iFile != nullptr;
    }
    ~CTimelineFile()
    {
        if (iFile != nullptr)
            std::fclose(iFile);
    }
    void OnWaveMoved(TBool aInput, TUint64 aFirst, TInt aSamples,
                     std::chrono::steady_clock::time_point aBegan) noexcept override
    {
        const long long micros =
            std::chrono::duration_cast<std::chrono::microseconds>(aBegan.time_since_epoch())
                .count();
        std::lock_guard guard(iLock);
        std::fprintf(iFile, "%s %llu %d %lld\n", aInput ? "in" : "out",
                     static_cast<unsigned long long>(aFirst), aSamples, micros);
    }

private:
    std::mutex iLock;
    std::FILE* iFile = nullptr;
};

void SetDefault(const char* aName, const std::string& aValue)
{
    if (!aValue.empty())
        ::setenv(aName, aValue.c_str(), 1);
}

} // namespace

int main(int aArgc, char** aArgv)
{
    std::string error;
    const std::optional<TOptions> options = ParseOptions(aArgc, aArgv, error);
    if (!options) {
        std::cerr << "pttclient: " << error << "\n" << Usage();
        return 2;
    }
    SetDefault("PTT_SECURITY_DIR", options->iSecurityDir);
    SetDefault("PTT_DOWNLOAD_DIR", options->iDownloadDir);
    SetDefault("PTT_CRYPTO_MODULE_DIR", options->iModuleDir);
    if (std::getenv("PTT_CRYPTO_MODULE_DIR") == nullptr)
        ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_DEFAULT_MODULE_DIR, 1);

    // Made before the engine and freed after it, which closes the devices.
    CTimelineFile timeline;
    if (!options->iTimeline.empty() && !timeline.Open(options->iTimeline)) {
        std::cerr << "pttclient: cannot write " << options->iTimeline << "\n";
        return 1;
    }
    TWaveSettings audio;
    audio.iBackEnd = TWaveSettings::EFile;
    audio.iInputFile = options->iSpeak;
    audio.iOutputFile = options->iRecord;
    audio.iSpeed = options->iSpeed;
    // A file is talked as it was recorded: the voice capture's clean-up
    // (noise suppression, gain control) is for a live microphone.
    audio.iVoiceCapture = false;
    if (!options->iTimeline.empty())
        audio.iTimeline = &timeline;
    SetWaveSettings(audio);

    std::unique_ptr<CSipNetworkPeer> peer;
    try {
        peer.reset(CSipNetworkPeer::NewL(
            {options->iAuthority, options->iCertificate, options->iKey}));
    } catch (...) {
        std::cerr << "pttclient: cannot use the authority " << options->iAuthority
                  << " or the client certificate\n";
        return 1;
    }
    // The SIP stack takes the peer when the engine starts it.
    SipSetServerPeer(peer.get());

    CClient client(*options);
    TEventLoop loop;
    IVoid* root = StartOM(&client);
    bool ok = root != nullptr;
    if (ok) {
        TCommands commands(*options, client, loop, *root);
        ok = commands.LogIn();
        bool quit = false;
        if (ok && !options->iCommands.empty()) {
            for (const std::string& line : options->iCommands)
                if (!commands.Run(line, quit) || quit) {
                    ok = ok && quit;
                    break;
                }
        } else if (ok) {
            TInput input;
            std::string line;
            while (!quit) {
                loop.RunUntil([&] { return input.Ready(); }, std::chrono::hours(24));
                if (!input.Take(line))
                    break;
                const bool done = commands.Run(line, quit);
                ok = ok && done;
                // Whoever feeds the input learns where each command ended.
                if (line.find_first_not_of(" \t") != std::string::npos)
                    client.Say((done ? "done: " : "failed: ") + line);
            }
        }
        ok = commands.LogOut() && ok;
        DeleteOM(root);
    }
    SipSetServerPeer(nullptr);
    return ok ? 0 : 1;
}
