// The users' offline-message certificates named by the configuration, put
// into the store at start.
#pragma once

#include <string>

namespace pttserver {

struct TConfig;
class TOffMsgStore;

// Throws std::runtime_error for a file that holds no certificate, or one
// whose common name is not the user's address.
void LoadUserCertificates(const TConfig& aConfig, TOffMsgStore& aStore);
// A certificate the server certified for aAddress (DER) becomes the one
// that senders encrypt to.
void PublishCertificate(TOffMsgStore& aStore, const std::string& aAddress,
                        const std::string& aDer);

} // namespace pttserver
