// The attachment files over POSIX: the source an upload reads, the partial
// file a download writes, and the download's rename and delete. Paths are
// UTF-8; everything a download writes stays inside the download directory.
#pragma once

#include <string>

#include "common/discardable.h"
#include "cryptoapi/attachmentfilesource.h"
#include "cryptoapi/attachmentfileutility.h"
#include "cryptoapi/attachmentfilewriter.h"

class CAttachmentFileSource final : public MAttachmentFileSource
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CAttachmentFileSource() override { Close(); }

    void OpenL(const char* aPath) override;
    TUint64 Size() const override { return iSize; }
    TInt Read(TUint8* aBuffer, TInt aRoom) override;
    void Close() override;

private:
    explicit CAttachmentFileSource(MCryptoHost* aHost) noexcept : MAttachmentFileSource(aHost) {}

    int iFd = -1;
    TUint64 iSize = 0;
};

// Dropped by a deciphering stream that finds its input cut or changed: the
// file goes and nothing more is written.
class CAttachmentFileWriter final : public MAttachmentFileWriter, public MDiscardableOutput
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CAttachmentFileWriter() override;

    void OpenL(const char* aPath) override;
    TInt WriteL(const TUint8* aData, TInt aLength) override;
    TInt Close() override;
    void Discard() noexcept override;

private:
    explicit CAttachmentFileWriter(MCryptoHost* aHost) noexcept : MAttachmentFileWriter(aHost) {}

    int iFd = -1;
    std::string iPath;
    bool iDiscarded = false;
};

class CAttachmentFileUtility final : public MAttachmentFileUtility
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt PrepareFileL(const char* aPath, TInt aReserved1, TInt aReserved2,
                      TInt* aError) override;
    TInt RenameL(const char* aFrom, const char* aTo, TInt aReplace, TInt* aError) override;
    TInt DeleteL(const char* aPath, TInt aReserved) override;

private:
    explicit CAttachmentFileUtility(MCryptoHost* aHost) noexcept
        : MAttachmentFileUtility(aHost)
    {
    }
};
