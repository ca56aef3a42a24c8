// The crypto-framework settings that the manager's boot loads.
#pragma once

#include "kvcommon/des.h"

// The document with its terminating zero byte counted in the length.
TPtrC8 BuiltInSettingsDocument() noexcept;
