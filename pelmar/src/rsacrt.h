// The private RSA operation by the Chinese remainder theorem, in a time that
// depends on the sizes of the key's parts only, not on their values.
#pragma once

#include "bignumber.h"

// aResult = aInput^d mod pq from m1 = aInput^aDp mod aP and m2 = aInput^aDq
// mod aQ, joined as m2 + q * (aQinv * (m1 - m2) mod p). aP and aQ are odd.
void RsaCrtL(const CBigNumber& aInput, const CBigNumber& aP, const CBigNumber& aQ,
             const CBigNumber& aDp, const CBigNumber& aDq, const CBigNumber& aQinv,
             CBigNumber& aResult);
