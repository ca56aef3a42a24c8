// A pcscd of the tests' own: its socket in a fresh directory, its virtual
// readers on free ports. The daemon goes with the test process, even when
// that dies.
#pragma once

#include <string>
#include <sys/types.h>

namespace cardsim {

class CPcscDaemon
{
public:
    // The names pcscd gives the two virtual readers.
    static constexpr char KFirstReader[] = "Virtual PCD 00 00";
    static constexpr char KSecondReader[] = "Virtual PCD 00 01";

    // Starts the daemon and points this process's PC/SC client at it; false
    // with a reason in aError on failure.
    bool Start(std::string& aError);
    void Stop();
    ~CPcscDaemon() { Stop(); }

    // The port of the first reader; the second listens on the next one.
    int Port() const { return iPort; }
    const std::string& Directory() const { return iDirectory; }

    // Waits until a card is present in (or gone from) aReader.
    static bool WaitForCard(const char* aReader, bool aPresent, int aMilliseconds = 10000);

private:
    std::string iDirectory;
    pid_t iPid = -1;
    int iPort = 0;
};

} // namespace cardsim
