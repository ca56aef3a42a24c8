// Fuzz target of the offline-message content decoder: whatever it takes as
// valid must encode again and decode to the same flag, body and records.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kordel/offmsgcontent.h"
#include "kvcommon/leave.h"

namespace {

// Traps instead of returning false, so a broken property ends the process and the fuzzer keeps the
// input. Unlike assert, it still works when NDEBUG is defined.
void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

// Compares names and key data by content, since each decode makes its own buffers. Both pointers
// are dereferenced, so every decoded record must have them set.
bool SameRecord(const CAttachmentBase& aA, const CAttachmentBase& aB)
{
    return aA.iId == aB.iId && aA.iSize == aB.iSize && aA.iName->Compare(*aB.iName) == 0 &&
           aA.iKeyData->Compare(*aB.iKeyData) == 0;
}

void Run(const std::uint8_t* aData, std::size_t aSize)
{
    const TPtrC8 content(aData, TInt(aSize));
    TBool valid = false;
    TBool isSigned = false;
    ROwnedArray<CAttachmentBase> records;
    const std::unique_ptr<HBufC8> body(DecodeOffMsgContentL(valid, content, isSigned, records));
    if (!valid) {
        // Refused content must still yield an empty, non-null body and no records, even when the
        // fault comes after some records.
        Check(body && body->Length() == 0 && records.Count() == 0);
        return;
    }
    if (!body)
        return;

    const std::unique_ptr<HBufC8> again(EncodeOffMsgContentL(isSigned ? 1 : 0, *body, records));
    TBool validAgain = false;
    TBool signedAgain = false;
    ROwnedArray<CAttachmentBase> recordsAgain;
    const std::unique_ptr<HBufC8> bodyAgain(
        DecodeOffMsgContentL(validAgain, *again, signedAgain, recordsAgain));
    Check(validAgain && bodyAgain && signedAgain == isSigned && bodyAgain->Compare(*body) == 0);
    // Equal counts must be established first, because the loop below indexes both arrays by the
    // first one's count.
    Check(recordsAgain.Count() == records.Count());
    for (TInt i = 0; i < records.Count(); ++i)
        Check(SameRecord(*records[i], *recordsAgain[i]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    // The leave code is dropped, so a leave is no finding; a failed Check still ends the process.
    TrapLeave([&] { Run(aData, aSize); });
    return 0;
}
