/*
 * Builds the box entry for a received message from the server's fields and the crypto worker's
 * result. Addresses become contacts first; then a failed deciphering is stored as a bare entry,
 * while a successful one gets its converted text, signature and copied attachments. Either way the
 * message is stored, so the client can still see that it exists.
 */
#include "offmsg/services/receivedmessage.h"

#include <memory>

#include "kordel/attachment.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/textconv.h"
#include "offmsg/services/offmsgcommon.h"

namespace {

constexpr TUint32 KSecurityDeciphered = 0;
constexpr TUint32 KSecurityNotDeciphered = 3;
constexpr TUint32 KSigned = 0;
constexpr TUint32 KUnsigned = 1;

} // namespace

void StoreReceivedL(CPttManager& aManager, CMemMsgBox& aBox, TUint32 aId, TUint32 aType,
                    const TDesC16& aSender, const TDesC16& aRecipient, TUint32 aStatus,
                    const TDesC8& aSent, const TDesC8& aDelivered, const TDesC8& aRead,
                    const TDesC8& aExpires, const CDecryptOffMsgCnf& aDecrypted)
{
    const TContactItemBase from = ContactOfL(aManager, aSender);
    const TContactItemBase to = ContactOfL(aManager, aRecipient);
    const TUint32 sign = aDecrypted.iSigned ? KSigned : KUnsigned;
    ROwnedArray<CAttachment> attachments;
    // The attachments array is still empty here. The signed flag is stored even though the content
    // could not be read.
    if (aDecrypted.iResult != 0) {
        aBox.AddReceivedMsgL(aId, 0, aType, from, to, aStatus, attachments,
                             KSecurityNotDeciphered, sign, aSent, aDelivered, aRead, TPtrC16(),
                             TPtrC8(), aExpires);
        return;
    }
    // A message without text gives an empty buffer, so the dereference below holds.
    std::unique_ptr<HBufC16> text(
        ConvertToUtf16L(aDecrypted.iText ? TPtrC8(*aDecrypted.iText) : TPtrC8()));
    const RPointerArray<HBufC16> noUsers;
    for (TInt i = 0; i < aDecrypted.iAttachments.Count(); ++i) {
        const CAttachmentBase& base = *aDecrypted.iAttachments[i];
        std::unique_ptr<COffMsgAttachment> attachment(
            COffMsgAttachment::NewL(base.iId, noUsers, TPtrC16(), false));
        attachment->AssignL(base);
        // The array owns the attachment once AppendL has returned. Releasing before that would
        // leak it if the append leaves.
        attachments.AppendL(attachment.get());
        attachment.release();
    }
    aBox.AddReceivedMsgL(aId, 0, aType, from, to, aStatus, attachments, KSecurityDeciphered,
                         sign, aSent, aDelivered, aRead, *text,
                         aDecrypted.iSignature ? TPtrC8(*aDecrypted.iSignature) : TPtrC8(),
                         aExpires);
}
