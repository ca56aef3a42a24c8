// The module's export and object table, called directly and through the
// built plug-in.
#include "cirlen/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cirlen/aes.h"
#include "cirlen/blockmode.h"
#include "cirlen/cipherstream.h"

namespace {

// What one table row must report. A row with iHasOid false has to give a null identifier and
// length 0, the others 8 bytes.
struct TExpectedRow
{
    const char* iName;
    TInt32 iType;
    TInt32 iId;
    TBool iHasOid;
};

// Compared by index, so the order counts. An object added to the module needs a row here at the
// same place and a new count in CheckAllRows.
const TExpectedRow KRows[] = {
    {"SymCipherAES", ECryptoTypeSymCipher, 7, true},
    {"SymCipherGOST", ECryptoTypeSymCipher, 8, false},
    {"SymCipherSerpent", ECryptoTypeSymCipher, 9, false},
    {"BlockCipherModeObject", ECryptoTypeAny, 10, false},
    {"CipherStream", ECryptoTypeCipherStream, 11, false},
};

// Takes the export as a pointer so that the same checks run on the directly linked function and on
// the one found in the built plug-in. A null name with length 0 asks for the whole table.
void CheckAllRows(TGetCryptoObjectFunction aExport)
{
    THeldPtr<CCryptoArray> rows(aExport(nullptr, 0));
    ASSERT_EQ(rows->Count(), 5);
    for (TInt i = 0; i < 5; ++i) {
        const CCryptoObjectInfo* row = rows->At(i);
        ASSERT_NE(row, nullptr);
        TInt nameLength = 0;
        EXPECT_STREQ(row->Name(&nameLength), KRows[i].iName);
        EXPECT_EQ(nameLength, TInt(std::strlen(KRows[i].iName)) + 1);
        EXPECT_EQ(row->Type(), KRows[i].iType);
        EXPECT_EQ(row->Id(), KRows[i].iId);
        // Starts at -1 so that a row without an identifier passes only if Oid itself writes 0.
        TInt oidLength = -1;
        const TUint8* oid = row->Oid(&oidLength);
        EXPECT_EQ(oid != nullptr, KRows[i].iHasOid);
        EXPECT_EQ(oidLength, KRows[i].iHasOid ? 8 : 0);

        // Each factory makes an object named and typed as its row.
        CBaseCryptoObject* object = row->Factory()(nullptr);
        ASSERT_NE(object, nullptr);
        TInt objectNameLength = 0;
        EXPECT_STREQ(object->Name(&objectNameLength), KRows[i].iName);
        EXPECT_EQ(objectNameLength, nameLength);
        EXPECT_EQ(object->Type(), KRows[i].iType);
        TInt objectOidLength = 0;
        const TUint8* objectOid = object->Oid(&objectOidLength);
        EXPECT_EQ(objectOidLength, oidLength);
        // Rows without an identifier have no bytes for memcmp to compare.
        if (oid != nullptr && objectOid != nullptr) {
            EXPECT_EQ(std::memcmp(objectOid, oid, 8), 0);
        }
        object->Release();
    }
}

TEST(CirlenModule, AllRowsInTableOrder)
{
    CheckAllRows(&GetCryptoObjectL);
}

TEST(CirlenModule, LookUpByName)
{
    THeldPtr<CCryptoArray> aes(GetCryptoObjectL("SymCipherAES", 13));
    ASSERT_EQ(aes->Count(), 1);
    TInt oidLength = 0;
    const TUint8* oid = aes->At(0)->Oid(&oidLength);
    ASSERT_EQ(oidLength, 8);
    EXPECT_EQ(std::memcmp(oid, KAesOid, 8), 0);
    EXPECT_EQ(aes->At(0)->Id(), 7);

    // The length counts the terminating zero: one less matches nothing.
    THeldPtr<CCryptoArray> shorter(GetCryptoObjectL("SymCipherAES", 12));
    EXPECT_EQ(shorter->Count(), 0);
    // The length is right for this name, so only the unknown text can make the look-up fail.
    THeldPtr<CCryptoArray> unknown(GetCryptoObjectL("SymCipherDES", 13));
    EXPECT_EQ(unknown->Count(), 0);

    THeldPtr<CCryptoArray> mode(GetCryptoObjectL("BlockCipherModeObject", 22));
    ASSERT_EQ(mode->Count(), 1);
    EXPECT_EQ(mode->At(0)->Type(), ECryptoTypeAny);
    EXPECT_EQ(mode->At(0)->Id(), 10);
    EXPECT_EQ(mode->At(0)->Oid(nullptr), nullptr);
}

// The host keeps the object's host pointer for the self test's fresh object.
class TFakeHost final : public MCryptoHost
{
public:
    // Does nothing because the test keeps the host on its stack.
    void Release() override {}
    CBaseCryptoObject* CreateObjectByNameL(const char*, TInt, TInt32) override { return nullptr; }
    CBaseCryptoObject* CreateObjectL(TInt32, TInt32) override { return nullptr; }
    TInt LoadSettingsL(const TUint8*, TInt, TInt) override { return KErrNone; }
    TInt RegisterObject(CBaseCryptoObject*) override
    {
        ++iRegistered;
        return KErrNone;
    }
    TInt UnregisterObject(CBaseCryptoObject*) override
    {
        --iRegistered;
        return KErrNone;
    }
    TInt SetNamedValueL(const char*, const TUint8*, TInt) override { return KErrNone; }

    // Goes up on registration and down on removal, so 0 means that the two balance.
    int iRegistered = 0;
};

TEST(CirlenModule, ObjectsKeepTheirHost)
{
    // Declared before the rows and the AES object, so it is destroyed after them and their
    // destructors can still call it.
    TFakeHost host;
    THeldPtr<CCryptoArray> rows(GetCryptoObjectL(nullptr, 0));
    for (TInt i = 0; i < rows->Count(); ++i) {
        CBaseCryptoObject* object = rows->At(i)->Factory()(&host);
        EXPECT_EQ(object->Host(), &host);
        EXPECT_EQ(object->Register(), KErrNone);
        EXPECT_TRUE(object->IsRegistered());
        object->Release();
        EXPECT_EQ(host.iRegistered, 0) << "destruction unregisters";
    }
    THeldPtr<CAES> aes(CAES::NewL(&host));
    EXPECT_TRUE(aes->SelfTestL());
    EXPECT_EQ(host.iRegistered, 0);
}

TEST(CirlenModule, PluginExportsOnlyTheTableFunction)
{
    // RTLD_NOW resolves the plug-in's symbols at loading, so an unresolved one fails here and not
    // in the middle of a check. RTLD_LOCAL keeps its symbols out of the look-up of other
    // libraries.
    void* handle = dlopen(CIRLEN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto function =
        reinterpret_cast<TGetCryptoObjectFunction>(dlsym(handle, KGetCryptoObjectExport));
    ASSERT_NE(function, nullptr);
    CheckAllRows(function);
    // Only after CheckAllRows has released its rows and objects, since their code lives in the
    // plug-in.
    dlclose(handle);

    // Only the export is in the dynamic symbol table.
    const std::string command =
        std::string("nm -D --defined-only --format=posix ") + CIRLEN_MODULE_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string entry(line);
        const std::string name = entry.substr(0, entry.find(' '));
        // The posix format puts the name first and the type letter after one space. For
        // "GetCryptoObjectL T ..." the name has 16 characters, so the letter is at index 17; a
        // line too short for one gives '?'.
        const char kind = entry.size() > name.size() + 1 ? entry[name.size() + 1] : '?';
        // Global code, data, zero-initialised and read-only data, weak symbols and indirect
        // functions count as exports.
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W' || kind == 'V' ||
            kind == 'R' || kind == 'i')
            symbols += name + "\n";
    }
    pclose(pipe);
    // An empty list fails as well, so an nm that could not run does not pass for a clean result.
    EXPECT_EQ(symbols, "GetCryptoObjectL\n");
}

} // namespace
