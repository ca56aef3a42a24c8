// An in-process PC/SC with one reader and the applet model behind it, for
// fast tests of command framing, answers the card should never give, and
// transmits that hang.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cardapplet.h"
#include "cardeno/pcsc.h"

namespace cardsim {

class CFakePcsc final : public Cardeno::MPcsc
{
public:
    static constexpr char KReader[] = "Pyxolin 0";

    CFakePcsc();
    // Waits for transmits still running in threads the library left behind.
    ~CFakePcsc();

    TInt EstablishContext(TUint64& aContext) override;
    TInt ListReadersL(TUint64 aContext, std::vector<std::string>& aReaders) override;
    TInt Connect(TUint64 aContext, const std::string& aReader, TUint64& aCard,
                 TUint32& aProtocol) override;
    TInt Transmit(TUint64 aCard, TUint32 aProtocol, const TUint8* aSend, TUint32 aSendLength,
                  TUint8* aReceive, TUint32& aReceiveLength) override;
    TInt Cancel(TUint64 aContext) override;
    void Disconnect(TUint64 aCard) override;
    void ReleaseContext(TUint64 aContext) override;

    // Answers in place of the applet: a function that gives an answer for a
    // command, or nothing to let the applet answer.
    using TScript = std::function<std::optional<TBytes>(const TBytes& aCommand)>;
    void SetScript(TScript aScript);
    // While held, transmits wait (until Release) before they answer.
    void Hold();
    void Release();
    // Waits until a transmit is waiting in Hold.
    bool WaitHeld(int aMilliseconds);

    // Commands sent since the last ClearLog, the selection included.
    std::vector<TBytes> Log();
    void ClearLog();

    TCardApplet& Applet() { return iApplet; }
    // iOpenCards read under the lock, for a test that polls while a
    // transmit thread may still disconnect.
    int OpenCards();

    std::vector<std::string> iReaders{KReader};
    TInt iListResult = 0;
    TInt iContextResult = 0;
    TInt iConnectResult = 0;
    int iCancels = 0;
    int iOpenContexts = 0;
    int iOpenCards = 0;

private:
    TCardApplet iApplet;
    std::mutex iMutex;
    std::condition_variable iChanged;
    TScript iScript;
    bool iHeld = false;
    int iWaiting = 0;
    int iRunning = 0;
    std::vector<TBytes> iLog;
};

} // namespace cardsim
