// A short command frame being built: CLA INS P1 P2, then Le 00 or Lc and
// up to 255 data bytes.
#pragma once

#include "kvcommon/types.h"

namespace Cardeno {

class TApdu
{
public:
    static constexpr TInt KHeaderLength = 5;
    static constexpr TInt KMaxData = 255;
    static constexpr TInt KMaxLength = 261;

    TApdu() = default;
    TApdu(const TApdu&) = delete;
    TApdu& operator=(const TApdu&) = delete;
    ~TApdu() { Wipe(); }

    // CLA INS P1 P2 00: a command without data whose Le lets the card answer
    // up to 256 bytes.
    void Start(TUint8 aClass, TUint8 aIns, TUint8 aP1, TUint8 aP2 = 0) noexcept;
    // Appends data and sets Lc. Refused, with nothing changed, when the data
    // would pass 255 bytes (KErrCardOverflow) or is malformed: a negative
    // length or a null pointer with a positive one (KErrCardArgument).
    TInt Append(const TUint8* aData, TInt aLength) noexcept;
    TInt AppendByte(TUint8 aByte) noexcept { return Append(&aByte, 1); }
    // Sets the fifth byte (Le, or Lc of a command without data).
    void SetFifth(TUint8 aByte) noexcept { iBytes[4] = aByte; }

    const TUint8* Ptr() const noexcept { return iBytes; }
    TInt Length() const noexcept { return iLength; }
    TInt DataLength() const noexcept { return iLength - KHeaderLength; }
    // Clears the frame; commands may carry PINs.
    void Wipe() noexcept;

private:
    TUint8 iBytes[KMaxLength] = {};
    TInt iLength = KHeaderLength;
};

} // namespace Cardeno
