#include "vaultine/filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "kvcommon/errors.h"
#include "kvcommon/utfconv.h"
#include "vaultine/errors.h"

namespace {

// The UTF-8 file name of a zero-terminated UTF-16 path; empty when the path
// does not convert.
std::string NativePathL(const TText16* aPath)
{
    TInt length = 0;
    while (aPath[length] != 0)
        ++length;
    std::string path(std::size_t(length) * 3, '\0');
    TInt count = TInt(path.size());
    if (Utf16ToUtf8Buf(aPath, length, reinterpret_cast<TUint8*>(path.data()), &count) != 0)
        return {};
    path.resize(std::size_t(count));
    return path;
}

// All of aData at aOffset; false on failure.
bool WriteAll(int aFile, const TUint8* aData, TInt aLength, off_t aOffset) noexcept
{
    TInt done = 0;
    while (done < aLength) {
        const ssize_t written =
            ::pwrite(aFile, aData + done, std::size_t(aLength - done), aOffset + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += TInt(written);
    }
    return true;
}

// Makes a rename in the file's directory last through a crash.
bool SyncDirectoryOf(const std::string& aPath) noexcept
{
    const std::size_t slash = aPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : aPath.substr(0, slash);
    const int file = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool synced = ::fsync(file) == 0;
    ::close(file);
    return synced;
}

// True while aPath still names the open file aFile: a replacement renamed
// over it makes the handle a stale one.
bool StillNamed(int aFile, const std::string& aPath) noexcept
{
    struct stat held {}, named {};
    return ::fstat(aFile, &held) == 0 && ::stat(aPath.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Attempts at an open that keeps meeting a file just replaced.
constexpr int KOpenAttempts = 3;

int OpenFlags(TInt aMode) noexcept
{
    switch (aMode) {
    case EOpenUpdate:
        return O_RDWR | O_CREAT;
    case EOpenCreate:
        return O_RDWR | O_CREAT | O_TRUNC;
    case EOpenRead:
        return O_RDONLY;
    default:
        return -1;
    }
}

} // namespace

CImplFileStream* CImplFileStream::NewL(MCryptoHost* aHost)
{
    return new CImplFileStream(aHost);
}

CImplFileStream::~CImplFileStream()
{
    Close();
}

TInt CImplFileStream::OpenL(const TText16* aPath, TInt aMode)
{
    const int flags = OpenFlags(aMode);
    if (aPath == nullptr || flags < 0 || IsOpen())
        return KErrStorageOpen;
    const std::string path = NativePathL(aPath);
    if (path.empty() || path.find('\0') != std::string::npos)
        return KErrStorageOpen;
    for (int attempt = 0; attempt < KOpenAttempts; ++attempt) {
        // Emptying must wait for the lock, or a second opener in mode 2 would
        // wipe a file that another holds.
        const int file = ::open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, 0644);
        if (file < 0)
            return KErrStorageOpen;
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            ::close(file);
            return KErrStorageOpen;
        }
        // Locked only after its holder had replaced it: open the new one.
        if (!StillNamed(file, path)) {
            ::close(file);
            continue;
        }
        struct stat status {};
        if (((flags & O_TRUNC) && ::ftruncate(file, 0) != 0) || ::fstat(file, &status) != 0 ||
            !S_ISREG(status.st_mode) || status.st_size > INT_MAX) {
            ::close(file);
            return KErrStorageOpen;
        }
        iFile = file;
        iPath = path;
        iSize = TInt(status.st_size);
        iPosition = 0;
        return KErrNone;
    }
    return KErrStorageOpen;
}

TInt CImplFileStream::Close()
{
    if (iFile >= 0) {
        ::close(iFile);
        iFile = -1;
        iPath.clear();
    }
    return KErrNone;
}

TInt CImplFileStream::WriteL(const TUint8* aData, TInt aLength)
{
    if (!IsOpen() || aLength < 0 || (aData == nullptr && aLength > 0) ||
        TInt64(iPosition) + aLength > INT_MAX ||
        !WriteAll(iFile, aData, aLength, off_t(iPosition)))
        return KErrStorageWrite;
    iPosition += aLength;
    return KErrNone;
}

TInt CImplFileStream::Sync()
{
    if (!IsOpen() || ::fdatasync(iFile) != 0)
        return KErrStorageWrite;
    return KErrNone;
}

TInt CImplFileStream::ReplaceL(const TUint8* aData, TInt aLength)
{
    if (!IsOpen() || aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrStorageWrite;
    struct stat status {};
    if ((::fcntl(iFile, F_GETFL) & O_ACCMODE) == O_RDONLY || ::fstat(iFile, &status) != 0)
        return KErrStorageWrite;
    const std::string replacement = iPath + KReplacementSuffix;
    const int file = ::open(replacement.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return KErrStorageWrite;
    // Locked before it takes the name, so that a new opener is refused
    // until this stream lets go, as it would be by the old file.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0 || ::fchmod(file, status.st_mode & 07777) != 0 ||
        !WriteAll(file, aData, aLength, 0) ||
        ::fsync(file) != 0 || ::rename(replacement.c_str(), iPath.c_str()) != 0) {
        ::close(file);
        ::unlink(replacement.c_str());
        return KErrStorageWrite;
    }
    ::close(iFile);
    iFile = file;
    iSize = aLength;
    iPosition = aLength;
    // The file is replaced by now; a directory that cannot be synced only
    // leaves the rename to the system's next flush.
    SyncDirectoryOf(iPath);
    return KErrNone;
}

TInt CImplFileStream::ReadL(TUint8* aBuffer, TInt aLength)
{
    if (!IsOpen() || aLength < 0 || (aBuffer == nullptr && aLength > 0))
        return KErrStorageRead;
    TInt done = 0;
    while (done < aLength) {
        const ssize_t read = ::pread(iFile, aBuffer + done, std::size_t(aLength - done),
                                     off_t(iPosition) + done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return KErrStorageRead;
        if (read == 0)
            break;
        done += TInt(read);
    }
    iPosition += done;
    return done;
}

TInt CImplFileStream::ReadLineL(TUint8*, TInt)
{
    return KErrStorageNotSupported;
}

TInt CImplFileStream::Seek(TInt aDistance, TBool aFromStart)
{
    const TInt64 target = aFromStart ? TInt64(aDistance) : TInt64(iPosition) + aDistance;
    if (!IsOpen() || target < 0 || target > INT_MAX)
        return KErrStorageSeek;
    iPosition = TInt(target);
    return KErrNone;
}

TInt CImplFileStream::Truncate()
{
    if (!IsOpen() || ::ftruncate(iFile, off_t(iPosition)) != 0)
        return KErrStorageWrite;
    return KErrNone;
}
