/*
 * Converts message content to and from ASN.1: a signed flag, the body and an optional list of
 * attachment records. Encoder and decoder use the same tags and move a current position through
 * the codec, so each element opened or entered must be closed before its next sibling. Decoding
 * has three kinds of failure: aValid false with an empty buffer for malformed content, a null
 * result with aValid still true when the message element cannot be entered, and a leave when
 * memory runs out.
 */
#include "kordel/offmsgcontent.h"

#include <memory>

#include "kordel/msgcodec.h"
#include "kordel/textconv.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/kvstring.h"

namespace {

TPtrC8 BytesOf(const TOwnedBytes& aBytes)
{
    return aBytes ? TPtrC8(*aBytes) : TPtrC8();
}

TPtrC16 TextOf(const TOwnedText& aText)
{
    return aText ? TPtrC16(*aText) : TPtrC16();
}

void AddRecordL(TASN1MsgCodec& aCodec, const CAttachmentBase& aRecord)
{
    aCodec.OpenL(eAppAttachment);
    aCodec.AddIntL(eAppFileId, TInt32(aRecord.iId));
    aCodec.AddTextL(eAppFileName, TextOf(aRecord.iName));
    // The 64-bit size is passed as its low half, then its high half: 4294967301 (0x100000005) goes
    // in as 5 and 1.
    aCodec.AddInt64L(eAppFileSize, TUint32(aRecord.iSize), TUint32(aRecord.iSize >> 32));
    aCodec.AddOctetsL(eAppAttachmentEnvelopeData, BytesOf(aRecord.iKeyData));
    aCodec.Close();
}

CAttachmentBase* ReadRecordL(TASN1MsgCodec& aCodec)
{
    // The second arguments are fallbacks for absent fields: a missing id becomes 0xFFFFFFFF and a
    // missing size has all 64 bits set, so neither is mistaken for zero.
    const TUint32 id = TUint32(aCodec.GetInt(eAppFileId, -1));
    const std::unique_ptr<HBufC16> name(aCodec.GetTextL(eAppFileName, TPtrC16()));
    const TUint64 size = TUint64(aCodec.GetInt64(eAppFileSize, 0xFFFFFFFFu, 0xFFFFFFFFu));
    const std::unique_ptr<HBufC8> data(aCodec.GetOctetsL(eAppAttachmentEnvelopeData, TPtrC8()));
    return CAttachmentBase::NewL(id, *name, size, *data);
}

} // namespace

HBufC8* EncodeOffMsgContentL(TUint8 aSigned, const TDesC8& aBody,
                             const RPointerArray<CAttachmentBase>& aRecords)
{
    TASN1MsgCodec codec;
    codec.CreateRootL();
    codec.BeginMessageL(eUniSequence);
    codec.AddIntL(eUniInteger, aSigned);
    codec.AddOctetsL(eUniOctetString, aBody);
    // An empty list is not written at all; the decoder takes its absence as a body without
    // attachments.
    if (aRecords.Count() > 0) {
        codec.OpenL(eAppAttachmentList);
        for (TInt i = 0; i < aRecords.Count(); ++i) {
            if (!aRecords[i])
                User::Leave(KErrArgument);
            AddRecordL(codec, *aRecords[i]);
        }
        codec.Close();
    }
    codec.Close();

    CBufData* encoded = nullptr;
    if (!codec.Root()->EncodeL(encoded) || !encoded)
        User::Leave(KErrGeneral);
    // Owns the encoder's buffer from here on, so it is freed even when the copy for the caller
    // leaves.
    const std::unique_ptr<CBufData> owner(encoded);
    return CopyBytesL(TPtrC8(encoded->Ptr(), encoded->Length()));
}

HBufC8* DecodeOffMsgContentL(TBool& aValid, const TDesC8& aContent, TBool& aSigned,
                             ROwnedArray<CAttachmentBase>& aRecords)
{
    aValid = true;
    // Emptied before anything can fail, so no early return leaves records of a previous call
    // behind.
    aRecords.ResetAndDestroy();

    TASN1MsgCodec codec;
    if (!codec.ParseL(aContent)) {
        aValid = false;
        return CopyBytesL(TPtrC8());
    }
    // aValid is still true and aSigned untouched here, so callers must test the returned pointer
    // as well as aValid.
    if (!codec.EnterMessage())
        return nullptr;

    // Content whose nested elements do not decode is as invalid as content
    // that does not parse at all: nothing of it is handed on.
    const TInt error = TrapLeave([&] {
        aSigned = codec.GetInt(eUniInteger, 0) != 0;
    });
    // Lack of memory says nothing about the content, so it is passed on instead of being reported
    // as invalid.
    if (error == KErrNoMemory)
        User::Leave(error);
    if (error != KErrNone) {
        aValid = false;
        return CopyBytesL(TPtrC8());
    }

    std::unique_ptr<HBufC8> body;
    const TInt readError = TrapLeave([&] {
        body.reset(codec.GetOctetsL(eUniOctetString, TPtrC8()));
        if (!codec.EnterL(eAppAttachmentList))
            return;
        const TInt count = codec.ChildCount();
        for (TInt i = 0; i < count; ++i) {
            // A child that cannot be entered is skipped, and without a Close, since nothing was
            // opened.
            if (!codec.EnterNth(i))
                continue;
            aRecords.AppendOwnedL(ReadRecordL(codec));
            codec.Close();
        }
        codec.Close();
    });
    if (readError == KErrNoMemory) {
        aRecords.ResetAndDestroy();
        User::Leave(readError);
    }
    if (readError != KErrNone) {
        // Records read before the failure go too: with a bad third record the caller gets none of
        // the first two. aSigned has already been set by then.
        aRecords.ResetAndDestroy();
        aValid = false;
        return CopyBytesL(TPtrC8());
    }
    return body.release();
}

// Adds to aTarget without emptying it. Entries of aRecords are dereferenced unchecked and must not
// be null.
void AddDecodedAttachmentsL(ROwnedArray<CAttachment>& aTarget,
                            const RPointerArray<CAttachmentBase>& aRecords)
{
    for (TInt i = 0; i < aRecords.Count(); ++i) {
        const CAttachmentBase& record = *aRecords[i];
        std::unique_ptr<COffMsgAttachment> attachment(
            COffMsgAttachment::NewL(record.iId, RPointerArray<HBufC16>(), TPtrC16(), false));
        attachment->AssignL(record);
        aTarget.AppendOwnedL(attachment.release());
    }
}
