/*
 * Turns the server's call records, which are plain sequences of fields, into the typed payloads
 * that the call handlers take. TranslateCallRecordL is the way in: ReadRecordL picks the layout by
 * the envelope's id, TRecordReader walks the fields with a cursor, and the matching NewL builds
 * the payload, which then replaces the record in the envelope. The order of the read calls is the
 * wire layout, so moving one shifts every field after it. Texts and bytes pass through as views
 * into the record, which must therefore stay alive until the payload is built.
 */
#include "kordel/callrecords.h"

#include <cstring>

#include "envoq/envelope.h"
#include "kordel/envelopeids.h"
#include "kordel/siprecords.h"
#include "quellin/siprecord.h"

using NPayload::BytesL;
using NPayload::New;
using NPayload::TextL;

namespace {

// Participants are users as the server lists them.
constexpr TInt32 KUserContactType = 1;

// Gives the payload a list of its own; the caller keeps aItems and may delete it as soon as NewL
// returns.
std::unique_ptr<CPttItemList> ItemsL(const CPttItemList& aItems)
{
    return std::unique_ptr<CPttItemList>(CPttItemList::CloneL(aItems));
}

} // namespace

// As in the other NewL functions here, the new object stays in an owning pointer until the end, so
// a leave while a text or list is being made frees the half-filled payload. The caller owns the
// result.
CSipClientInviteCnf* CSipClientInviteCnf::NewL(TUint32 aResult, TUint32 aCause,
                                               const TGuid& aSession,
                                               const TDesC16& aMediaAddress, TUint32 aMediaPort,
                                               const TDesC16& aSessionText, TUint32 aExtraValue,
                                               const TDesC16& aExtraText,
                                               const CPttItemList& aItems)
{
    auto self = New<CSipClientInviteCnf>();
    self->iResult = aResult;
    self->iCause = aCause;
    self->iSession = aSession;
    self->iMediaAddress = TextL(aMediaAddress);
    self->iMediaPort = aMediaPort;
    self->iSessionText = TextL(aSessionText);
    self->iExtraValue = aExtraValue;
    self->iExtraText = TextL(aExtraText);
    self->iItems = ItemsL(aItems);
    return self.release();
}

CSipUserJoinedInd* CSipUserJoinedInd::NewL(const TContactItem& aItem, const TGuid& aSession,
                                           TUint32 aValue)
{
    auto self = New<CSipUserJoinedInd>();
    self->iItem = aItem;
    self->iSession = aSession;
    self->iValue = aValue;
    return self.release();
}

CSipUserLeavedInd* CSipUserLeavedInd::NewL(const TContactItemBase& aContact,
                                           const TGuid& aSession, const TDesC16& aText,
                                           TUint32 aReason)
{
    auto self = New<CSipUserLeavedInd>();
    self->iContact = aContact;
    self->iSession = aSession;
    self->iText = TextL(aText);
    self->iReason = aReason;
    return self.release();
}

CSipPttRingingInd* CSipPttRingingInd::NewL(const TDesC16& aAddress, const TGuid& aSession)
{
    auto self = New<CSipPttRingingInd>();
    self->iAddress = TextL(aAddress);
    self->iSession = aSession;
    return self.release();
}

CSipHangUpS2CInd* CSipHangUpS2CInd::NewL(const TDesC16& aAddress, const TGuid& aSession,
                                         TUint32 aCauseBits)
{
    auto self = New<CSipHangUpS2CInd>();
    self->iAddress = TextL(aAddress);
    self->iSession = aSession;
    self->iCauseBits = aCauseBits;
    return self.release();
}

CSipPttSecuringReq* CSipPttSecuringReq::NewL(const TDesC16& aPeer, const TGuid& aSession,
                                             const TDesC16& aText, TUint32 aKind,
                                             const TDesC8& aFirst, const TDesC8& aSecond,
                                             TUint32 aTrailing)
{
    auto self = New<CSipPttSecuringReq>();
    self->iPeer = TextL(aPeer);
    self->iSession = aSession;
    self->iText = TextL(aText);
    self->iKind = aKind;
    self->iFirst = BytesL(aFirst);
    self->iSecond = BytesL(aSecond);
    self->iTrailing = aTrailing;
    return self.release();
}

CSipInCallS2CInd* CSipInCallS2CInd::NewL(const TDesC16& aPeer, const TGuid& aSession,
                                         const TDesC8& aFirst, const TDesC8& aSecond)
{
    auto self = New<CSipInCallS2CInd>();
    self->iPeer = TextL(aPeer);
    self->iSession = aSession;
    self->iFirst = BytesL(aFirst);
    self->iSecond = BytesL(aSecond);
    return self.release();
}

CSipUserLeftCnf* CSipUserLeftCnf::NewL(const TGuid& aSession)
{
    auto self = New<CSipUserLeftCnf>();
    self->iSession = aSession;
    return self.release();
}

namespace {

// Reads the wire record's fields in order (docs/server-wire.md).
class TRecordReader
{
public:
    explicit TRecordReader(const CSipRecord& aRecord) noexcept : iRecord(aRecord) {}

    // Numbers arrive as 64-bit signed values and must fit 32 bits unsigned. 4294967295 passes; -1
    // and 4294967296 leave with KErrArgument instead of being cut down to a wrong but plausible
    // value.
    TUint32 NumberL()
    {
        const TInt64 value = iRecord.NumberL(iNext++);
        if (value < 0 || value > TInt64(0xffffffff))
            User::Leave(KErrArgument);
        return TUint32(value);
    }
    // The result points into the record's own string, so it is valid only as long as the record
    // is.
    TPtrC16 TextL()
    {
        const std::u16string& text = iRecord.TextL(iNext++);
        return TPtrC16(text.data(), TInt(text.size()));
    }
    TPtrC8 BytesL()
    {
        const std::string& bytes = iRecord.BytesL(iNext++);
        return TPtrC8(reinterpret_cast<const TUint8*>(bytes.data()), TInt(bytes.size()));
    }
    // The field must have exactly the size of iBytes; a shorter one would make the copy read past
    // its end. The bytes are taken in the order they arrive, with no swapping.
    TGuid GuidL()
    {
        const std::string& bytes = iRecord.BytesL(iNext++);
        if (bytes.size() != sizeof(TGuid::iBytes))
            User::Leave(KErrArgument);
        TGuid guid;
        std::memcpy(guid.iBytes, bytes.data(), sizeof guid.iBytes);
        return guid;
    }
    TContactItem ContactL()
    {
        // Each field goes into a local first, because C++ does not fix the order in which the
        // arguments of a call are evaluated. Reading inside the constructor call could swap
        // address and name.
        const TPtrC16 address = TextL();
        const TPtrC16 name = TextL();
        const TUint32 status = NumberL();
        const TUint32 source = NumberL();
        return TContactItem(address, name, 0, 0, TInt32(status), KUserContactType, 0, 0,
                            STimeData(), 0, source);
    }
    // Participants as four parallel lists: addresses, names, session
    // statuses, source ids.
    std::unique_ptr<CPttItemList> ItemsL()
    {
        const std::vector<std::u16string>& addresses = iRecord.TextListL(iNext++);
        const std::vector<std::u16string>& names = iRecord.TextListL(iNext++);
        const std::vector<TInt64>& statuses = NumbersL();
        const std::vector<TInt64>& sources = NumbersL();
        // One index runs through all four lists below, so they must be equally long. Three
        // addresses with two names leave with KErrArgument; four empty lists give an empty
        // participant list.
        if (names.size() != addresses.size() || statuses.size() != addresses.size() ||
            sources.size() != addresses.size())
            User::Leave(KErrArgument);
        std::unique_ptr<CPttItemList> items(CPttItemList::NewL());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const TPtrC16 address(addresses[i].data(), TInt(addresses[i].size()));
            const TPtrC16 name(names[i].data(), TInt(names[i].size()));
            items->AppendL(new TContactItem(address, name, 0, 0, TInt32(statuses[i]),
                                            KUserContactType, 0, 0, STimeData(), 0,
                                            TUint32(sources[i])));
        }
        return items;
    }

private:
    // Finds the list itself and so checks both the end of the record and the field's type: get_if
    // gives null if the field holds something other than a list of numbers. The cursor moves on
    // only after a successful read.
    const std::vector<TInt64>& NumbersL()
    {
        const auto* numbers =
            iNext < iRecord.iFields.size() ? std::get_if<std::vector<TInt64>>(&iRecord.iFields[iNext])
                                           : nullptr;
        if (numbers == nullptr)
            User::Leave(KErrArgument);
        ++iNext;
        return *numbers;
    }

    // Held by reference: the record must outlive the reader and the views it hands out.
    const CSipRecord& iRecord;
    // Index of the next unread field; each read moves it on by one, so a contact takes four fields
    // and a participant list another four.
    std::size_t iNext = 0;
};

// Returns a new payload owned by the caller, or null for an id that is not a call record. A field
// the reader rejects makes it leave. Fields beyond those a layout reads are not looked at.
CBase* ReadRecordL(TInt aId, const CSipRecord& aRecord)
{
    TRecordReader in(aRecord);
    switch (aId) {
    case ESipClientInviteCnf: {
        const TUint32 result = in.NumberL();
        const TUint32 cause = in.NumberL();
        const TGuid session = in.GuidL();
        const TPtrC16 media = in.TextL();
        const TUint32 port = in.NumberL();
        const TPtrC16 text = in.TextL();
        const TUint32 extra = in.NumberL();
        const TPtrC16 extraText = in.TextL();
        // The list is a local that goes away on return; NewL works on a clone of it.
        const std::unique_ptr<CPttItemList> items = in.ItemsL();
        return CSipClientInviteCnf::NewL(result, cause, session, media, port, text, extra,
                                         extraText, *items);
    }
    case EUserJoinedInd: {
        const TContactItem item = in.ContactL();
        const TGuid session = in.GuidL();
        // Reading the last field inside the call is fine, as it is the only read left and all
        // earlier ones are finished. A second read in the same argument list would make the order
        // uncertain. The cases below follow the same pattern.
        return CSipUserJoinedInd::NewL(item, session, in.NumberL());
    }
    case EUserLeavedInd: {
        // Only address and name are sent for someone who leaves, so ContactL, which would also
        // consume a status and a source, does not fit here.
        const TPtrC16 address = in.TextL();
        const TPtrC16 name = in.TextL();
        const TGuid session = in.GuidL();
        const TPtrC16 text = in.TextL();
        return CSipUserLeavedInd::NewL(TContactItemBase(address, name), session, text,
                                       in.NumberL());
    }
    case ESipPttRingingInd: {
        const TPtrC16 address = in.TextL();
        return CSipPttRingingInd::NewL(address, in.GuidL());
    }
    case ESipHangUpS2CInd: {
        const TPtrC16 address = in.TextL();
        const TGuid session = in.GuidL();
        return CSipHangUpS2CInd::NewL(address, session, in.NumberL());
    }
    case ESipPttSecuringReq: {
        const TPtrC16 peer = in.TextL();
        const TGuid session = in.GuidL();
        const TPtrC16 text = in.TextL();
        const TUint32 kind = in.NumberL();
        const TPtrC8 first = in.BytesL();
        const TPtrC8 second = in.BytesL();
        return CSipPttSecuringReq::NewL(peer, session, text, kind, first, second, in.NumberL());
    }
    case ESipInCallS2CInd: {
        const TPtrC16 peer = in.TextL();
        const TGuid session = in.GuidL();
        const TPtrC8 first = in.BytesL();
        return CSipInCallS2CInd::NewL(peer, session, first, in.BytesL());
    }
    case ESipUserLeftCnf:
        return CSipUserLeftCnf::NewL(in.GuidL());
    case EServerInitInd: {
        const TPtrC16 address = in.TextL();
        const TPtrC16 name = in.TextL();
        const TGuid session = in.GuidL();
        const TPtrC16 text = in.TextL();
        const TPtrC16 media = in.TextL();
        const TUint32 port = in.NumberL();
        // The kind comes before the participants on the wire, while NewL takes it after them; the
        // locals keep the two orders apart.
        const TUint32 kind = in.NumberL();
        const std::unique_ptr<CPttItemList> items = in.ItemsL();
        const TPtrC8 key = in.BytesL();
        // Kept in an owning pointer because one more field is read afterwards, and a leave there
        // must not leak the invite.
        std::unique_ptr<CPttServerInviteReq> invite(CPttServerInviteReq::NewL(
            TContactItemBase(address, name), session, text, media, port, *items, kind, key));
        // Not a parameter of NewL, so it is set here. OnServerInviteL reports an invite as
        // received outside an automatic login only if this is 0.
        invite->iReserved = in.NumberL();
        return invite.release();
    }
    // Lets TranslateCallRecordL answer false with the envelope untouched.
    default:
        return nullptr;
    }
}

} // namespace

// Returns true if the envelope now holds a typed payload. On false, for another payload or an
// unknown id, and on a leave from a malformed record, the envelope still holds what it came with.
TBool TranslateCallRecordL(TQelEnvelope& aEnvelope)
{
    const auto* record = aEnvelope.Payload<CSipRecord>();
    if (record == nullptr)
        return false;
    CBase* translated = ReadRecordL(aEnvelope.Id(), *record);
    if (translated == nullptr)
        return false;
    // Comes only after the translation, since the reader's views point into the record that is let
    // go here, and before the new payload is set, so that it is the old one that goes.
    aEnvelope.Release();
    aEnvelope.SetParam2(translated, true);
    return true;
}
