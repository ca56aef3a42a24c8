/*
 * Decides whether an offline-message service may run and gives it the box, contacts and record
 * fields it works with. A service asks IsOffMsgReady first; true guarantees a non-null holder and
 * box, so the caller may then dereference BoxOf's result. The record getters copy text and bytes
 * out of the stack's record, so the results outlive the envelope that carried it.
 */
#include "offmsg/services/offmsgcommon.h"

#include "cryptoapi/securitycontext.h"
#include "envoq/envelope.h"
#include "kordel/itemlist.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "quellin/siprecord.h"

namespace {

constexpr TInt32 KSecurityContextId = 113;

TBool IsContextReady(CPttManager& aManager)
{
    MCryptoHost* framework = aManager.CryptoFramework();
    CBaseCryptoObject* object =
        framework != nullptr ? framework->CreateObjectL(KSecurityContextId,
                                                        ECryptoTypeSecurityContext)
                             : nullptr;
    auto* context = dynamic_cast<MSecurityContext*>(object);
    // Has to be read before the release below, because context points into the same object. A
    // missing host, a failed creation or an object of another class gives a null context and
    // counts as not ready.
    const TBool ready = context != nullptr && context->IsReady();
    // The registered context stays the host's; any other one is ours.
    if (object != nullptr && !object->IsRegistered())
        object->Release();
    return ready;
}

} // namespace

TBool IsOffMsgReady(CPttManager& aManager, TBool aToken)
{
    // The cheap checks come first; the crypto host is asked for its context only when name, box
    // and, if wanted, token are there.
    const TDesC16* name = aManager.GetUser().Name();
    if (name == nullptr || name->Length() == 0)
        return false;
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    if (holder == nullptr || holder->Box() == nullptr ||
        (aToken && holder->Token() == nullptr))
        return false;
    return IsContextReady(aManager);
}

CMemMsgBox* BoxOf(CPttManager& aManager) noexcept
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    return holder != nullptr ? holder->Box() : nullptr;
}

TContactItemBase ContactOfL(CPttManager& aManager, const TDesC16& aAddress)
{
    // The item list wins over the own user, so an own address that is also listed takes the list's
    // name.
    if (const TContactItem* item = aManager.ItemList().FindByAddress(aAddress))
        return TContactItemBase(item->Address(), item->Name());
    const CZebUser& user = aManager.GetUser();
    // Zero means equal. An own user without a name gives a contact with an empty name.
    if (CompareAddressesL(aAddress, user.Address()) == 0)
        return TContactItemBase(user.Address(),
                                user.Name() != nullptr ? TPtrC16(*user.Name()) : TPtrC16());
    return TContactItemBase(aAddress, aAddress);
}

const CSipRecord* RecordOf(const TQelEnvelope& aEnvelope)
{
    return aEnvelope.Payload<CSipRecord>();
}

TUint32 RecordNumberL(const CSipRecord& aRecord, TInt aIndex)
{
    return TUint32(aRecord.NumberL(std::size_t(aIndex)));
}

HBufC16* RecordTextL(const CSipRecord& aRecord, TInt aIndex)
{
    const std::u16string& text = aRecord.TextL(std::size_t(aIndex));
    // The buffer is allocated at the exact length, so the copy below fits; empty text gives an
    // empty buffer, not null.
    HBufC16* copy = HBufC16::NewL(TInt(text.size()));
    copy->Des().Copy(TPtrC16(text.data(), TInt(text.size())));
    return copy;
}

HBufC8* RecordBytesL(const CSipRecord& aRecord, TInt aIndex)
{
    const std::string& bytes = aRecord.BytesL(std::size_t(aIndex));
    HBufC8* copy = HBufC8::NewL(TInt(bytes.size()));
    copy->Des().Copy(
        TPtrC8(reinterpret_cast<const TUint8*>(bytes.data()), TInt(bytes.size())));
    return copy;
}
