// Fuzz target of the server frames' decoder, which reads what a client
// sends: whatever decodes must encode back to the very same octets (strict
// DER gives a frame one encoding) and decode to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvcommon/leave.h"
#include "quellin/sipframe.h"

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    if (aSize > KSipFrameLimit)
        return 0;
    TSipFrame frame;
    TBool decoded = false;
    if (TrapLeave([&] { decoded = DecodeSipFrameL(aData, TInt(aSize), frame); }) != KErrNone ||
        !decoded)
        return 0;
    std::string encoded;
    Check(TrapLeave([&] { encoded = EncodeSipFrameL(frame); }) == KErrNone);
    Check(encoded.size() == KSipFrameHeaderLength + aSize);
    Check(std::memcmp(encoded.data() + KSipFrameHeaderLength, aData, aSize) == 0);
    TUint8 header[KSipFrameHeaderLength];
    std::memcpy(header, encoded.data(), sizeof header);
    Check(SipFrameBodyLength(header) == TInt(aSize));
    TSipFrame again;
    Check(DecodeSipFrameL(aData, TInt(aSize), again) && again.iFields == frame.iFields &&
          again.iCode == frame.iCode && again.iTag == frame.iTag);
    return 0;
}
