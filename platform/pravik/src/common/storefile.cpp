/*
 * Finds the directory of the stored data, creating it where needed, and reads, replaces and
 * removes files there. PathL goes through DirectoryL, so asking for a path already makes the
 * directory. WriteL prepares a complete temporary file and renames it over the target; LocalKeyL
 * builds on it but publishes with link, so that an existing key is not replaced. System call
 * failures leave KErrSecurityStoreCorrupt, except for a missing file, which each function handles
 * in its own way.
 */
#include "storefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"
#include "ossl.h"

namespace {

constexpr char KDirectorySetting[] = "PTT_SECURITY_DIR";
constexpr char KLocalKeyFile[] = "local.key";
constexpr std::size_t KLocalKeyLength = 32;

// Makes the last component only, so a parent must exist already; a directory that is already there
// counts as success.
void MakeDirectoryL(const std::string& aPath)
{
    if (::mkdir(aPath.c_str(), 0700) != 0 && errno != EEXIST)
        User::Leave(KErrSecurityStoreCorrupt);
}

} // namespace

namespace StoreFile {

std::string DirectoryL()
{
    if (const char* setting = std::getenv(KDirectorySetting); setting != nullptr && *setting) {
        MakeDirectoryL(setting);
        return setting;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0)
        User::Leave(KErrSecurityStoreCorrupt);
    // One level at a time, since mkdir makes no parents: a new home may lack even .local.
    std::string path = std::string(home) + "/.local";
    MakeDirectoryL(path);
    path += "/share";
    MakeDirectoryL(path);
    path += "/ptt-security";
    MakeDirectoryL(path);
    return path;
}

std::string PathL(const char* aName)
{
    return DirectoryL() + "/" + aName;
}

bool ReadL(const std::string& aPath, TBytes& aOut)
{
    const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        User::Leave(KErrSecurityStoreCorrupt);
    }
    TBytes bytes;
    TUint8 buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // The size is tested before the end of file is, so a file of 1048577 bytes is refused even
        // when its last chunk has already been added.
        if (got < 0 || bytes.size() > (1u << 20)) {
            ::close(fd);
            User::Leave(KErrSecurityStoreCorrupt);
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    aOut.swap(bytes);
    return true;
}

void WriteL(const std::string& aPath, const TBytes& aBytes)
{
    WriteL(aPath, aBytes.data(), aBytes.size());
}

void WriteL(const std::string& aPath, const TUint8* aData, std::size_t aLength)
{
    // Beside the target, because rename is atomic only within one file system; the process id
    // keeps two processes from writing the same temporary file.
    const std::string temporary = aPath + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        User::Leave(KErrSecurityStoreCorrupt);
    std::size_t done = 0;
    while (done < aLength) {
        const ssize_t put = ::write(fd, aData + done, aLength - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += std::size_t(put);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool ok = done == aLength && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), aPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        User::Leave(KErrSecurityStoreCorrupt);
    }
}

void RemoveL(const std::string& aPath)
{
    if (::unlink(aPath.c_str()) != 0 && errno != ENOENT)
        User::Leave(KErrSecurityStoreCorrupt);
}

TSecret LocalKeyL()
{
    const std::string path = PathL(KLocalKeyFile);
    TSecret key(KLocalKeyLength);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = ::read(fd, key.data(), KLocalKeyLength);
        TUint8 extra = 0;
        // Reading one byte more detects a file that is too long: 33 bytes give more == 1 and are
        // refused, as 31 are by got.
        const ssize_t more = ::read(fd, &extra, 1);
        ::close(fd);
        if (got != ssize_t(KLocalKeyLength) || more != 0)
            User::Leave(KErrSecurityStoreCorrupt);
        return key;
    }
    if (errno != ENOENT)
        User::Leave(KErrSecurityStoreCorrupt);
    // Written whole under another name, then linked: a reader never sees a
    // part-written key, and of two first users one key wins.
    Ossl::RandomL(key.data(), key.size());
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".key";
    WriteL(temporary, key.data(), key.size());
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    // Saved at once, since the unlink below may change errno.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked)
        return key;
    if (linkError != EEXIST)
        User::Leave(KErrSecurityStoreCorrupt);
    // Another process linked its key first, so this one is dropped and the winner's is read.
    return LocalKeyL();
}

} // namespace StoreFile
