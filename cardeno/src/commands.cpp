// The applet's commands, class byte A0.
#include <algorithm>
#include <cstring>

#include "cardeno/appletsync.h"
#include "cardeno/errors.h"
#include "exclusive.h"

using namespace Cardeno;

namespace {

constexpr TUint8 KClass = 0xA0;
constexpr TInt KChunk = 255;
constexpr TInt KHashChunk = 240;
// Largest piece of object data one write command carries.
constexpr TInt KWriteChunk = 252;
// Object data is addressed with 16-bit offsets.
constexpr TInt KMaxObjectOffset = 0xFFFF;

// Wraps one buffer as a one-part gather for TransmitChained. Only the pointer is handed on, so the
// buffer must outlive the transfer.
CZebAppletSync::TGather One(const unsigned char* aData, int aLength)
{
    CZebAppletSync::TGather gather;
    gather.iData[0] = aData;
    gather.iLength[0] = aLength;
    gather.iCount = 1;
    return gather;
}

} // namespace

// The pattern of most commands here: the guard refuses while a service is current or another
// thread is inside a command, and it lives until the return, so it covers both the exchange and
// the reading of the answer. A nonzero result from sending means that the exchange failed, and the
// answer is then not looked at.
int CZebAppletSync::InitializeCardL(const unsigned char* aFirst, int aFirstLength,
                                    const unsigned char* aSecond, int aSecondLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt result = SendPair(0x2A, 0, aFirst, aFirstLength, aSecond, aSecondLength);
    return result != 0 ? result : StatusIn(2, KMaxAnswer);
}

// Error codes pass through the unsigned return type by a cast; CZebHwToken::DeinitializeCardL
// casts them back to int.
unsigned int CZebAppletSync::DeinitializeCardL()
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return static_cast<unsigned int>(KErrCardBusy);
    return static_cast<unsigned int>(Simple(0x2B, 0, 2, KMaxAnswer));
}

// Fills aStatus from seven data bytes followed by the two of the status word, hence the minimum of
// 9. A shorter answer leaves aStatus as it was.
int CZebAppletSync::GetStatusL(TAppletStatus& aStatus)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt status = Simple(0x30, 0, 9, KMaxAnswer);
    if (status == KErrCardBadLength || iReceiveLength < 9)
        return status;
    aStatus.iFlag = iReceive[0] != 0;
    aStatus.iFirstVersion.iMajor = iReceive[1];
    aStatus.iFirstVersion.iMinor = iReceive[2];
    aStatus.iSecondVersion.iMajor = iReceive[3];
    aStatus.iSecondVersion.iMinor = iReceive[4];
    // High byte first: 0x01 and 0x2C give 300.
    aStatus.iValue = (TUint32(iReceive[5]) << 8) | iReceive[6];
    return status;
}

// ReadObjectDataL and WriteObjectDataL call this while holding their own guard. That works because
// the mutex is recursive and the call comes from the same thread. The inner guard wipes the answer
// on return, so only the status is left to the caller.
int CZebAppletSync::VerifyPINL(EPinType aPin, const unsigned char* aValue, int aLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt result = SendData(0x40, aPin, aValue, aLength);
    return result != 0 ? result : StatusIn(2, KMaxAnswer);
}

int CZebAppletSync::ChangePINL(EPinType aPin, const unsigned char* aOld, int aOldLength,
                               const unsigned char* aNew, int aNewLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt result = SendPair(0x41, aPin, aOld, aOldLength, aNew, aNewLength);
    return result != 0 ? result : StatusIn(2, KMaxAnswer);
}

// The parameter byte is fixed at 1, where VerifyPINL and ChangePINL pass the PIN type.
int CZebAppletSync::UnblockPINL(const unsigned char* aFirst, int aFirstLength,
                                const unsigned char* aSecond, int aSecondLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt result = SendPair(0x42, 1, aFirst, aFirstLength, aSecond, aSecondLength);
    return result != 0 ? result : StatusIn(2, KMaxAnswer);
}

int CZebAppletSync::LogOutL()
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    return Simple(0x43, 0, 2, KMaxAnswer);
}

// Gathers the bytes over as many commands as it takes. If the card delivers all it is asked for,
// 600 bytes come as 255, 255 and 90. A length of 0 sends nothing and returns KStatusOk. After a
// failure aOutput may already hold the first pieces.
int CZebAppletSync::GetChallengeL(unsigned char* aOutput, int aLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    if (aLength < 0 || (aOutput == nullptr && aLength > 0))
        return KErrCardArgument;
    TInt gathered = 0;
    while (gathered < aLength) {
        const TInt rest = aLength - gathered;
        iBuild.Start(KClass, 0x45, 0);
        // One byte holds the wanted length, so 256 remaining bytes are asked for as 255 and then
        // 1.
        iBuild.SetFifth(TUint8(rest < 256 ? rest : 255));
        if (const TInt result = Send(); result != 0)
            return result;
        if (iReceiveLength < 2 || iReceiveLength > KMaxAnswer)
            return KErrCardBadLength;
        const TInt status = StatusWord();
        if (status != KStatusOk)
            return status;
        // A success without data would never end the loop.
        const TInt data = iReceiveLength - 2;
        if (data == 0)
            return KErrCardBadLength;
        // Never more than was asked for.
        const TInt copied = std::min(data, rest);
        std::memcpy(aOutput + gathered, iReceive, size_t(copied));
        gathered += copied;
    }
    return KStatusOk;
}

// Takes no guard itself: CalcSHA1L and CalcSHA256L hold one around it.
int CZebAppletSync::Hash(TUint8 aIns, const unsigned char* aData, int aLength,
                         unsigned char* aOutput, int& aOutputLength)
{
    return TransmitChained(aIns, 0, KHashChunk, One(aData, aLength), aOutput, aOutputLength);
}

int CZebAppletSync::CalcSHA1L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                              int& aOutputLength)
{
    // With false this guard refuses only when another thread holds the lock; it does not look at a
    // current service. When refused, aOutputLength keeps its old value, so check the return code
    // first.
    const TExclusive exclusive = Exclusive(false);
    if (exclusive.Refused())
        return KErrCardBusy;
    return Hash(0x46, aData, aLength, aOutput, aOutputLength);
}

int CZebAppletSync::CalcSHA256L(const unsigned char* aData, int aLength, unsigned char* aOutput,
                                int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(false);
    if (exclusive.Refused())
        return KErrCardBusy;
    return Hash(0x47, aData, aLength, aOutput, aOutputLength);
}

int CZebAppletSync::InvalidateKeyPairRsaL()
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    return Simple(0x48, 0, 2, KMaxAnswer);
}

// Expects exactly one data byte and the status word. aValid changes only when three bytes came,
// and only a data byte of 1 counts as valid, so the caller should set it beforehand.
int CZebAppletSync::IsKeyPairRsaValidL(bool& aValid)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt status = Simple(0x49, 0, 3, 3);
    if (status != KErrCardBadLength && iReceiveLength == 3)
        aValid = iReceive[0] == 1;
    return status;
}

// The key index is sent as one byte and must lie in 0 to 255. Output receives the result of Send
// too, so a failed exchange and an answer are handled in one place.
int CZebAppletSync::GetPublicKeyRSAL(int aKeyIndex, unsigned char* aOutput, int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    iBuild.Start(KClass, 0x51, TUint8(aKeyIndex));
    const TInt result = Send();
    return Output(result, aOutput, aOutputLength);
}

int CZebAppletSync::SignDataRSAL(int aKeyIndex, const unsigned char* aData, int aLength,
                                 unsigned char* aOutput, int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt result = SendData(0x52, TUint8(aKeyIndex), aData, aLength);
    return Output(result, aOutput, aOutputLength);
}

int CZebAppletSync::EncryptDataRsaL(const unsigned char* aData, int aLength,
                                    unsigned char* aOutput, int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt result = SendData(0x53, 0, aData, aLength);
    return Output(result, aOutput, aOutputLength);
}

// The input goes out chained in pieces of up to KChunk bytes, while SignDataRSAL and
// EncryptDataRsaL hand theirs to SendData.
int CZebAppletSync::DecryptDataRsaL(int aKeyIndex, const unsigned char* aData, int aLength,
                                    unsigned char* aOutput, int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(false);
    if (exclusive.Refused())
        return KErrCardBusy;
    return TransmitChained(0x54, TUint8(aKeyIndex), KChunk, One(aData, aLength), aOutput,
                           aOutputLength);
}

int CZebAppletSync::CreateObjectL(EObjectID aObject, EPinType aReadPin, EPinType aWritePin,
                                  unsigned int aSize)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    // The size travels as two bytes, high byte first: 300 becomes 01 2C. Only the low 16 bits are
    // sent, so aSize must not exceed 65535.
    const TUint8 data[] = {aReadPin, aWritePin, TUint8(aSize >> 8), TUint8(aSize)};
    const TInt result = SendData(0x55, aObject, data, sizeof data);
    return result != 0 ? result : StatusIn(2, KMaxAnswer);
}

int CZebAppletSync::DeleteObjectL(EObjectID aObject)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    return Simple(0x56, aObject, 2, KMaxAnswer);
}

// Reads back the four bytes in the order CreateObjectL sends them: read PIN, write PIN, size. The
// outputs change only when the answer has exactly 6 bytes, status word included.
int CZebAppletSync::GetObjectInfoL(EObjectID aObject, EPinType& aReadPin, EPinType& aWritePin,
                                   unsigned int& aSize)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    const TInt status = Simple(0x57, aObject, 6, 6);
    if (status != KErrCardBadLength && iReceiveLength == 6) {
        aReadPin = EPinType(iReceive[0]);
        aWritePin = EPinType(iReceive[1]);
        aSize = (unsigned(iReceive[2]) << 8) | iReceive[3];
    }
    return status;
}

// On entry aLength is the room in aOutput; on return it is the number of bytes stored, after a
// failure too, except that a busy refusal leaves it alone. A piece shorter than 255 bytes ends the
// loop: 300 bytes take pieces of 255 and 45, while 510 bytes take two full pieces and one more
// read to find the end.
int CZebAppletSync::ReadObjectDataL(EObjectID aObject, EPinType aPin,
                                    const unsigned char* aPinValue, int aPinLength,
                                    unsigned char* aOutput, int& aLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    // A null buffer or a negative length counts as no room, so the first piece with data ends in
    // KErrCardOverflow.
    const TInt capacity = aOutput ? std::max(aLength, 0) : 0;
    TInt offset = 0;
    TInt status = 0;
    TInt data = 0;
    do {
        // The PIN is presented before every piece, so a read of two pieces verifies it twice.
        if (aPin != ENoPin) {
            if (const TInt verified = VerifyPINL(aPin, aPinValue, aPinLength);
                verified != KStatusOk) {
                aLength = offset;
                return verified;
            }
        }
        // With pieces of 255 bytes, 257 of them bring the offset to exactly 65535, which can still
        // be sent; the next one cannot.
        if (offset > KMaxObjectOffset) {
            aLength = offset;
            return KErrCardBadLength;
        }
        // Wanted length, then the offset, high byte first: offset 510 gives FF 01 FE.
        const TUint8 request[] = {0xFF, TUint8(offset >> 8), TUint8(offset)};
        if (const TInt result = SendData(0x58, aObject, request, sizeof request); result != 0) {
            aLength = offset;
            return result;
        }
        if (iReceiveLength < 2 || iReceiveLength - 2 > 256) {
            aLength = offset;
            return KErrCardBadLength;
        }
        status = StatusWord();
        // A failed piece ends the read: what follows would be misplaced.
        if (status != KStatusOk) {
            aLength = offset;
            return status;
        }
        data = iReceiveLength - 2;
        // Tested before copying, and a piece that does not fit is dropped whole. With room for 300
        // bytes and a 400-byte object, the first 255 are stored, the next 145 do not fit in the
        // remaining 45, and aLength becomes 255.
        if (capacity - offset < data) {
            aLength = offset;
            return KErrCardOverflow;
        }
        if (data > 0)
            std::memcpy(aOutput + offset, iReceive, size_t(data));
        offset += data;
    } while (data >= 255);
    aLength = offset;
    return status;
}

// Writes in chunks and presents the PIN before each. The longest data allowed is 65772 bytes,
// whose last chunk starts at 65520; one byte more would need offset 65772. A failure returns at
// once without undoing the chunks already accepted. A length of 0 still sends one command with an
// empty chunk.
int CZebAppletSync::WriteObjectDataL(EObjectID aObject, EPinType aPin,
                                     const unsigned char* aPinValue, int aPinLength,
                                     const unsigned char* aData, int aLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused())
        return KErrCardBusy;
    if (aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrCardArgument;
    // Every chunk's offset must fit its two bytes, the last one's too.
    if (aLength > 0 && (aLength - 1) / KWriteChunk * KWriteChunk > KMaxObjectOffset)
        return KErrCardOverflow;
    TInt offset = 0;
    TInt status = 0;
    do {
        if (aPin != ENoPin) {
            if (const TInt verified = VerifyPINL(aPin, aPinValue, aPinLength);
                verified != KStatusOk)
                return verified;
        }
        // 252 data bytes and the three bytes of length and offset make 255. 600 bytes go as 252,
        // 252 and 96 at offsets 0, 252 and 504.
        const TInt chunk = std::min(aLength - offset, KWriteChunk);
        // Built after the PIN check, which sends a command of its own through the same client.
        iBuild.Start(KClass, 0x59, aObject);
        iBuild.AppendByte(TUint8(chunk));
        iBuild.AppendByte(TUint8(offset >> 8));
        iBuild.AppendByte(TUint8(offset));
        iBuild.Append(aData + offset, chunk);
        if (const TInt result = Send(); result != 0)
            return result;
        if (iReceiveLength < 2 || iReceiveLength > KMaxAnswer)
            return KErrCardBadLength;
        status = StatusWord();
        // A refused chunk ends the write: the card would hold a gap.
        if (status != KStatusOk)
            return status;
        offset += chunk;
    } while (offset < aLength);
    return status;
}

int CZebAppletSync::SetDHPubParamL(EDHPublicParamType aType, const unsigned char* aData,
                                   int aLength)
{
    const TExclusive exclusive = Exclusive(false);
    if (exclusive.Refused())
        return KErrCardBusy;
    // No output is wanted, so a null buffer goes with a length of 0; only the status comes back.
    int none = 0;
    return TransmitChained(0x73, aType, KChunk, One(aData, aLength), nullptr, none);
}

int CZebAppletSync::SecChannelInitPrimaryL(const unsigned char* aData, int aLength,
                                           unsigned char* aOutput, int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    // A refused call reports an empty output, unlike the hash and RSA commands, which leave the
    // length alone when busy.
    if (exclusive.Refused()) {
        aOutputLength = 0;
        return KErrCardBusy;
    }
    return TransmitChained(0x74, 0, KChunk, One(aData, aLength), aOutput, aOutputLength);
}

int CZebAppletSync::SecChannelInitSecondaryL(const unsigned char* aFirst, int aFirstLength,
                                             const unsigned char* aSecond, int aSecondLength,
                                             const unsigned char* aThird, int aThirdLength,
                                             unsigned char* aOutput, int& aOutputLength)
{
    const TExclusive exclusive = Exclusive(IsActive());
    if (exclusive.Refused()) {
        aOutputLength = 0;
        return KErrCardBusy;
    }
    // The three buffers form one transfer in this order without being joined in memory first, so
    // all must stay valid until it ends.
    TGather gather;
    gather.iData[0] = aFirst;
    gather.iLength[0] = aFirstLength;
    gather.iData[1] = aSecond;
    gather.iLength[1] = aSecondLength;
    gather.iData[2] = aThird;
    gather.iLength[2] = aThirdLength;
    gather.iCount = 3;
    return TransmitChained(0x75, 0, KChunk, gather, aOutput, aOutputLength);
}
