// The engine's main job, end to end: the loopback server on a free port and
// three command-line clients. They log in, hold a group call in which one
// talks the speech clip and the others record it, then one sends an offline
// message with a 3 MB attachment to a user who logs in later and fetches
// it; everybody logs out. Prints what happened and exits 0 only when every
// step worked.
//   pttdemo [--verbose] [--keep]
// --verbose echoes the clients' output, with every event they get; --keep
// keeps a copy of the work directory.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleanup.h"
#include "clientprocess.h"
#include "hearing.h"
#include "serverprocess.h"
#include "speechclip.h"

namespace {

using namespace std::chrono_literals;
using demo::PrintLine;
using demo::TClientProcess;
using demo::TClock;

const char* const KGroup = "crew@ptt.test";
const char* const KTalker = "alice@localhost";
const std::vector<std::string> KListeners = {"bob@localhost", "carol@localhost"};
// Who gets the offline message, logged out while it is sent.
const char* const KRecipient = "carol@localhost";
constexpr std::size_t KAttachmentBytes = 3 * 1024 * 1024;
const char* const KText = "the notes of the call";
const char* const KNote = "a file follows";
// Each client bounds its own waits by this; the demo waits a little longer.
constexpr int KClientTimeoutSeconds = 30;
constexpr auto KCommandBound = std::chrono::seconds(KClientTimeoutSeconds + 10);
// A whole run takes about 20 s; one that hangs ends as failed.
constexpr auto KRunBound = std::chrono::seconds(240);

// The steps and figures, printed as they come and summed up at the end.
class TReport
{
public:
    bool Step(bool aOk, const std::string& aWhat)
    {
        PrintLine(std::string(aOk ? "  [ok]     " : "  [FAILED] ") + aWhat);
        (aOk ? iPassed : iFailed)++;
        return aOk;
    }
    void Figure(const std::string& aLine) { iFigures.push_back(aLine); }
    // The summary; true when every step worked.
    bool Close() const
    {
        if (!iFigures.empty()) {
            PrintLine("Figures:");
            for (const std::string& figure : iFigures)
                PrintLine("  " + figure);
        }
        PrintLine(std::to_string(iPassed) + " passed, " + std::to_string(iFailed) + " failed");
        PrintLine(iFailed == 0 ? "demo: every step worked" : "demo: some steps failed");
        return iFailed == 0 && iPassed > 0;
    }

private:
    int iPassed = 0;
    int iFailed = 0;
    std::vector<std::string> iFigures;
};

std::string Fixed(double aValue, int aDecimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", aDecimals, aValue);
    return text;
}

double Seconds(TClock::duration aTime)
{
    return std::chrono::duration<double>(aTime).count();
}

// A password made for this run only: the configuration keeps its verifier.
std::string NewPassword()
{
    std::random_device random;
    std::string password;
    for (int i = 0; i < 24; ++i)
        password += "abcdefghijkmnopqrstuvwxyz23456789"[random() % 33];
    return password;
}

bool WriteRandomFile(const std::string& aPath, std::size_t aBytes)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::vector<char> bytes(aBytes);
    for (std::size_t i = 0; i < aBytes; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, aBytes - i));
    }
    std::ofstream file(aPath, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

// An 8 kHz mono 16-bit PCM WAV file.
bool WriteWav(const std::string& aPath, const kvtest::TSamples& aSamples)
{
    const auto le = [](std::uint32_t aValue, int aBytes) {
        std::string bytes;
        for (int i = 0; i < aBytes; ++i)
            bytes += char(aValue >> (8 * i));
        return bytes;
    };
    const std::uint32_t data = std::uint32_t(aSamples.size() * 2);
    std::ofstream file(aPath, std::ios::binary);
    file << "RIFF" << le(36 + data, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2)
         << le(8000, 4) << le(16000, 4) << le(2, 2) << le(16, 2) << "data" << le(data, 4);
    file.write(reinterpret_cast<const char*>(aSamples.data()), std::streamsize(data));
    return bool(file);
}

bool SameFiles(const std::string& aFirst, const std::string& aSecond)
{
    std::ifstream first(aFirst, std::ios::binary);
    std::ifstream second(aSecond, std::ios::binary);
    if (!first || !second)
        return false;
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// The number after aKey in aText ("attachment 7 (..." gives 7), or -1.
long long NumberAfter(const std::string& aText, const std::string& aKey)
{
    const std::size_t at = aText.find(aKey);
    if (at == std::string::npos)
        return -1;
    char* end = nullptr;
    const char* start = aText.c_str() + at + aKey.size();
    const long long value = std::strtoll(start, &end, 10);
    return end == start ? -1 : value;
}

struct TUser
{
    std::string iAddress;
    std::string iPassword;
    std::filesystem::path iDir;
    std::string Short() const { return iAddress.substr(0, iAddress.find('@')); }
    std::string File(const std::string& aName) const { return (iDir / aName).string(); }
};

class TDemo
{
public:
    TDemo(bool aVerbose, TReport& aReport) : iVerbose(aVerbose), iReport(aReport) {}
    ~TDemo()
    {
        if (iServer)
            demo::Forget(iServer->Pid());
    }
    TDemo(const TDemo&) = delete;
    TDemo& operator=(const TDemo&) = delete;

    void Run()
    {
        if (!StartServer())
            return;
        for (const std::string& address : {std::string(KTalker), KListeners[0], KListeners[1]})
            if (!LogIn(address, address == KTalker))
                return;
        SetUpTokens();
        GroupCall();
        // The recipient goes, so that the message waits for it.
        if (TClientProcess* recipient = Client(KRecipient))
            LogOut(*recipient);
        iClients.erase(std::remove_if(iClients.begin(), iClients.end(),
                                      [](const auto& aEntry) { return aEntry.first == KRecipient; }),
                       iClients.end());
        OfflineMessage();
        for (auto& [address, client] : iClients)
            LogOut(*client);
        iClients.clear();
        demo::Forget(iServer->Pid());
        iReport.Step(iServer->Stop(), "the server stopped");
    }
    std::filesystem::path Dir() const { return iServer ? iServer->Dir() : std::filesystem::path(); }

private:
    bool StartServer()
    {
        std::string users;
        for (const std::string& address : {std::string(KTalker), KListeners[0], KListeners[1]}) {
            TUser user{address, NewPassword(), {}};
            users += "\n[[user]]\naddress = \"" + address + "\"\ngroups = [\"" + KGroup +
                     "\"]\npermissions = [\"application/offmsg\", \"application/offmsg-file-transfer\", \"application/conference\", \"app/VadConfig:200,200,10,3\"]\n"
                     "scram = \"" +
                     servertest::TServerProcess::Verifier(user.iPassword) + "\"\n";
            iUsers.push_back(user);
        }
        iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{}, users);
        demo::SetWorkDir(iServer->Dir());
        const bool started = iServer->Start();
        if (iServer->Pid() > 0)
            demo::Started(iServer->Pid());
        if (!iReport.Step(started, "the loopback server started in " + iServer->Dir().string() +
                                       (started ? ", port " + std::to_string(iServer->Port())
                                                : std::string())))
            return false;
        for (TUser& user : iUsers) {
            user.iDir = iServer->Dir() / user.Short();
            std::filesystem::create_directories(user.iDir / "security");
            std::filesystem::create_directories(user.iDir / "downloads");
            std::ofstream(user.File("password")) << user.iPassword << "\n";
            std::filesystem::permissions(user.File("password"),
                                         std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
            if (user.iAddress == KTalker) {
                // Her microphone starts with the first listener's voice: the
                // other may join while she talks.
                if (!iReport.Step(WriteWav(user.File("said.wav"), kvtest::LoadSpeechClip()),
                                  "wrote what " + user.iAddress + " says: the clip"))
                    return false;
            }
            if (!iReport.Step(MakeIdentity(user), user.iAddress +
                                                      " has a signing identity from the "
                                                      "server's authority"))
                return false;
        }
        return true;
    }

    // The key that signs the user's call keys, sealed with the login
    // password, and its certificate with the chain, in the security
    // directory, where the security module looks for them.
    bool MakeIdentity(const TUser& aUser)
    {
        const std::string pki = (iServer->Dir() / "pki").string();
        const std::string security = aUser.File("security");
        const std::string commands =
            std::string(PTT_AUTHORITY_SCRIPT) + " " + pki + " " + aUser.iAddress + " && cat " +
            pki + "/" + aUser.iAddress + ".pem " + pki + "/authority.pem > " + security +
            "/identity.crt && openssl pkcs8 -topk8 -v2 aes-256-cbc -passout file:" +
            aUser.File("password") + " -in " + pki + "/" + aUser.iAddress + ".key -out " +
            security + "/identity.key";
        return std::system(commands.c_str()) == 0;
    }

    TUser& User(const std::string& aAddress)
    {
        for (TUser& user : iUsers)
            if (user.iAddress == aAddress)
                return user;
        throw std::runtime_error("no user " + aAddress);
    }

    // Starts aAddress's client and waits for its login; the talker talks
    // the speech clip, the others record what they hear.
    bool LogIn(const std::string& aAddress, bool aTalker, const std::string& aTag = "")
    {
        const TUser& user = User(aAddress);
        std::vector<std::string> arguments = {
            "--user",         aAddress,
            "--port",         std::to_string(iServer->Port()),
            "--authority",    iServer->Authority(),
            "--password-file", user.File("password"),
            "--security-dir", user.File("security"),
            "--download-dir", user.File("downloads"),
            "--timeout",      std::to_string(KClientTimeoutSeconds),
            "--timeline",     user.File("timeline" + aTag),
        };
        // The clients tell every event too, for a run that needs a closer look.
        if (iVerbose)
            arguments.push_back("--verbose");
        if (aTalker) {
            arguments.insert(arguments.end(), {"--speak", user.File("said.wav")});
        } else {
            arguments.insert(arguments.end(), {"--record", user.File("heard" + aTag + ".wav")});
        }
        auto client = std::make_unique<TClientProcess>(aAddress, PTTCLIENT_PROGRAM, arguments,
                                                       user.File("client" + aTag + ".log"), iVerbose);
        const bool started = client->Start();
        const auto login =
            started ? client->WaitFor(aAddress + ": logged in as", 0, KCommandBound) : std::nullopt;
        if (!login) {
            std::string reason;
            if (const auto error = client->WaitFor(": error: ", 0, 0ms))
                reason = ": " + error->iText.substr(error->iText.find(": error: ") + 9);
            iReport.Step(false, aAddress + " did not log in" + reason);
            return false;
        }
        iReport.Step(true, aAddress + " logged in");
        iClients.emplace_back(aAddress, std::move(client));
        return true;
    }

    TClientProcess* Client(const std::string& aAddress)
    {
        for (auto& [address, client] : iClients)
            if (address == aAddress)
                return client.get();
        return nullptr;
    }

    // The reason the client gave for its last failure, for the report.
    static std::string LastError(const TClientProcess& aClient, std::size_t aFrom)
    {
        std::string reason;
        const std::vector<demo::TLine> lines = aClient.Lines();
        for (std::size_t i = aFrom; i < lines.size(); ++i) {
            const std::size_t at = lines[i].iText.find(": error: ");
            if (at != std::string::npos)
                reason = lines[i].iText.substr(at + 9);
        }
        return reason.empty() ? std::string() : ": " + reason;
    }

    // Runs a command; a failure becomes a failed step with the client's
    // reason.
    bool Command(TClientProcess& aClient, const std::string& aCommand,
                 std::chrono::milliseconds aBound = KCommandBound)
    {
        const std::size_t from = aClient.LineCount();
        if (aClient.Run(aCommand, aBound))
            return true;
        iReport.Step(false, aClient.User() + ": " + aCommand + LastError(aClient, from));
        return false;
    }

    // The sender signs what it sends, the recipient opens what it gets: both
    // need a token, which the server certifies. A user without one has the
    // engine waiting for the choice, and no call reaches it meanwhile.
    void SetUpTokens()
    {
        for (const std::string& address : {std::string(KTalker), KListeners[0], KListeners[1]}) {
            TClientProcess* client = Client(address);
            const auto start = TClock::now();
            if (client != nullptr && Command(*client, "new-token"))
                iReport.Step(true, address + " has an offline-message token (" +
                                       Fixed(Seconds(TClock::now() - start), 1) + " s)");
        }
    }

    void GroupCall()
    {
        TClientProcess* talker = Client(KTalker);
        std::vector<TClientProcess*> listeners;
        for (const std::string& address : KListeners)
            listeners.push_back(Client(address));
        std::vector<std::size_t> from;
        for (TClientProcess* listener : listeners) {
            from.push_back(listener->LineCount());
            listener->Send("wait-invite");
        }
        // The members by name: the caller's session crypto sends the call key
        // to the members it was given, and a group address names none.
        const std::string call = std::string("call ") + KListeners[0] + " " + KListeners[1];
        bool ok = Command(*talker, call);
        // One at a time: a member who answers while another's answer is
        // still being secured may start its voice before it has the call key,
        // and its refused packets cost it its server connection and the call.
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            TClientProcess* listener = listeners[i];
            if (!listener->Await("wait-invite", KCommandBound)) {
                iReport.Step(false, listener->User() + " was not invited" +
                                        LastError(*listener, from[i]));
                ok = false;
                continue;
            }
            ok = Command(*listener, "answer") && Command(*listener, "wait-voice") && ok;
        }
        if (!ok) {
            iReport.Step(false, "the group call did not start");
            return;
        }
        ok = Command(*talker, "wait-voice");
        iReport.Step(ok, std::string("the group call is up with ") + KTalker +
                             ", " + KListeners[0] + " and " + KListeners[1]);
        // The clip and time for the network and the jitter buffer.
        const kvtest::TSamples clip = kvtest::LoadSpeechClip();
        const int talkSeconds = int(clip.size() / 8000) + 3;
        std::vector<std::size_t> talkFrom;
        for (TClientProcess* client : {talker, listeners[0], listeners[1]})
            talkFrom.push_back(client->LineCount());
        ok = Command(*talker, "talk " + std::to_string(talkSeconds)) && ok;
        // A call that ended by itself was not heard to its end.
        std::size_t member = 0;
        for (TClientProcess* client : {talker, listeners[0], listeners[1]}) {
            const std::size_t since = talkFrom[member++];
            for (const char* sign : {": call state 8 ", ": connection state 3 "}) {
                if (const auto line = client->WaitFor(sign, since, 0ms)) {
                    iReport.Step(false, "while " + std::string(KTalker) + " talked: " + line->iText);
                    ok = false;
                }
            }
        }
        ok = Command(*talker, "hangup") && ok && Command(*talker, "wait-idle");
        // A group call goes on without the one who left, and ends when one
        // member is left: a listener's own hang-up may find it ended.
        for (TClientProcess* listener : listeners) {
            listener->Run("hangup", KCommandBound);
            ok = Command(*listener, "wait-idle") && ok;
        }
        iReport.Step(ok, std::string(KTalker) + " talked the speech clip (" +
                             Fixed(double(clip.size()) / 8000, 1) + " s) and hung up");
        Listen(clip);
    }

    // Who heard whom, how closely and how late.
    void Listen(const kvtest::TSamples& aClip)
    {
        const demo::TTimeline talker = demo::ReadTimeline(User(KTalker).File("timeline"));
        for (const std::string& address : KListeners) {
            const TUser& user = User(address);
            kvtest::TSamples heard;
            try {
                heard = kvtest::LoadWavSamples(user.File("heard.wav"));
            } catch (const std::exception&) {
            }
            const demo::THearing hearing =
                demo::Hear(aClip, heard, talker, demo::ReadTimeline(user.File("timeline")));
            // The coding path keeps the waveform's shape: its own test wants
            // above 0.7 for the median piece.
            const bool heardIt = hearing.iCorrelation > 0.7;
            std::string line = address + (heardIt ? " heard " : " did not hear ") + KTalker +
                               ": correlation " + Fixed(hearing.iCorrelation, 2) + " over " +
                               std::to_string(hearing.iPieces.size()) + " pieces of 400 ms";
            if (hearing.iLatencyMs)
                line += ", mouth-to-ear " + Fixed(*hearing.iLatencyMs, 0) + " ms (at most " +
                        Fixed(*hearing.iLatencyMaxMs, 0) + " ms)";
            if (!heardIt && !hearing.iPieces.empty()) {
                // Which pieces were lost tells a cut from a weak path.
                line += "; pieces";
                for (const kvtest::TPieceMatch& piece : hearing.iPieces)
                    line += " " + Fixed(piece.iScore, 2);
            }
            iReport.Step(heardIt && hearing.iLatencyMs.has_value(), line);
            if (hearing.iLatencyMs)
                iReport.Figure("mouth-to-ear latency " + std::string(KTalker) + " -> " + address + ": median " +
                               Fixed(*hearing.iLatencyMs, 0) + " ms, largest " +
                               Fixed(*hearing.iLatencyMaxMs, 0) + " ms");
            iReport.Figure("correlation of what " + address + " heard with the clip: " +
                           Fixed(hearing.iCorrelation, 2));
        }
    }

    void OfflineMessage()
    {
        TClientProcess* sender = Client(KTalker);
        if (sender == nullptr)
            return;
        // A note first, then the file: what arrives of each is told apart.
        const bool noted = Command(*sender, std::string("send ") + KRecipient + " \"" + KNote + "\"");
        iReport.Step(noted, std::string(KTalker) + " sent " + KRecipient + " a note while " +
                                KRecipient + " was logged out");
        const std::string attachment = User(KTalker).File("attachment.bin");
        const bool made = iReport.Step(WriteRandomFile(attachment, KAttachmentBytes),
                                       "made a 3 MB attachment of random bytes");
        const std::size_t from = sender->LineCount();
        const auto start = TClock::now();
        const bool sent =
            made && Command(*sender,
                            std::string("send ") + KRecipient + " \"" + KText + "\" " + attachment,
                            KCommandBound * 3);
        if (sent) {
            iReport.Step(true, std::string(KTalker) + " sent " + KRecipient +
                                   " a message with the attachment");
            if (const auto uploaded = sender->WaitFor("uploaded 100%", from, 0ms))
                iReport.Figure("upload: " + Throughput(uploaded->iAt - start) +
                               " (3 MB, encrypted, to the server)");
            else
                iReport.Figure("upload and send: " + Throughput(TClock::now() - start));
        }
        if ((!noted && !sent) || !LogIn(KRecipient, false, "-later"))
            return;
        TClientProcess* recipient = Client(KRecipient);
        if ((noted && !Command(*recipient, "wait-message")) ||
            (sent && !Command(*recipient, "wait-message")) || !Command(*recipient, "messages"))
            return;
        if (noted)
            iReport.Step(recipient->WaitFor(std::string(": ") + KNote, 0, 0ms).has_value(),
                         std::string(KRecipient) + " logged in later and found the note: \"" +
                             KNote + "\"");
        if (!sent)
            return;
        const auto listed = recipient->WaitFor("[attachment ", 0, 0ms);
        const long long message = listed ? NumberAfter(listed->iText, ": message ") : -1;
        const long long id = listed ? NumberAfter(listed->iText, "[attachment ") : -1;
        if (!iReport.Step(message >= 0 && id >= 0,
                          std::string(KRecipient) + " found the message with the attachment" +
                              (listed ? ": " + listed->iText.substr(listed->iText.find("from "))
                                      : std::string())))
            return;
        iReport.Step(listed->iText.find(std::string(": ") + KText + " [attachment") !=
                         std::string::npos,
                     std::string("its text came through: \"") + KText + "\"");
        const std::size_t checked = recipient->LineCount();
        iReport.Step(Command(*recipient, "verify " + std::to_string(message)) &&
                         recipient->WaitFor(" signature valid", checked, 0ms).has_value(),
                     "its signature is valid");
        const std::string target = User(KRecipient).File("downloads/attachment.bin");
        const auto downloadStart = TClock::now();
        if (!Command(*recipient, "download " + std::to_string(id) + " " + target,
                     KCommandBound * 3))
            return;
        const auto downloaded = TClock::now();
        iReport.Step(SameFiles(attachment, target),
                     std::string(KRecipient) + " downloaded the attachment, byte for byte");
        iReport.Figure("download: " + Throughput(downloaded - downloadStart) +
                       " (3 MB, from the server, decrypted)");
    }

    static std::string Throughput(TClock::duration aTime)
    {
        const double seconds = Seconds(aTime);
        return Fixed(double(KAttachmentBytes) / 1e6 / seconds, 1) + " MB/s in " +
               Fixed(seconds, 2) + " s";
    }

    // The client's exit status says whether every command worked, which the
    // steps report already; only a client that did not end by itself fails
    // here.
    void LogOut(TClientProcess& aClient)
    {
        const bool out = Command(aClient, "logout");
        const int status = aClient.Finish(10s);
        if (status < 0)
            iReport.Step(false, aClient.User() + " did not end and was killed");
        else if (out)
            iReport.Step(true, aClient.User() + " logged out");
    }

    bool iVerbose;
    TReport& iReport;
    std::unique_ptr<servertest::TServerProcess> iServer;
    std::vector<TUser> iUsers;
    std::vector<std::pair<std::string, std::unique_ptr<TClientProcess>>> iClients;
};

} // namespace

int main(int aArgc, char** aArgv)
{
    bool verbose = false;
    bool keep = false;
    for (int i = 1; i < aArgc; ++i) {
        if (std::strcmp(aArgv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(aArgv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--verbose] [--keep]\n", aArgv[0]);
            return 2;
        }
    }
    // A client that ends early closes its input pipe under us.
    std::signal(SIGPIPE, SIG_IGN);
    demo::WatchRun(KRunBound);
    PrintLine("demo: the loopback server and three clients");
    TReport report;
    std::filesystem::path kept;
    const auto started = TClock::now();
    try {
        TDemo demo(verbose, report);
        demo.Run();
        if (keep) {
            // The server's directory goes with it: keep a copy.
            kept = std::filesystem::temp_directory_path() /
                   ("pttdemo-" + std::to_string(::getpid()));
            std::filesystem::copy(demo.Dir(), kept, std::filesystem::copy_options::recursive);
        }
    } catch (const std::exception& error) {
        report.Step(false, std::string("the demo stopped: ") + error.what());
    }
    report.Figure("the whole run: " + Fixed(Seconds(TClock::now() - started), 1) + " s");
    if (!kept.empty())
        PrintLine("demo: the work directory is kept in " + kept.string());
    return report.Close() ? 0 : 1;
}
