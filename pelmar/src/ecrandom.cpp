/*
 * Builds a private libcrypto context whose random generator is a small built-in provider, while
 * its other algorithms come from the default provider. A random request in that context reaches
 * RandGenerate, which looks at a thread-local pointer to the innermost THostRandomScope. With a
 * scope the bytes come from the host's random object through FillFromScope; without one they come
 * from libcrypto's default context. Exceptions from the host are stored in the scope, because they
 * must not pass through libcrypto's C code, and RethrowFailure raises them afterwards.
 */
#include "ecrandom.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <climits>

#include "cryptoapi/random.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

namespace EcLib {

// Declared outside the unnamed namespace because the friend declaration in THostRandomScope names
// the function of EcLib itself.
int FillFromScope(unsigned char* aOut, size_t aLength) noexcept;

namespace {

constexpr TInt32 KRandomId = 12;
constexpr char KProviderName[] = "pelmar-hostrandom";
constexpr char KRandName[] = "PELMAR-HOSTRAND";
// Requests above this limit are split by libcrypto: 100000 bytes arrive as 65536 and then 34464.
constexpr size_t KMaxRequest = 1 << 16;

// Innermost scope of this thread. Being per thread, it keeps one thread's host from serving
// another thread's requests.
thread_local THostRandomScope* tScope = nullptr;

// The provider's random algorithm: no state of its own.
void* RandNew(void* /*aProvCtx*/, void* /*aParent*/, const OSSL_DISPATCH* /*aParentCalls*/)
{
    // libcrypto takes a null context as a failure, so the address of a static serves as the handle
    // for each instance; this is why RandFree has nothing to free.
    static int instance;
    return &instance;
}

void RandFree(void* /*aCtx*/) {}

int RandInstantiate(void* /*aCtx*/, unsigned int /*aStrength*/, int /*aPredictionResistance*/,
                    const unsigned char* /*aPersonal*/, size_t /*aPersonalLength*/,
                    const OSSL_PARAM /*aParams*/[])
{
    return 1;
}

int RandUninstantiate(void* /*aCtx*/)
{
    return 1;
}

int RandGenerate(void* /*aCtx*/, unsigned char* aOut, size_t aLength, unsigned int /*aStrength*/,
                 int /*aPredictionResistance*/, const unsigned char* /*aAddIn*/,
                 size_t /*aAddInLength*/)
{
    // The null context is libcrypto's default one, which does not use this provider, so the call
    // cannot come back here.
    if (tScope == nullptr)
        return RAND_priv_bytes_ex(nullptr, aOut, aLength, 0);
    return FillFromScope(aOut, aLength);
}

// Success without a lock is enough, since the instances share no changeable state.
int RandEnableLocking(void* /*aCtx*/)
{
    return 1;
}

const OSSL_PARAM* RandGettable(void* /*aCtx*/, void* /*aProvCtx*/)
{
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

// Answers just the parameters the caller put in the array; a name that is not there is skipped and
// is no error.
int RandGetParams(void* /*aCtx*/, OSSL_PARAM aParams[])
{
    OSSL_PARAM* p = OSSL_PARAM_locate(aParams, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, EVP_RAND_STATE_READY))
        return 0;
    p = OSSL_PARAM_locate(aParams, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, 256))
        return 0;
    p = OSSL_PARAM_locate(aParams, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, KMaxRequest))
        return 0;
    return 1;
}

// The cast drops the signature, so the compiler cannot check that a function fits its id.
// libcrypto casts it back according to the id, and a mismatch would be undefined behaviour.
template <typename F>
OSSL_DISPATCH Entry(int aId, F aFunction)
{
    return {aId, reinterpret_cast<void (*)()>(aFunction)};
}

const OSSL_DISPATCH* RandCalls()
{
    static const OSSL_DISPATCH calls[] = {
        Entry(OSSL_FUNC_RAND_NEWCTX, &RandNew),
        Entry(OSSL_FUNC_RAND_FREECTX, &RandFree),
        Entry(OSSL_FUNC_RAND_INSTANTIATE, &RandInstantiate),
        Entry(OSSL_FUNC_RAND_UNINSTANTIATE, &RandUninstantiate),
        Entry(OSSL_FUNC_RAND_GENERATE, &RandGenerate),
        Entry(OSSL_FUNC_RAND_ENABLE_LOCKING, &RandEnableLocking),
        Entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, &RandGettable),
        Entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, &RandGetParams),
        {0, nullptr},
    };
    return calls;
}

const OSSL_ALGORITHM* QueryOperation(void* /*aProvCtx*/, int aOperation, int* aNoCache)
{
    static const OSSL_ALGORITHM rands[] = {
        {KRandName, "provider=pelmar-hostrandom", RandCalls(), "host random object"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    *aNoCache = 0;
    // Null for other operations makes libcrypto look for them in the default provider.
    return aOperation == OSSL_OP_RAND ? rands : nullptr;
}

int ProviderInit(const OSSL_CORE_HANDLE* /*aHandle*/, const OSSL_DISPATCH* /*aIn*/,
                 const OSSL_DISPATCH** aOut, void** aProvCtx)
{
    static const OSSL_DISPATCH calls[] = {
        Entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, &QueryOperation),
        {0, nullptr},
    };
    *aOut = calls;
    *aProvCtx = nullptr;
    return 1;
}

// The context with the default provider for the algorithms and ours for the
// random source.
class TContext
{
public:
    TContext()
    {
        iContext = OSSL_LIB_CTX_new();
        if (iContext == nullptr)
            return;
        // The provider must be registered before it can be loaded by name. The default provider is
        // loaded explicitly because loading another one turns off its automatic loading. The
        // generator type is set last, yet before any random request, as libcrypto refuses the
        // change once the generator exists.
        if (OSSL_PROVIDER_add_builtin(iContext, KProviderName, &ProviderInit) != 1 ||
            (iOurs = OSSL_PROVIDER_load(iContext, KProviderName)) == nullptr ||
            (iDefault = OSSL_PROVIDER_load(iContext, "default")) == nullptr ||
            RAND_set_DRBG_type(iContext, KRandName, "provider=pelmar-hostrandom", nullptr,
                               nullptr) != 1)
        {
            Free();
        }
    }
    ~TContext() { Free(); }
    OSSL_LIB_CTX* Get() const noexcept { return iContext; }

private:
    // Clears the fields because it can run twice: after a failed setup the constructor still
    // returns normally, so the destructor calls it again.
    void Free() noexcept
    {
        if (iDefault != nullptr)
            OSSL_PROVIDER_unload(iDefault);
        if (iOurs != nullptr)
            OSSL_PROVIDER_unload(iOurs);
        OSSL_LIB_CTX_free(iContext);
        iContext = nullptr;
        iDefault = iOurs = nullptr;
    }

    OSSL_LIB_CTX* iContext = nullptr;
    OSSL_PROVIDER* iOurs = nullptr;
    OSSL_PROVIDER* iDefault = nullptr;
};

} // namespace

OSSL_LIB_CTX* ContextL()
{
    // Built once, with thread-safe initialisation. A failed setup is not retried: each later call
    // leaves too.
    static TContext context;
    if (context.Get() == nullptr)
        User::LeaveNoMemory();
    return context.Get();
}

// Needs a current scope; RandGenerate checks for one first. Returns 1 or 0 as libcrypto expects,
// and lets no exception out.
int FillFromScope(unsigned char* aOut, size_t aLength) noexcept
{
    THostRandomScope& scope = *tScope;
    // The host's interface takes a TInt length, so anything above INT_MAX is refused before the
    // cast below could change it.
    if (scope.iHost == nullptr || aLength > size_t(INT_MAX))
        return 0;
    try
    {
        if (scope.iRandom == nullptr)
        {
            CBaseCryptoObject* object = scope.iHost->CreateObjectL(KRandomId, ECryptoTypeRandom);
            scope.iRandom = dynamic_cast<CBaseRandom*>(object);
            if (scope.iRandom == nullptr)
            {
                if (object != nullptr)
                    object->Release();
                return 0;
            }
        }
        return scope.iRandom->PrepareL() == KErrNone &&
               scope.iRandom->GenerateL(aOut, TInt(aLength), CBaseRandom::ERandomPublic) ==
                   KErrNone;
    }
    catch (...)
    {
        // Keeps the first exception, the original cause, if libcrypto asks again after a failure.
        if (!scope.iFailure)
            scope.iFailure = std::current_exception();
        return 0;
    }
}

// Remembers the outer scope before taking its place, so scopes can nest. They must end in reverse
// order on the thread that made them.
THostRandomScope::THostRandomScope(MCryptoHost* aHost) noexcept : iHost(aHost), iOuter(tScope)
{
    tScope = this;
}

void THostRandomScope::RethrowFailure() const
{
    if (iFailure)
        std::rethrow_exception(iFailure);
}

THostRandomScope::~THostRandomScope()
{
    // The outer scope is back in force before the random object is released.
    tScope = iOuter;
    if (iRandom != nullptr)
        iRandom->Release();
}

} // namespace EcLib
