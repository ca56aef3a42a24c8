// The content of an offline message: a flag telling whether the body is the
// text or an electronic signature over it, the body, and the attachment
// records. It is what the crypto worker signs and envelopes.
#pragma once

#include "kordel/attachment.h"
#include "kordel/payloadbase.h"

// A new buffer with the encoded content, owned by the caller.
HBufC8* EncodeOffMsgContentL(TUint8 aSigned, const TDesC8& aBody,
                             const RPointerArray<CAttachmentBase>& aRecords);

// The body in a new buffer, owned by the caller, with the records appended
// to aRecords (emptied first). Content that does not decode gives aValid
// false and an empty body; content without a message element gives null
// with aValid true and aSigned untouched. Missing elements take defaults.
HBufC8* DecodeOffMsgContentL(TBool& aValid, const TDesC8& aContent, TBool& aSigned,
                             ROwnedArray<CAttachmentBase>& aRecords);

// Appends one new attachment per record to aTarget, in order.
void AddDecodedAttachmentsL(ROwnedArray<CAttachment>& aTarget,
                            const RPointerArray<CAttachmentBase>& aRecords);
