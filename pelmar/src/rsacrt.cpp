#include "rsacrt.h"

#include <algorithm>

#include "limbs.h"
#include "montgomery.h"

void RsaCrtL(const CBigNumber& aInput, const CBigNumber& aP, const CBigNumber& aQ,
             const CBigNumber& aDp, const CBigNumber& aDq, const CBigNumber& aQinv,
             CBigNumber& aResult)
{
    THeldPtr<CMontgomery> modP(CMontgomery::NewL(aP));
    THeldPtr<CMontgomery> modQ(CMontgomery::NewL(aQ));
    const TInt np = modP->Limbs();
    const TInt nq = modQ->Limbs();
    const TInt qinvCount = std::max((aQinv.WordCount() + 1) / 2, 1);
    TLimbs work(7 * np + 2 * nq + qinvCount + 2);
    TUint64* m1 = work.Get();
    TUint64* m2 = m1 + np;
    TUint64* m2p = m2 + nq;
    TUint64* qinv = m2p + np;
    TUint64* qinvR = qinv + qinvCount;
    TUint64* h = qinvR + np;
    TUint64* scratch = h + np;
    TUint64* product = scratch + 2 * np + 2;

    modP->ExpSecretL(aInput, aDp, m1);
    modQ->ExpSecretL(aInput, aDq, m2);
    // m2 mod p by products, as m2 may exceed p; then m1 - m2 mod p by mask.
    modP->ToFormL(m2, nq, m2p, scratch);
    modP->LeaveForm(m2p, h, scratch);
    SubtractModulo(m1, m2p, modP->ModulusLimbs(), np);
    // qInv in Montgomery form, so that one product gives h plain.
    ToLimbs(aQinv, qinv, qinvCount);
    modP->ToFormL(qinv, qinvCount, qinvR, scratch);
    modP->Multiply(h, m1, qinvR, scratch);
    // m2 + h * q is below pq and fills np + nq limbs at most.
    MultiplyFixed(product, h, np, modQ->ModulusLimbs(), nq);
    TUint64 carry = 0;
    for (TInt j = 0; j < np + nq; ++j) {
        const TUint128 s = TUint128(product[j]) + (j < nq ? m2[j] : 0) + carry;
        product[j] = TUint64(s);
        carry = TUint64(s >> 64);
    }
    FromLimbsL(product, np + nq, aResult);
}
