#include "wholefile.h"

#include "kvcommon/errors.h"
#include "vaultine/errors.h"
#include "vaultine/filestream.h"

TInt ReadWholeFileL(MCryptoHost* aHost, const TText16* aPath, CKVString*& aData)
{
    // The stream closes its file when it goes.
    THeldPtr<CImplFileStream> stream(CImplFileStream::NewL(aHost));
    if (stream->OpenL(aPath, EOpenRead) != KErrNone)
        return KErrStorageOpen;
    const TInt size = stream->Remaining();
    THeldPtr<CBufData> data(CBufData::NewL(size));
    for (TInt done = 0; done < size;) {
        const TInt read = stream->ReadL(data->Ptr() + done, size - done);
        if (read < 0)
            return read;
        // A file cut short under us would otherwise be read forever.
        if (read == 0)
            return KErrStorageRead;
        done += read;
    }
    aData = data.release();
    return KErrNone;
}
