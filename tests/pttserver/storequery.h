// Reads the loopback server's store from a test, as the server left it.
#pragma once

#include <filesystem>
#include <string>

namespace servertest {

// The first column of the first row that aSql, with aArgument as its one
// parameter, finds in the store of the data directory aData; empty when
// there is none.
std::string QueryStore(const std::filesystem::path& aData, const char* aSql,
                       const std::string& aArgument);

} // namespace servertest
