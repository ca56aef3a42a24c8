// A host with the security module (and the hash and certificate module it
// asks for) loaded, over a security directory of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "gardex/gardex.h"
#include "kvcommon/kvstring.h"

// Lets unique_ptr give a host back through Release instead of delete. unique_ptr does not call its
// deleter for a null pointer, so no check is needed.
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

// Built from pointer and length, so zero bytes inside the string are kept; null gives an empty
// text.
inline std::string Text(const CKVString* aString)
{
    return aString == nullptr ? std::string()
                              : std::string(reinterpret_cast<const char*>(aString->Ptr()),
                                            std::size_t(aString->Length()));
}

// The pointer is into aText and lasts no longer than it does. A literal passed here makes a
// temporary string that lives until the end of the full call expression, which is enough for an
// argument.
inline const TUint8* Bytes(const std::string& aText)
{
    return reinterpret_cast<const TUint8*>(aText.data());
}

class PravikTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pravik-test-XXXXXX";
        // mkdtemp writes the final name over the X characters, so pattern has to be a writable
        // array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        iDirectory = pattern;
        ::setenv("PTT_SECURITY_DIR", iDirectory.c_str(), 1);
        StartHost();
    }

    void TearDown() override
    {
        // The host goes before the directory its modules work over is deleted.
        iHost.reset();
        std::filesystem::remove_all(iDirectory);
    }

    // A fresh host, as after a restart of the client.
    void StartHost()
    {
        // Dropped first, because reset(NewL()) alone would build the new host while the old one
        // still exists.
        iHost.reset();
        iHost.reset(CCryptoHost::NewL());
        const char* directory = PRAVIK_MODULE_DIR;
        // Has to precede LoadModuleL, which is given bare file names below.
        ASSERT_EQ(iHost->SetNamedValueL(KHostModuleDirectory,
                                        reinterpret_cast<const TUint8*>(directory),
                                        TInt(std::strlen(directory))),
                  0);
        ASSERT_EQ(iHost->LoadModuleL("Lindor.dll"), 0);
        ASSERT_EQ(iHost->LoadModuleL("Pravik.dll"), 0);
    }

    template <typename T>
    TOwned<T> Create(TInt32 aId, TInt32 aType)
    {
        // An object of another type casts to null as well, so a wrong id and a wrong T both fail
        // the test here.
        auto* object = dynamic_cast<T*>(iHost->CreateObjectL(aId, aType));
        EXPECT_NE(object, nullptr) << "object " << aId << "/" << aType;
        return TOwned<T>(object);
    }

    std::string iDirectory;
    std::unique_ptr<CCryptoHost, TReleaseHost> iHost;
};
