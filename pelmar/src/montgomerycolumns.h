// Montgomery products by product scanning in portable code: every
// processor's, and the fallback where the mulx rows do not apply.
#pragma once

#include "montgomery.h"

namespace MontgomeryColumns {

// The product (aSquare false) or square for aLimbs limbs, unrolled in full
// at 8, 16, 32 and 64 limbs. Both need aLimbs limbs of scratch.
CMontgomery::TMulFunction Select(TInt aLimbs, bool aSquare) noexcept;

} // namespace MontgomeryColumns
