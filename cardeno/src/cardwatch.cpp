#include "cardeno/cardwatch.h"

#include <winscard.h>

#include <map>
#include <vector>

#include "kvcommon/leave.h"

namespace Cardeno {

namespace {

// Readers plugged in or out wake the wait through this pseudo reader.
constexpr char KPnpReader[] = "\\\\?PnP?\\Notification";
constexpr DWORD KWaitMs = 1000;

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
    const LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (result != SCARD_S_SUCCESS)
        User::Leave(TInt(result));
    self->iContext = context;
    self->iThread = std::thread([watch = self.get()] { watch->Run(); });
    return self;
}

CCardWatch::~CCardWatch()
{
    iStop = true;
    SCardCancel(SCARDCONTEXT(iContext));
    if (iThread.joinable())
        iThread.join();
    SCardReleaseContext(SCARDCONTEXT(iContext));
}

void CCardWatch::Run()
{
    const auto context = SCARDCONTEXT(iContext);
    std::map<std::string, bool> present;
    bool baseline = true;
    while (!iStop) {
        const std::vector<std::string> readers = Readers(context);
        std::vector<SCARD_READERSTATE> states(readers.size() + 1);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            states[i].szReader = readers[i].c_str();
            const auto known = present.find(readers[i]);
            states[i].dwCurrentState = known == present.end()
                                           ? SCARD_STATE_UNAWARE
                                           : (known->second ? SCARD_STATE_PRESENT
                                                            : SCARD_STATE_EMPTY);
        }
        states.back().szReader = KPnpReader;
        states.back().dwCurrentState = DWORD(readers.size()) << 16;
        const LONG result =
            SCardGetStatusChange(context, baseline ? 0 : KWaitMs, states.data(), DWORD(states.size()));
        if (iStop)
            break;
        if (result != SCARD_S_SUCCESS && result != SCARD_E_TIMEOUT) {
            // No readers yet, or the service restarted: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        std::map<std::string, bool> now;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const bool card = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0 &&
                              (states[i].dwEventState & SCARD_STATE_UNKNOWN) == 0;
            now[readers[i]] = card;
            const auto before = present.find(readers[i]);
            const bool was = before != present.end() && before->second;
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
