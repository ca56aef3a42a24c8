// Storing a message the server handed out (fetched or pushed) once the
// crypto worker has deciphered it.
#pragma once

#include "kvcommon/des.h"
#include "kvcommon/types.h"

class CDecryptOffMsgCnf;
class CMemMsgBox;
class CPttManager;

// Its text and attachments when deciphering succeeded; otherwise security
// state 3 with no text, signature or attachment.
void StoreReceivedL(CPttManager& aManager, CMemMsgBox& aBox, TUint32 aId, TUint32 aType,
                    const TDesC16& aSender, const TDesC16& aRecipient, TUint32 aStatus,
                    const TDesC8& aSent, const TDesC8& aDelivered, const TDesC8& aRead,
                    const TDesC8& aExpires, const CDecryptOffMsgCnf& aDecrypted);
