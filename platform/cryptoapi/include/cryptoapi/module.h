// What a crypto module's source needs to offer its table to the host.
#pragma once

#include "kvcommon/cryptoobject.h"

// Put in front of a module's GetCryptoObjectL definition: modules are built
// with hidden symbols (ptt_crypto_module in cmake/CryptoModule.cmake) and
// this is their one export.
#define PTT_CRYPTO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
