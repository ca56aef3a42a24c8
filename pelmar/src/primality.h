// Probabilistic primality of numbers that come from outside, such as the
// domain parameters a peer or caller hands in.
#pragma once

#include "bignumber.h"
#include "cryptoapi/random.h"

// Miller-Rabin with aRounds bases drawn from aRandom, after trial division by
// the small primes. aPrime tells the verdict when the result is 0; any other
// result is the random source's error and gives no verdict. A composite
// passes with a chance of at most 4^-aRounds, whoever chose it.
TInt IsProbablePrimeL(const CBigNumber& aCandidate, CBaseRandom& aRandom, TInt aRounds,
                      bool& aPrime);
