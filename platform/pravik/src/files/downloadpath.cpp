/*
 * Checks a path first as text, part by part, and then against the file system, by resolving both
 * its parent and the download directory and comparing the two. The parent must exist, but the file
 * itself need not. On success callers get the resolved parent plus the last name, and must use
 * that string in place of their own.
 */
#include "downloadpath.h"

#include <cstdlib>
#include <memory>

#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KDirectorySetting[] = "PTT_DOWNLOAD_DIR";
constexpr std::size_t KMaxPath = 4096;

struct TFree
{
    void operator()(char* aText) const noexcept { std::free(aText); }
};

std::string Resolved(const std::string& aPath)
{
    // realpath allocates the buffer with malloc when given null, hence the free-based deleter.
    // Failure becomes an empty string.
    std::unique_ptr<char, TFree> resolved(::realpath(aPath.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string DirectoryL()
{
    // An empty setting counts as unset. With no home directory either this leaves, so CheckL can
    // leave as well as return an error.
    if (const char* setting = std::getenv(KDirectorySetting); setting != nullptr && *setting)
        return setting;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0)
        User::Leave(KErrSecurityBadPath);
    return std::string(home) + "/Downloads";
}

bool IsDotName(const std::string& aPart)
{
    return aPart.empty() || aPart == "." || aPart == "..";
}

} // namespace

namespace DownloadPath {

TInt CheckL(const char* aPath, std::string& aChecked)
{
    if (aPath == nullptr)
        return KErrSecurityBadPath;
    const std::string path(aPath);
    if (path.empty() || path.size() > KMaxPath)
        return KErrSecurityBadPath;
    std::size_t start = 0;
    for (;;) {
        // Backslashes split too, so "a\..\b" is refused although Linux sees one name there. The
        // last part must be a real name: "a/" ends in an empty one and fails.
        const std::size_t end = path.find_first_of("/\\", start);
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return KErrSecurityBadPath;
        if (end == std::string::npos) {
            if (IsDotName(part))
                return KErrSecurityBadPath;
            break;
        }
        start = end + 1;
    }
    const std::size_t slash = path.rfind('/');
    // "x" has the parent ".", "/x" has "/", and "/d/x" has "/d".
    const std::string parent =
        slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
    const std::string directory = Resolved(DirectoryL());
    const std::string resolved = Resolved(parent);
    // The added slash keeps a sibling out: with "/home/u/Downloads" as directory,
    // "/home/u/Downloads2" does not match.
    if (directory.empty() || resolved.empty() ||
        (resolved != directory && resolved.compare(0, directory.size() + 1, directory + "/") != 0))
        return KErrSecurityBadPath;
    aChecked = resolved + path.substr(slash == std::string::npos ? 0 : slash);
    // A bare name has no slash to carry over, so one is put in.
    if (slash == std::string::npos)
        aChecked = resolved + "/" + path;
    return KErrNone;
}

} // namespace DownloadPath
