/*
 * Maps a library name from the settings document to a lower-case shared-object file name, and
 * opens the object at a path the caller gives. Refusal is reported by an empty string or an error
 * code.
 */
#include "modulefile.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "gardex/errors.h"

namespace {

bool IsNameCharacter(char aChar)
{
    return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') ||
           (aChar >= '0' && aChar <= '9') || aChar == '.' || aChar == '-' || aChar == '_';
}

char LowerAscii(char aChar)
{
    return aChar >= 'A' && aChar <= 'Z' ? char(aChar - 'A' + 'a') : aChar;
}

} // namespace

std::string ModuleFileName(const char* aName)
{
    if (aName == nullptr || aName[0] == '\0' || aName[0] == '.')
        return {};
    std::string base;
    for (const char* p = aName; *p != '\0'; ++p) {
        if (!IsNameCharacter(*p))
            return {};
        base += LowerAscii(*p);
    }
    constexpr std::string_view KWindowsSuffix = ".dll";
    // The name is already lower-case here, so "Foo.DLL" is cut to "foo" and ends as "libfoo.so".
    if (base.size() > KWindowsSuffix.size() && base.ends_with(KWindowsSuffix))
        base.resize(base.size() - KWindowsSuffix.size());
    if (!base.starts_with("lib"))
        base.insert(0, "lib");
    return base + ".so";
}

void TCloseLibrary::operator()(void* aHandle) const noexcept
{
    dlclose(aHandle);
}

TInt OpenLibrary(const std::string& aPath, bool aGlobal, TLibraryHandle& aHandle)
{
    struct stat info;
    // A directory or missing path is sorted out first, so a dlopen failure can be reported as a
    // file that does not load.
    if (stat(aPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return KErrHostModuleNotFound;
    void* handle = dlopen(aPath.c_str(), RTLD_NOW | (aGlobal ? RTLD_GLOBAL : RTLD_LOCAL));
    if (handle == nullptr)
        return KErrHostNotAModule;
    // Reached only on success: a failed call leaves the caller's handle as it was, while reset
    // closes an object it held before.
    aHandle.reset(handle);
    return 0;
}
