// The card connection under the applet client: context, card handle, and the
// transmit thread that carries every command to the card.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "cardeno/pcsc.h"
#include "kvcommon/types.h"

namespace Cardeno {
struct TLink;
}

class CCardBase
{
public:
    // Largest answer: 256 data bytes and the status word.
    static constexpr TInt KMaxAnswer = 258;

    CCardBase(const CCardBase&) = delete;
    CCardBase& operator=(const CCardBase&) = delete;
    // Closes the connection. A transmit still blocked in PC/SC is left to
    // finish on its own; its answer is dropped and nothing is called back.
    virtual ~CCardBase();

    // A result of a transmit handed over with SendAsync: aJob is the number
    // SendAsync gave, aAnswer null unless aResult is 0. Runs in the transmit
    // thread.
    virtual void TransmitCompleted(TUint64 aJob, TInt aResult, const TUint8* aAnswer,
                                   TInt aLength) = 0;

    // Connects to aReader, establishing the context first when there is none,
    // and starts the transmit thread. Leaves with the PC/SC code of a failed
    // step.
    void ConnectL(const std::string& aReader);
    // Aborts a synchronous send that is waiting for the card (it returns
    // KPcscCancelled) and asks PC/SC to cancel; nothing when no transmit is in
    // progress.
    void CancelAll();

protected:
    explicit CCardBase(Cardeno::MPcsc& aPcsc);

    // Leaves with the PC/SC code when the context cannot be established.
    void EstablishContextL();
    // Sends aCommand and waits for the answer, which goes to aAnswer (of
    // KMaxAnswer bytes). Gives 0, KErrCardBusy when a transmit is in
    // progress, KPcscCancelled after CancelAll, or the PC/SC code.
    TInt SendSync(const TUint8* aCommand, TInt aLength, TUint8* aAnswer, TInt& aAnswerLength);
    // Hands aCommand to the transmit thread; the answer comes back through
    // TransmitCompleted. 0 when the command was not taken (not ready,
    // closing, or too long), else the job number.
    TUint64 SendAsync(const TUint8* aCommand, TInt aLength);
    // True in the transmit thread.
    bool InTransmitThread() const noexcept;
    // Ends the reports: once this returns, TransmitCompleted neither runs nor
    // starts, unless called from it. A derived destructor calls it first, as
    // a report may be on its way into the derived part.
    void StopCallbacks();

    // The connection's shared state, which outlives this object while the
    // transmit thread holds it; Closed tells whether this object is going.
    std::shared_ptr<Cardeno::TLink> Link() const noexcept { return iLink; }
    static bool Closed(Cardeno::TLink& aLink);

    Cardeno::MPcsc& Pcsc() const noexcept { return iPcsc; }
    TUint64 Context() const noexcept;

private:
    Cardeno::MPcsc& iPcsc;
    std::shared_ptr<Cardeno::TLink> iLink;
    std::thread iThread;
};
