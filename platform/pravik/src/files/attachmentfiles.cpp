/*
 * Gives attachments their file access: one object reads a source file, one writes a download, and
 * one checks, renames and deletes download paths. The source opens whatever regular file it is
 * told to, while the writer and the utility pass each path through DownloadPath::CheckL and use
 * the string it returns. The reader and writer own one descriptor each, with -1 for none. Once
 * discarded, a writer refuses data until OpenL succeeds again.
 */
#include "attachmentfiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/names.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "downloadpath.h"
#include "kvcommon/leave.h"

namespace {

TInt Answer(TInt aResult, TInt* aError)
{
    if (aError != nullptr)
        *aError = aResult;
    return aResult;
}

// Reads errno, so it must be called right after the failing call, before anything else can
// overwrite it.
TInt FileError()
{
    return errno == ENOENT ? KErrNotFound : KErrSecurityFile;
}

} // namespace

CBaseCryptoObject* CAttachmentFileSource::NewL(MCryptoHost* aHost)
{
    THeldPtr<CAttachmentFileSource> self(new CAttachmentFileSource(aHost));
    self->SetType(ECryptoTypeAttachmentFileSource);
    return NamedL(self.release(), KNameFileSource, sizeof KNameFileSource);
}

void CAttachmentFileSource::Release()
{
    delete this;
}

void CAttachmentFileSource::OpenL(const char* aPath)
{
    Close();
    if (aPath == nullptr || *aPath == 0)
        User::Leave(KErrCryptoArgument);
    const int fd = ::open(aPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        User::Leave(FileError());
    struct stat info{};
    // fstat looks at the open descriptor, not the path, so type and size belong to the very file
    // that will be read. Directories and devices are refused. The descriptor is closed by hand
    // because iFd does not own it yet.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        User::Leave(KErrSecurityFile);
    }
    iFd = fd;
    iSize = TUint64(info.st_size);
}

// Returns the bytes read, which may be fewer than aRoom. End of file, bad arguments and read
// errors all give 0, so completeness is judged by counting against Size().
TInt CAttachmentFileSource::Read(TUint8* aBuffer, TInt aRoom)
{
    if (iFd < 0 || aBuffer == nullptr || aRoom <= 0)
        return 0;
    for (;;) {
        const ssize_t got = ::read(iFd, aBuffer, std::size_t(aRoom));
        if (got >= 0)
            return TInt(got);
        if (errno != EINTR)
            return 0;
    }
}

void CAttachmentFileSource::Close()
{
    if (iFd >= 0)
        ::close(iFd);
    // Resetting to -1 makes a second Close harmless; OpenL and the destructor both rely on that.
    iFd = -1;
    iSize = 0;
}

CBaseCryptoObject* CAttachmentFileWriter::NewL(MCryptoHost* aHost)
{
    THeldPtr<CAttachmentFileWriter> self(new CAttachmentFileWriter(aHost));
    self->SetType(ECryptoTypeAttachmentFileWriter);
    return NamedL(self.release(), KNameFileWriter, sizeof KNameFileWriter);
}

void CAttachmentFileWriter::Release()
{
    delete this;
}

CAttachmentFileWriter::~CAttachmentFileWriter()
{
    if (iFd >= 0)
        ::close(iFd);
}

void CAttachmentFileWriter::OpenL(const char* aPath)
{
    std::string path;
    User::LeaveIfError(DownloadPath::CheckL(aPath, path));
    // A link planted at the name is not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        User::Leave(FileError());
    // The earlier descriptor is closed only once the new file is open, so a refused path or failed
    // open leaves the writer as it was.
    if (iFd >= 0)
        ::close(iFd);
    iFd = fd;
    iPath = std::move(path);
    iDiscarded = false;
}

TInt CAttachmentFileWriter::WriteL(const TUint8* aData, TInt aLength)
{
    if (iDiscarded)
        return KErrSecurityBadProof;
    if (iFd < 0)
        return KErrSecurityState;
    if (aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrCryptoArgument;
    // write may take only part of the data: of 10 bytes it may accept 6, and the next round sends
    // the other 4. An interrupted call is simply repeated, and a length of 0 writes nothing and
    // succeeds.
    for (std::size_t done = 0; done < std::size_t(aLength);) {
        const ssize_t put = ::write(iFd, aData + done, std::size_t(aLength) - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return KErrSecurityFile;
        done += std::size_t(put);
    }
    return KErrNone;
}

TInt CAttachmentFileWriter::Close()
{
    if (iDiscarded)
        return KErrSecurityBadProof;
    if (iFd < 0)
        return KErrNone;
    // Some write errors surface only when data reaches the disk, so fsync comes before close and
    // both results count. The descriptor is closed even if fsync failed.
    const bool ok = ::fsync(iFd) == 0;
    const bool closed = ::close(iFd) == 0;
    iFd = -1;
    return ok && closed ? KErrNone : KErrSecurityFile;
}

void CAttachmentFileWriter::Discard() noexcept
{
    if (iFd >= 0)
        ::close(iFd);
    iFd = -1;
    // iPath outlives Close, so a file already closed is removed as well.
    if (!iPath.empty())
        ::unlink(iPath.c_str());
    iDiscarded = true;
}

CBaseCryptoObject* CAttachmentFileUtility::NewL(MCryptoHost* aHost)
{
    THeldPtr<CAttachmentFileUtility> self(new CAttachmentFileUtility(aHost));
    self->SetType(ECryptoTypeAttachmentFileUtility);
    return NamedL(self.release(), KNameFileUtility, sizeof KNameFileUtility);
}

void CAttachmentFileUtility::Release()
{
    delete this;
}

// Only checks the path; it neither creates nor opens a file.
TInt CAttachmentFileUtility::PrepareFileL(const char* aPath, TInt, TInt, TInt* aError)
{
    std::string path;
    return Answer(DownloadPath::CheckL(aPath, path), aError);
}

TInt CAttachmentFileUtility::RenameL(const char* aFrom, const char* aTo, TInt aReplace,
                                     TInt* aError)
{
    std::string from;
    std::string to;
    TInt result = DownloadPath::CheckL(aFrom, from);
    if (result == KErrNone)
        result = DownloadPath::CheckL(aTo, to);
    // Only aReplace equal to 1 overwrites. Otherwise the kernel itself refuses an existing target,
    // with no gap between test and rename, and the EEXIST becomes KErrSecurityFile.
    if (result == KErrNone &&
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    aReplace == 1 ? 0 : RENAME_NOREPLACE) != 0)
        result = FileError();
    return Answer(result, aError);
}

TInt CAttachmentFileUtility::DeleteL(const char* aPath, TInt)
{
    std::string path;
    TInt result = DownloadPath::CheckL(aPath, path);
    // unlink removes a link itself, not its target; a missing file gives KErrNotFound.
    if (result == KErrNone && ::unlink(path.c_str()) != 0)
        result = FileError();
    return result;
}
