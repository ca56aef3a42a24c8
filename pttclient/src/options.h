// The command line: where the server is, who logs in, the audio files, and
// the commands to run.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TOptions
{
    int iPort = 5061;           // where the server listens, at the address' host
    std::string iAuthority;     // the server authority's certificate (PEM)
    std::string iUser;          // the PTT address: user@server-host
    // Secrets never on the command line, where every user of the machine
    // sees them: from a file or from the environment (PTT_PASSWORD, PTT_PIN).
    std::string iPassword;      // password login
    std::string iPin;           // PIN login with the user's security session
    std::string iCertificate;   // TLS client certificate (PEM), optional
    std::string iKey;           // its key (PEM)
    std::string iSecurityDir;   // the security module's store
    std::string iDownloadDir;   // where attachments are written
    std::string iModuleDir;     // the crypto modules
    std::string iSpeak;         // WAV file read as the microphone
    std::string iRecord;        // WAV file written with what is heard
    std::string iTimeline;      // file told when each audio buffer moved
    double iSpeed = 1.0;        // audio pace, a multiple of real time
    int iTimeout = 20;          // seconds, the bound of every wait
    bool iVerbose = false;
    // Commands, one per entry; none: read them from standard input.
    std::vector<std::string> iCommands;
};

// The options, or none with the reason in aError.
std::optional<TOptions> ParseOptions(int aArgc, char** aArgv, std::string& aError);
const char* Usage();
