// Montgomery products on x86-64 processors with the BMI2 and ADX
// instructions: two independent carry chains per row of products.
#pragma once

#include "montgomery.h"

namespace MontgomeryAdx {

// The product (aSquare false) or square for aLimbs limbs, or null where the
// processor lacks the instructions or the size does not suit them. Both
// need 2 * aLimbs limbs of scratch.
CMontgomery::TMulFunction Select(TInt aLimbs, bool aSquare) noexcept;

} // namespace MontgomeryAdx
