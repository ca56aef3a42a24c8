// Error codes of the crypto-framework host.
#pragma once

#include "kvcommon/types.h"

// The settings document is not well-formed XML, has another root than
// Settings, declares a DTD, or names a library without its path.
constexpr TInt KErrHostSettingsMalformed = -5901;
// No module file of that name in the module directory.
constexpr TInt KErrHostModuleNotFound = -5902;
// The file cannot be loaded or does not export GetCryptoObjectL.
constexpr TInt KErrHostNotAModule = -5903;
// A module file name that is empty or would reach outside the module
// directory.
constexpr TInt KErrHostBadModuleName = -5904;
// A null object, a null name or a length below 1.
constexpr TInt KErrHostBadArgument = -5905;
// Another object of the same name and type is registered.
constexpr TInt KErrHostAlreadyRegistered = -5906;
// Unregister of an object that is not registered.
constexpr TInt KErrHostNotRegistered = -5907;
// A named value the host has no use for; it keeps no copy of it.
constexpr TInt KErrHostUnknownValue = -5908;
