// Fuzz target for the storage module's record files: the bytes are a table
// file, read record by record as the file operator reads it. Every record
// that reads back whole is written again, and that encoding must read back
// to an equal object and encode to the very same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../vaultine/src/recordformat.h"
#include "../vaultine/src/trapdata.h"
#include "gardex/gardex.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "vaultine/errors.h"

namespace {

void Check(bool aHolds)
{
    if (!aHolds)
        std::abort();
}

struct TReleaseHost
{
    void operator()(CCryptoHost* aHost) const noexcept { aHost->Release(); }
};

// One host with the outside module, which builds the certificate and CRL
// objects from their columns, and one scratch file, for the whole run.
struct TContext
{
    std::unique_ptr<CCryptoHost, TReleaseHost> iHost;
    std::u16string iPath;

    TContext()
    {
        iHost.reset(CCryptoHost::NewL());
        Check(iHost->LoadModuleL("Lindor.dll") == KErrNone);
        char pattern[] = "/tmp/recordfile-fuzz-XXXXXX";
        const int file = mkstemp(pattern);
        Check(file >= 0);
        close(file);
        const std::string path(pattern);
        iPath.assign(path.begin(), path.end());
    }
    ~TContext() { unlink(std::string(iPath.begin(), iPath.end()).c_str()); }
    static TContext& Get()
    {
        static TContext context;
        return context;
    }
};

THeldPtr<CImplFileStream> OpenWith(const TUint8* aData, TInt aLength)
{
    TContext& context = TContext::Get();
    THeldPtr<CImplFileStream> stream(CImplFileStream::NewL(context.iHost.get()));
    Check(stream->OpenL(context.iPath.c_str(), EOpenCreate) == KErrNone);
    Check(aLength == 0 || stream->WriteL(aData, aLength) == KErrNone);
    stream->Close();
    Check(stream->OpenL(context.iPath.c_str(), EOpenRead) == KErrNone);
    return stream;
}

// The next record, as the file operator reads it: its table's name, then
// that table's columns, a leave other than for memory being the record's
// error. Null when it does not read.
THeldPtr<IDataAdapter> ReadRecordL(CImplFileStream& aStream)
{
    THeldPtr<IDataAdapter> adapter;
    const TInt result = TrapDataLeave([&]() -> TInt {
        CKVString* name = nullptr;
        TInt error = ReadNameL(aStream, name);
        if (error != KErrNone)
            return error;
        THeldPtr<CKVString> heldName(name);
        adapter.reset(CreateDataAdapter(*name, TContext::Get().iHost.get()));
        return adapter ? ReadColumnsL(aStream, *adapter) : KErrStorageWrongTable;
    });
    return result == KErrNone ? std::move(adapter) : nullptr;
}

void CheckRecordL(IDataAdapter& aRecord)
{
    THeldPtr<CBufData> encoded(CBufData::NewL(0));
    if (EncodeRecordL(aRecord, *encoded) != KErrNone)
        return;
    // The stream must be gone before the scratch file is written again.
    THeldPtr<IDataAdapter> again;
    {
        THeldPtr<CImplFileStream> stream = OpenWith(encoded->Ptr(), encoded->Length());
        again = ReadRecordL(*stream);
        Check(again != nullptr);
        Check(stream->Remaining() == 0);
    }
    Check(again->IsEqual(aRecord));
    THeldPtr<CBufData> reencoded(CBufData::NewL(0));
    Check(EncodeRecordL(*again, *reencoded) == KErrNone);
    Check(reencoded->IsEqual(*encoded));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    if (aSize > 1 << 16)
        return 0;
    const TInt error = TrapLeave([&] {
        // The records are checked after the file is closed, since checking
        // one reuses the scratch file.
        std::vector<THeldPtr<IDataAdapter>> records;
        {
            THeldPtr<CImplFileStream> stream = OpenWith(aData, TInt(aSize));
            while (stream->HasMore()) {
                THeldPtr<IDataAdapter> record = ReadRecordL(*stream);
                if (!record)
                    break;
                records.push_back(std::move(record));
            }
        }
        for (const THeldPtr<IDataAdapter>& record : records)
            CheckRecordL(*record);
    });
    Check(error == KErrNone);
    return 0;
}
