// Where downloads may write: inside the download directory (the setting
// PTT_DOWNLOAD_DIR, else ~/Downloads) only. A path is refused when any of
// its parts is "..", when its name is empty, "." or "..", or when its
// directory does not lie inside the download directory once links are
// resolved; names that come from messages cannot reach elsewhere.
#pragma once

#include <string>

#include "kvcommon/types.h"

namespace DownloadPath {

// 0 with the path to use, or KErrSecurityBadPath.
TInt CheckL(const char* aPath, std::string& aChecked);

} // namespace DownloadPath
