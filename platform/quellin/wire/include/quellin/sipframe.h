// The frames between the SIP stack's network peer and the server: a 4-byte
// big-endian length, then that many octets of one DER element
//   Frame ::= SEQUENCE { kind INTEGER, code INTEGER, tag INTEGER,
//                        param INTEGER, fields SEQUENCE OF Field }
// with each field an INTEGER, a UTF8String (text), an OCTET STRING (bytes),
// a SEQUENCE OF UTF8String (text list) or a [0] SEQUENCE OF INTEGER (number
// list). docs/server-wire.md has the meaning of each kind and code.
#pragma once

#include <string>
#include <vector>

#include "quellin/sipvalue.h"

enum class TSipFrameKind : TInt
{
    // code: the operation's number; tag: chosen by the client.
    ERequest = 1,
    // code: the envelope id; tag: the request's.
    EAnswer = 2,
    // code: the envelope id; tag 0.
    EIndication = 3,
};

struct TSipFrame
{
    TSipFrameKind iKind = TSipFrameKind::ERequest;
    TInt iCode = 0;
    TUint32 iTag = 0;
    TInt iParam = 0;
    std::vector<TSipValue> iFields;
};

constexpr TInt KSipFrameHeaderLength = 4;
// Enough for the largest attachment block with its fields; a longer frame is
// refused and its connection closed.
constexpr TUint32 KSipFrameLimit = 2 * 1024 * 1024;

// The body length the header announces, or -1 when it is 0 or above the
// limit.
TInt SipFrameBodyLength(const TUint8 (&aHeader)[KSipFrameHeaderLength]) noexcept;
// Header and body; leaves KErrTooBig when the body would pass the limit.
std::string EncodeSipFrameL(const TSipFrame& aFrame);
// The same for a frame whose fields are held elsewhere, which are not
// copied.
std::string EncodeSipFrameL(TSipFrameKind aKind, TInt aCode, TUint32 aTag, TInt aParam,
                            const std::vector<TSipValue>& aFields);
// Decodes a body (strict DER, every field checked); false for anything
// else. Leaves only for want of memory.
TBool DecodeSipFrameL(const TUint8* aBody, TInt aLength, TSipFrame& aFrame);
