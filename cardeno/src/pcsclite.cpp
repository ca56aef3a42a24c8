// MPcsc on pcsc-lite. Its handles and codes are longs; the codes keep their
// 32-bit values.
#include <PCSC/winscard.h>

#include <cstring>

#include "cardeno/pcsc.h"
#include "kvcommon/leave.h"

namespace Cardeno {
namespace {

// Going through TUint32 drops the upper half of a 64-bit long and keeps the low 32 bits as a
// signed value: the long 0x8010000A comes out as -2146435062, and zero stays zero.
TInt Code(LONG aResult)
{
    return TInt(TUint32(aResult));
}

// Except for Cancel, the calls hold PcscLock() from before the library call until they return, so
// calls from several threads run one after another. A caller must not hold that lock already,
// since std::mutex is not recursive.
class TPcscLite final : public MPcsc
{
public:
    TInt EstablishContext(TUint64& aContext) override
    {
        SCARDCONTEXT context = 0;
        const std::lock_guard lock(PcscLock());
        const LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
        if (result == SCARD_S_SUCCESS)
            aContext = TUint64(context);
        return Code(result);
    }

    TInt ListReadersL(TUint64 aContext, std::vector<std::string>& aReaders) override
    {
        LPSTR list = nullptr;
        DWORD length = SCARD_AUTOALLOCATE;
        const std::lock_guard lock(PcscLock());
        // With SCARD_AUTOALLOCATE the library allocates the list itself and stores its address
        // through the cast argument. The list must therefore go back through SCardFreeMemory.
        const LONG result = SCardListReaders(SCARDCONTEXT(aContext), nullptr,
                                             reinterpret_cast<LPSTR>(&list), &length);
        if (result != SCARD_S_SUCCESS)
            return Code(result);
        // Adding a name can throw, and the list must be freed then too. With the names A and BC
        // the loop reads at offsets 0 and 2 and stops at the zero at offset 5.
        try {
            // A sequence of zero-terminated names ended by an empty one.
            for (const char* name = list; name < list + length && *name != 0;
                 name += std::strlen(name) + 1)
                aReaders.emplace_back(name);
        } catch (...) {
            SCardFreeMemory(SCARDCONTEXT(aContext), list);
            throw;
        }
        SCardFreeMemory(SCARDCONTEXT(aContext), list);
        return 0;
    }

    TInt Connect(TUint64 aContext, const std::string& aReader, TUint64& aCard,
                 TUint32& aProtocol) override
    {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const std::lock_guard lock(PcscLock());
        // Both protocols are offered; the one chosen comes back in aProtocol, which Transmit needs
        // to pick its header. On failure aCard and aProtocol stay as they were.
        const LONG result =
            SCardConnect(SCARDCONTEXT(aContext), aReader.c_str(), SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        if (result == SCARD_S_SUCCESS) {
            aCard = TUint64(card);
            aProtocol = TUint32(protocol);
        }
        return Code(result);
    }

    TInt Transmit(TUint64 aCard, TUint32 aProtocol, const TUint8* aSend, TUint32 aSendLength,
                  TUint8* aReceive, TUint32& aReceiveLength) override
    {
        // The header of the protocol the card agreed to.
        const SCARD_IO_REQUEST* header =
            aProtocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        DWORD length = aReceiveLength;
        const std::lock_guard lock(PcscLock());
        const LONG result = SCardTransmit(SCARDHANDLE(aCard), header, aSend, aSendLength,
                                          nullptr, aReceive, &length);
        // On entry aReceiveLength is the room in aReceive, on return the bytes received. A failure
        // sets it to 0, so the room is not mistaken for an answer's length.
        aReceiveLength = result == SCARD_S_SUCCESS ? TUint32(length) : 0;
        return Code(result);
    }

    // Not serialised: it is there to end another thread's call early, and
    // touches no reader state.
    TInt Cancel(TUint64 aContext) override { return Code(SCardCancel(SCARDCONTEXT(aContext))); }

    void Disconnect(TUint64 aCard) override
    {
        const std::lock_guard lock(PcscLock());
        SCardDisconnect(SCARDHANDLE(aCard), SCARD_EJECT_CARD);
    }

    void ReleaseContext(TUint64 aContext) override
    {
        const std::lock_guard lock(PcscLock());
        SCardReleaseContext(SCARDCONTEXT(aContext));
    }
};

} // namespace

std::mutex& PcscLock() noexcept
{
    // Built on the first call, which the language makes thread-safe, and shared by all callers.
    static std::mutex lock;
    return lock;
}

MPcsc& SystemPcsc()
{
    static TPcscLite pcsc;
    return pcsc;
}

} // namespace Cardeno
