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
    // Emptying must wait for the lock, or a second opener in mode 2 would
    // wipe a file that another holds.
    const int file = ::open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, 0644);
    if (file < 0)
        return KErrStorageOpen;
    struct stat status {};
    if (::flock(file, LOCK_EX | LOCK_NB) != 0 || ((flags & O_TRUNC) && ::ftruncate(file, 0) != 0) ||
        ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > INT_MAX) {
        ::close(file);
        return KErrStorageOpen;
    }
    iFile = file;
    iSize = TInt(status.st_size);
    iPosition = 0;
    return KErrNone;
}

TInt CImplFileStream::Close()
{
    if (iFile >= 0) {
        ::close(iFile);
        iFile = -1;
    }
    return KErrNone;
}

TInt CImplFileStream::WriteL(const TUint8* aData, TInt aLength)
{
    if (!IsOpen() || aLength < 0 || (aData == nullptr && aLength > 0) ||
        TInt64(iPosition) + aLength > INT_MAX)
        return KErrStorageWrite;
    TInt done = 0;
    while (done < aLength) {
        const ssize_t written = ::pwrite(iFile, aData + done, std::size_t(aLength - done),
                                         off_t(iPosition) + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return KErrStorageWrite;
        done += TInt(written);
    }
    iPosition += done;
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
