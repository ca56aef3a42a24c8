/*
 * Polls the PC/SC readers from a thread of its own and tells the observer when a card is put in or
 * taken out. NewL opens the context and starts the thread; in each round Run lists the readers and
 * fetches their states under PcscLock, then compares them with the last good round and calls the
 * observer with the lock released. Callbacks arrive on that thread, so the observer must not
 * destroy the watch from inside one: the destructor joins the thread.
 */
#include "cardeno/cardwatch.h"

#include <winscard.h>

#include <map>
#include <vector>

#include "cardeno/pcsc.h"
#include "kvcommon/leave.h"

namespace Cardeno {

namespace {

// Readers plugged in or out show through this pseudo reader.
constexpr char KPnpReader[] = "\\\\?PnP?\\Notification";
// The readers are looked at this often: a wait inside pcsc-lite would hold
// the library's lock and keep every card call out meanwhile.
constexpr auto KPollInterval = std::chrono::milliseconds(100);

// Run calls this with PcscLock held. The list is a run of zero-ended names closed by one more
// zero: "A\0BC\0\0" is 6 bytes and gives A at 0 and BC at 2, then stops at 5. A failed call gives
// an empty list.
std::vector<std::string> Readers(SCARDCONTEXT aContext)
{
    DWORD length = 0;
    if (SCardListReaders(aContext, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0)
        return {};
    std::string buffer(length, '\0');
    if (SCardListReaders(aContext, nullptr, buffer.data(), &length) != SCARD_S_SUCCESS)
        return {};
    std::vector<std::string> readers;
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
        readers.emplace_back(buffer.c_str() + at);
        at += readers.back().size() + 1;
    }
    return readers;
}

} // namespace

std::unique_ptr<CCardWatch> CCardWatch::NewL(MCardWatchObserver& aObserver)
{
    std::unique_ptr<CCardWatch> self(new CCardWatch(aObserver));
    SCARDCONTEXT context = 0;
    LONG result = 0;
    {
        const std::lock_guard lock(PcscLock());
        result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    }
    if (result != SCARD_S_SUCCESS)
        User::Leave(TInt(result));
    // Stored before the thread starts, as Run reads it at once.
    self->iContext = context;
    self->iThread = std::thread([watch = self.get()] { watch->Run(); });
    return self;
}

CCardWatch::~CCardWatch()
{
    {
        // Set under the lock, or the wake-up could fall between Pause's test of iStop and its wait
        // and be lost.
        const std::lock_guard lock(iStopLock);
        iStop = true;
    }
    iStopped.notify_all();
    // Not joinable when NewL left before starting the thread. PcscLock is taken only after the
    // join, since Run needs it to finish its round.
    if (iThread.joinable())
        iThread.join();
    const std::lock_guard lock(PcscLock());
    SCardReleaseContext(SCARDCONTEXT(iContext));
}

// True after a full interval, false as soon as a stop is asked for, even one made before the wait
// began.
bool CCardWatch::Pause(std::chrono::milliseconds aInterval)
{
    std::unique_lock lock(iStopLock);
    return !iStopped.wait_for(lock, aInterval, [this] { return iStop; });
}

void CCardWatch::Run()
{
    const auto context = SCARDCONTEXT(iContext);
    std::map<std::string, bool> present;
    bool baseline = true;
    for (bool first = true; first || Pause(KPollInterval); first = false) {
        std::vector<std::string> readers;
        std::vector<SCARD_READERSTATE> states;
        LONG result = 0;
        {
            // No time-out: the call only reads the states the daemon has.
            const std::lock_guard lock(PcscLock());
            readers = Readers(context);
            states.resize(readers.size() + 1);
            for (std::size_t i = 0; i < readers.size(); ++i) {
                // Points into readers, which must stay unchanged until the status call returns.
                states[i].szReader = readers[i].c_str();
                const auto known = present.find(readers[i]);
                states[i].dwCurrentState = known == present.end()
                                               ? SCARD_STATE_UNAWARE
                                               : (known->second ? SCARD_STATE_PRESENT
                                                                : SCARD_STATE_EMPTY);
            }
            states.back().szReader = KPnpReader;
            // The high word carries the reader count: two readers give 0x20000.
            states.back().dwCurrentState = DWORD(readers.size()) << 16;
            result = SCardGetStatusChange(context, 0, states.data(), DWORD(states.size()));
        }
        // No readers yet, or the service restarted: look again later.
        if (result != SCARD_S_SUCCESS && result != SCARD_E_TIMEOUT)
            continue;
        std::map<std::string, bool> now;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const bool card = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0 &&
                              (states[i].dwEventState & SCARD_STATE_UNKNOWN) == 0;
            now[readers[i]] = card;
            const auto before = present.find(readers[i]);
            const bool was = before != present.end() && before->second;
            // The first good round only records, so cards already inserted at the start are not
            // reported. A reader that appears later with a card in it is.
            if (!baseline && card != was)
                iObserver.CardPresenceChanged(readers[i], card);
        }
        // A reader unplugged with its card in it takes the card with it.
        for (const auto& [reader, card] : present)
            if (card && now.count(reader) == 0)
                iObserver.CardPresenceChanged(reader, false);
        present.swap(now);
        baseline = false;
    }
}

} // namespace Cardeno
