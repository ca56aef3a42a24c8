#include "primality.h"

#include <memory>

#include "kvcommon/leave.h"
#include "montgomery.h"

namespace {

// Small primes for trial division; their product covers most composites
// at the cost of one short remainder each.
constexpr TUint16 KSmallPrimes[] = {
    2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,
    67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151,
    157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251,
    257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359,
    367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439, 443, 449, 457, 461, 463,
    467, 479, 487, 491, 499, 503, 509, 521, 523, 541, 547, 557, 563, 569, 571, 577, 587, 593,
    599, 601, 607, 613, 617, 619, 631, 641, 643, 647, 653, 659, 661, 673, 677, 683, 691, 701,
    709, 719, 727, 733, 739, 743, 751, 757, 761, 769, 773, 787, 797, 809, 811, 821, 823, 827,
    829, 839, 853, 857, 859, 863, 877, 881, 883, 887, 907, 911, 919, 929, 937, 941, 947, 953,
    967, 971, 977, 983, 991, 997};

// Extra random bytes beyond the candidate's length, so that reducing them
// into the base range leaves no noticeable bias.
constexpr TInt KBaseSlackBytes = 8;

} // namespace

TInt IsProbablePrimeL(const CBigNumber& aCandidate, CBaseRandom& aRandom, TInt aRounds,
                      bool& aPrime)
{
    aPrime = false;
    if (aCandidate.CompareWord(2) < 0)
        return KErrNone;
    for (const TUint16 prime : KSmallPrimes) {
        if (aCandidate.CompareWord(prime) == 0) {
            aPrime = true;
            return KErrNone;
        }
        if (aCandidate.ModSmallL(prime) == 0)
            return KErrNone;
    }
    // n - 1 = d * 2^s with d odd; n is odd and above the last small prime.
    TBigPtr minusOne = CopyBigL(aCandidate);
    minusOne->SubtractWordL(1);
    TInt s = 0;
    while (!minusOne->TestBit(s))
        ++s;
    TBigPtr d = CopyBigL(*minusOne);
    d->ShiftRightL(s);
    TBigPtr range = CopyBigL(aCandidate);
    range->SubtractWordL(3);
    const TBigPtr two = NewBigL(2);
    THeldPtr<CMontgomery> context(CMontgomery::NewL(aCandidate));

    const TInt length = aCandidate.ByteLength() + KBaseSlackBytes;
    std::unique_ptr<TUint8[]> bytes(new TUint8[std::size_t(length)]);
    TBigPtr x = NewBigL();
    for (TInt round = 0; round < aRounds; ++round) {
        // A base in [2, n - 2].
        const TInt result = aRandom.GenerateL(bytes.get(), length, CBaseRandom::ERandomPublic);
        if (result != KErrNone)
            return result;
        x->SetBytesL(bytes.get(), length);
        x->ModL(*range);
        x->AddWordL(2);
        context->ExpL(*x, *d, *x);
        if (x->CompareWord(1) == 0 || x->Compare(*minusOne) == 0)
            continue;
        bool witness = true;
        for (TInt i = 1; i < s && witness; ++i) {
            context->ExpL(*x, *two, *x);
            if (x->CompareWord(1) == 0)
                return KErrNone;
            witness = x->Compare(*minusOne) != 0;
        }
        if (witness)
            return KErrNone;
    }
    aPrime = true;
    return KErrNone;
}
