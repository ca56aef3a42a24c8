// A host with the module loaded, and typed owners of its objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gardex/gardex.h"
#include "kvcommon/kvstring.h"

struct TReleaseHost
{
    void operator()(CCryptoHost* aHost) const noexcept { aHost->Release(); }
};
struct TReleaseKV
{
    void operator()(CKVBase* aObject) const noexcept { aObject->Release(); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TReleaseKV>;

// Base of the module's tests. iHost belongs to the fixture and goes after the test body's locals,
// so objects held in TOwned locals are released while the host still exists.
class LindorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        iHost.reset(CCryptoHost::NewL());
        const char* directory = LINDOR_MODULE_DIR;
        // The length leaves out the terminating zero, unlike the name lookup in the hash tests. A
        // failed ASSERT in SetUp keeps the test body from running.
        ASSERT_EQ(iHost->SetNamedValueL(KHostModuleDirectory,
                                        reinterpret_cast<const TUint8*>(directory),
                                        TInt(std::strlen(directory))),
                  0);
        ASSERT_EQ(iHost->LoadModuleL("Lindor.dll"), 0);
    }

    template <typename T>
    TOwned<T> Create(TInt32 aId, TInt32 aType)
    {
        // The cast gives null both when no object was made and when it is not a T; the EXPECT
        // reports either.
        auto* object = dynamic_cast<T*>(iHost->CreateObjectL(aId, aType));
        EXPECT_NE(object, nullptr) << "object " << aId << "/" << aType;
        return TOwned<T>(object);
    }

    std::unique_ptr<CCryptoHost, TReleaseHost> iHost;
};

inline std::string Hex(const TUint8* aBytes, TInt aLength)
{
    static const char KDigits[] = "0123456789abcdef";
    std::string text;
    for (TInt i = 0; i < aLength; ++i) {
        // High half first: 0xBA gives "ba".
        text += KDigits[aBytes[i] >> 4];
        text += KDigits[aBytes[i] & 15];
    }
    return text;
}

inline std::string Hex(const CKVString* aString)
{
    // "(null)" can never equal a hex digest, so a missing result fails the comparison instead of
    // crashing.
    return aString != nullptr ? Hex(aString->Ptr(), aString->Length()) : "(null)";
}

inline const TUint8* Bytes(const char* aText)
{
    return reinterpret_cast<const TUint8*>(aText);
}
