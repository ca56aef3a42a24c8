// Module files: the names a settings document gives, and the loaded objects.
#pragma once

#include <memory>
#include <string>

#include "kvcommon/types.h"

// The shared-object name for a library name of the settings document:
// "Pelmar.dll" -> "libpelmar.so" ("lib" is not doubled). Empty when the name
// is empty or could reach outside the module directory (a separator, a
// leading dot, any character outside letters, digits, '.', '-' and '_').
std::string ModuleFileName(const char* aName);

struct TCloseLibrary
{
    void operator()(void* aHandle) const noexcept;
};

// An open shared object; closing it unloads it when nothing else holds it.
using TLibraryHandle = std::unique_ptr<void, TCloseLibrary>;

// Opens aPath with every symbol resolved now; aGlobal makes its symbols
// available to libraries loaded later (dependency libraries). Sets aHandle
// and returns 0, or KErrHostModuleNotFound when there is no such file and
// KErrHostNotAModule when it cannot be loaded.
TInt OpenLibrary(const std::string& aPath, bool aGlobal, TLibraryHandle& aHandle);
