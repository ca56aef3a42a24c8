// The users' offline-message certificates: those the configuration names,
// put into the store at start, and those the authority issues for the keys
// of the users' tokens.
#pragma once

#include <string>

namespace pttserver {

struct TConfig;
class TOffMsgStore;

// Throws std::runtime_error for a file that holds no certificate, or one
// whose common name is not the user's address.
void LoadUserCertificates(const TConfig& aConfig, TOffMsgStore& aStore);
// Keeps aDer, just issued for the key of aAddress's token, as the
// certificate that messages to the user are encrypted to.
void KeepTokenCertificate(TOffMsgStore& aStore, const std::string& aAddress,
                          const std::string& aDer);

} // namespace pttserver
