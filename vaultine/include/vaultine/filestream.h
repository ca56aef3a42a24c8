// The storage module's file access: a stream over one file with its own
// position, opened without sharing. Write, read and seek answer byte counts
// or the module's file codes.
#pragma once

#include <string>

#include "kvcommon/cryptoobject.h"
#include "kvcommon/stream.h"
#include "kvcommon/types.h"

enum TFileOpenMode : TInt
{
    EOpenUpdate = 1, // read and write; created when missing
    EOpenCreate = 2, // read and write; an existing file is emptied
    EOpenRead = 3,   // read an existing file
};

class IInputStream : public IBaseStream
{
public:
    // Up to aLength bytes: the number read (0 at the end), or an error.
    virtual TInt ReadL(TUint8* aBuffer, TInt aLength) = 0;
    virtual TInt ReadLineL(TUint8* aBuffer, TInt aLength) = 0;

protected:
    ~IInputStream() = default;
};

class CFileStream : public IOutputStream, public IInputStream, public CBaseCryptoObject
{
public:
    virtual TBool IsOpen() const = 0;
    virtual TInt OpenL(const TText16* aPath, TInt aMode) = 0;
    virtual TInt Seek(TInt aDistance, TBool aFromStart) = 0;
    virtual TBool HasMore() const = 0;
    virtual TInt Remaining() const = 0;
    virtual TInt Truncate() = 0;

protected:
    explicit CFileStream(MCryptoHost* aHost) noexcept : CBaseCryptoObject(aHost) {}
};

class CImplFileStream final : public CFileStream
{
public:
    static CImplFileStream* NewL(MCryptoHost* aHost);
    // Closes the file.
    ~CImplFileStream() override;
    void Release() override { delete this; }

    // All aLength bytes at the position: 0 when written (the position moves
    // on), KErrStorageWrite otherwise.
    TInt WriteL(const TUint8* aData, TInt aLength) override;
    // Closes the file when open; 0.
    TInt Close() override;
    TBool IsOpen() const override { return iFile >= 0; }
    // KErrStorageOpen when the file cannot be opened, or another opener
    // holds it.
    TInt OpenL(const TText16* aPath, TInt aMode) override;
    // KErrStorageSeek when the move fails.
    TInt Seek(TInt aDistance, TBool aFromStart) override;
    // Bytes remain before the size taken at open.
    TBool HasMore() const override { return iPosition < iSize; }
    TInt Remaining() const override { return iSize - iPosition; }
    // Ends the file at the position: 0 or KErrStorageWrite.
    TInt Truncate() override;
    // KErrStorageRead when the read fails.
    TInt ReadL(TUint8* aBuffer, TInt aLength) override;
    TInt ReadLineL(TUint8* aBuffer, TInt aLength) override;

    TInt Position() const noexcept { return iPosition; }
    // Makes what was written survive a crash: 0 or KErrStorageWrite.
    TInt Sync();
    // Replaces the file's content with aData as one step: a crash leaves
    // the old content or the new, never a mix. The new content goes to a
    // file beside it (its name and KReplacementSuffix), synced, and renamed
    // over it; the stream then holds the new file, positioned at its end.
    // 0, or KErrStorageWrite with the old file kept.
    TInt ReplaceL(const TUint8* aData, TInt aLength);

    static constexpr char KReplacementSuffix[] = ".new";

private:
    explicit CImplFileStream(MCryptoHost* aHost) noexcept : CFileStream(aHost) {}

    int iFile = -1;
    // The file's name while open.
    std::string iPath;
    TInt iPosition = 0;
    // Taken at open; later writes do not change it.
    TInt iSize = 0;
};
