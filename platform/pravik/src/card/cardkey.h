// An OpenSSL key whose private half stays on the card: the public half is
// the certificate's, and its private operations go to the card, so OpenSSL's
// CMS opens envelopes with it as with any other key.
#pragma once

#include <memory>

#include "cardlink.h"

namespace CardKey {

// The key of aCert (RSA) as key aKey of aCard; leaves with
// KErrCryptoLibrary when OpenSSL refuses it.
TPkey NewL(std::shared_ptr<CCardLink> aCard, int aKey, X509* aCert);

} // namespace CardKey
