// The descriptors of the platform are the base library's: one definition
// for every library of the engine.
#pragma once

#include "kvcommon/des.h"
