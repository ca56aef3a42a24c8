/*
 * Turns the argument list into a TOptions, or into an error text and no value. ParseOptions walks
 * the arguments once, and its helpers take an option's value or read a secret from a file. Rules
 * that involve several options are tested only after the walk, so the order of options does not
 * matter. The environment is asked for a secret only when the arguments gave none.
 */
#include "options.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The first line of the file.
bool ReadSecret(const std::string& aPath, std::string& aOut, std::string& aError)
{
    // An empty file fails like a missing one, since getline finds nothing to read. An empty first
    // line does succeed, and the secret then counts as not given.
    std::ifstream file(aPath);
    if (!file || !std::getline(file, aOut)) {
        aError = "cannot read " + aPath;
        return false;
    }
    return true;
}

// Moves the caller's index on to the value, so that the loop's own step passes over it: an option
// at 3 takes argument 4, and the walk goes on at 5. The value is taken as it stands, even when it
// starts with dashes.
bool TakeValue(int& aIndex, int aArgc, char** aArgv, std::string& aOut, std::string& aError)
{
    if (aIndex + 1 >= aArgc) {
        aError = std::string(aArgv[aIndex]) + " needs a value";
        return false;
    }
    aOut = aArgv[++aIndex];
    return true;
}

} // namespace

// The text is a literal, so the caller frees nothing. Its command list has to be kept in step with
// TCommands::Run, and its options with ParseOptions.
const char* Usage()
{
    return "usage: pttclient --user USER@SERVER-HOST [--port N] --authority FILE\n"
           "                 (--password-file FILE | --pin-file FILE) [options] [-- COMMAND ...]\n"
           "The password or PIN may come from PTT_PASSWORD or PTT_PIN instead.\n"
           "options:\n"
           "  --certificate FILE --key FILE   TLS client certificate and key\n"
           "  --security-dir DIR              the security module's store\n"
           "  --download-dir DIR              where attachments are written\n"
           "  --module-dir DIR                where the crypto modules are\n"
           "  --speak FILE.wav                talk this file (8 kHz mono 16-bit)\n"
           "  --record FILE.wav               record what is heard\n"
           "  --timeline FILE                 write when each audio buffer moved\n"
           "  --speed N                       audio pace, a multiple of real time\n"
           "  --timeout SECONDS               bound of every wait (default 20)\n"
           "  --verbose                       print every event\n"
           "commands (one per argument after --, or one per line on standard input):\n"
           "  contacts | presence N | call ADDRESS... | wait-invite | answer | decline\n"
           "  wait-voice | wait-idle | talk SECONDS | hangup | send ADDRESS[,ADDRESS] TEXT [FILE...]\n"
           "  wait-message | messages | read ID | verify ID | download ATTACHMENT PATH\n"
           "  delete ID | missed | recent | new-token | sleep SECONDS | logout | quit\n"
           "Commands from standard input each end in a line \"USER: done: COMMAND\"\n"
           "or \"USER: failed: COMMAND\".\n";
}

std::optional<TOptions> ParseOptions(int aArgc, char** aArgv, std::string& aError)
{
    TOptions options;
    struct TText
    {
        const char* iName;
        std::string TOptions::*iField;
    };
    // Options that take plain text need only a row here: the member pointer says which field gets
    // the value. A repeated option overwrites the earlier value.
    static const TText KTexts[] = {
        {"--authority", &TOptions::iAuthority},
        {"--user", &TOptions::iUser},
        {"--certificate", &TOptions::iCertificate},
        {"--key", &TOptions::iKey},
        {"--security-dir", &TOptions::iSecurityDir},
        {"--download-dir", &TOptions::iDownloadDir},
        {"--module-dir", &TOptions::iModuleDir},
        {"--speak", &TOptions::iSpeak},
        {"--record", &TOptions::iRecord},
        {"--timeline", &TOptions::iTimeline},
    };
    for (int i = 1; i < aArgc; ++i) {
        const char* argument = aArgv[i];
        if (std::strcmp(argument, "--") == 0) {
            // Everything after the dashes is a command, even if it looks like an option. With
            // nothing after them the list is empty, and main reads standard input instead.
            options.iCommands.assign(aArgv + i + 1, aArgv + aArgc);
            break;
        }
        if (std::strcmp(argument, "--verbose") == 0) {
            options.iVerbose = true;
            continue;
        }
        bool known = false;
        for (const TText& text : KTexts) {
            if (std::strcmp(argument, text.iName) == 0) {
                if (!TakeValue(i, aArgc, aArgv, options.*text.iField, aError))
                    return std::nullopt;
                known = true;
                break;
            }
        }
        if (known)
            continue;
        std::string path;
        if (std::strcmp(argument, "--password-file") == 0 ||
            std::strcmp(argument, "--pin-file") == 0) {
            // The fourth character tells the two options apart: 'a' in --password-file, 'i' in
            // --pin-file. The path is local, and only the secret is stored.
            if (!TakeValue(i, aArgc, aArgv, path, aError) ||
                !ReadSecret(path, argument[3] == 'a' ? options.iPassword : options.iPin, aError))
                return std::nullopt;
            continue;
        }
        std::string number;
        if (std::strcmp(argument, "--speed") == 0 || std::strcmp(argument, "--timeout") == 0 ||
            std::strcmp(argument, "--port") == 0) {
            if (!TakeValue(i, aArgc, aArgv, number, aError))
                return std::nullopt;
            char* end = nullptr;
            const double value = std::strtod(number.c_str(), &end);
            // The whole text must be a number: "2x" leaves the x unread and "" converts nothing,
            // so both are refused, as is a negative value.
            if (end == number.c_str() || *end != '\0' || value < 0) {
                aError = std::string(argument) + ": not a number: " + number;
                return std::nullopt;
            }
            // The third character picks the field: s for speed, t for timeout, otherwise port. A
            // timeout loses its fraction, so 2.5 becomes 2. A port must be whole and in range:
            // 5060 passes, while 5060.5 and 70000 are refused.
            if (argument[2] == 's')
                options.iSpeed = value;
            else if (argument[2] == 't')
                options.iTimeout = int(value);
            else if (value >= 1 && value <= 65535 && value == int(value))
                options.iPort = int(value);
            else {
                aError = "--port: not a port: " + number;
                return std::nullopt;
            }
            continue;
        }
        aError = std::string("unknown option: ") + argument;
        return std::nullopt;
    }
    // The user must contain an '@' because LogIn appends the port to it and uses the result as the
    // login address.
    if (options.iAuthority.empty() || options.iUser.find('@') == std::string::npos) {
        aError = "--user USER@SERVER-HOST and --authority are needed";
        return std::nullopt;
    }
    if (options.iPassword.empty() && options.iPin.empty()) {
        if (const char* password = std::getenv("PTT_PASSWORD"))
            options.iPassword = password;
        else if (const char* pin = std::getenv("PTT_PIN"))
            options.iPin = pin;
    }
    // The two sides are equal when both secrets are there or both are missing; exactly one has to
    // remain.
    if (options.iPassword.empty() == options.iPin.empty()) {
        aError = "give one of --password-file and --pin-file (or PTT_PASSWORD, PTT_PIN)";
        return std::nullopt;
    }
    // Both or neither: a certificate without its key, or a key alone, is refused here, before main
    // makes the network peer from them.
    if (options.iCertificate.empty() != options.iKey.empty()) {
        aError = "--certificate and --key go together";
        return std::nullopt;
    }
    return options;
}
