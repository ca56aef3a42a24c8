// Files of the module's stored security data: one directory (the setting
// PTT_SECURITY_DIR, else ~/.local/share/ptt-security), written atomically,
// readable by the user alone.
#pragma once

#include <string>

#include "secret.h"
#include "wire.h"

namespace StoreFile {

std::string DirectoryL();
std::string PathL(const char* aName);
// False when the file does not exist; leaves KErrSecurityStoreCorrupt when it
// cannot be read.
bool ReadL(const std::string& aPath, TBytes& aOut);
// Replaces the file by a new one (mode 0600) in one step.
void WriteL(const std::string& aPath, const TBytes& aBytes);
void WriteL(const std::string& aPath, const TUint8* aData, std::size_t aLength);
void RemoveL(const std::string& aPath);
// The 32-byte key the directory's sealed files are kept under, made on first
// use; kept apart from the files it protects.
TSecret LocalKeyL();

} // namespace StoreFile
