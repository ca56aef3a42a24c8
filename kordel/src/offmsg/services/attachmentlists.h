// The attachment lists of outgoing messages: the new message's attachments
// from a send request, and the uploaded ones as records for the crypto
// worker. Both empty their output first.
#pragma once

#include "kordel/attachment.h"
#include "kordel/payloadbase.h"

class CPttManager;

// New attachments for aPaths (each a fresh id from the request counter),
// then copies of the forwarded attachments the box holds.
void BuildOutgoingAttachmentsL(CPttManager& aManager, const RPointerArray<HBufC16>& aRecipients,
                               const RPointerArray<HBufC16>& aPaths, const TIdList& aForwarded,
                               RPointerArray<CAttachment>& aAttachments);
// The attachments in state 5 (uploaded), in order.
void BuildUploadedAttachmentBasesL(const RPointerArray<CAttachment>& aAttachments,
                                   RPointerArray<CAttachmentBase>& aRecords);
