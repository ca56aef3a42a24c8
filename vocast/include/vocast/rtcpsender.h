// The RTCP source-description packet of a voice session:
//
//   0x81, 202, length (item bytes + 4, big-endian), SSRC, then one CNAME
//   item (type 1, text length, text) and the 4-byte tag. No padding, no
//   end-of-list item, not enciphered.
#pragma once

#include "cryptoapi/rtptoken.h"
#include "envoq/handler.h"
#include "tardel/base.h"
#include "tardel/des.h"

class CRtcpSender : public CBase, public MQelCom
{
public:
    static constexpr TUint32 KComId = FourCC("RTPS");
    static constexpr TInt KPacketSize = 500;

    static CRtcpSender* NewL(CQelUtility* aUtility);

    // Builds the packet for aSsrc with aCname, rebuilding one built and not
    // yet sent; does nothing while one is being sent.
    void BuildSdesL(TUint32 aSsrc, const TDesC8& aCname);
    // Tags a built packet and returns its bytes, now being sent; empty when
    // none is built. Leaves KErrNoMemory when the tag does not fit, or with
    // the token's failure code; the packet then stays built.
    TPtrC8 TakeForSending(CKvRtpToken& aToken);
    // The packet being sent has gone; a new one may be built.
    void ReleaseSent() noexcept;
    // Drops a built packet that cannot be sent.
    void DropBuilt() noexcept;

    // The CNAME of an SSRC: its value taken as signed, widened to 64 bits
    // and printed unsigned.
    static void FormatCname(TUint32 aSsrc, TDes8& aText);

private:
    enum TSlot
    {
        EFree,
        EBuilt,
        EInFlight,
    };

    explicit CRtcpSender(CQelUtility* aUtility) noexcept;

    TUint8 iBuffer[KPacketSize];
    TPtr8 iPacket;
    TSlot iSlot = EFree;
};
