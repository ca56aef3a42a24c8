/*
 * Tests named crypto objects, the table rows that describe them, and the lookup by which a module
 * offers them to a host. A recording host stands in for the real one: it notes registrations and
 * returns whatever result a test sets. Lookups turn matching table rows into an owned array of row
 * objects; a row's factory makes an object, and the row accepts it as its instance only if type
 * and name agree. Name lengths count the terminating zero throughout, and several expectations
 * depend on that.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocfail.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/leave.h"

namespace {

// Records what objects ask of it and answers with a chosen result.
class TRecordingHost final : public MCryptoHost
{
public:
    void Release() override {}
    CBaseCryptoObject* CreateObjectByNameL(const char*, TInt, TInt32) override { return nullptr; }
    CBaseCryptoObject* CreateObjectL(TInt32, TInt32) override { return nullptr; }
    TInt LoadSettingsL(const TUint8*, TInt, TInt) override { return KErrNone; }
    TInt RegisterObject(CBaseCryptoObject* aObject) override
    {
        // The call is recorded even when the answer set below is a refusal.
        iRegistered.push_back(aObject);
        return iRegisterResult;
    }
    TInt UnregisterObject(CBaseCryptoObject* aObject) override
    {
        iUnregistered.push_back(aObject);
        return KErrNone;
    }
    TInt SetNamedValueL(const char*, const TUint8*, TInt) override { return KErrNone; }

    TInt iRegisterResult = KErrNone;
    std::vector<CBaseCryptoObject*> iRegistered;
    std::vector<CBaseCryptoObject*> iUnregistered;
};

class CTestObject final : public CBaseCryptoObject
{
public:
    CTestObject(MCryptoHost* aHost, TInt32 aType, const char* aName, TInt aNameLength)
        : CBaseCryptoObject(aHost)
    {
        SetType(aType);
        // A null name skips the call, so a test can start with an object that has neither name nor
        // OID.
        if (aName)
            SetNameL(aName, aNameLength, nullptr, 0);
    }
    // Release deletes the object, so it is only for those made with new. The tests that put one on
    // the stack let it go out of scope instead.
    void Release() override { delete this; }
};

CBaseCryptoObject* MakeEcdh(MCryptoHost* aHost)
{
    // The length is 5 for four letters because the terminating zero is counted.
    return new CTestObject(aHost, ECryptoTypeKeyExchange, "ECDH", 5);
}

CBaseCryptoObject* MakeHash(MCryptoHost* aHost)
{
    return new CTestObject(aHost, ECryptoTypeHash, "SHA-256", 8);
}

constexpr TUint8 KSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// The name ECDH appears twice with different ids, so a lookup by name can show that it stops at
// the first row, 108, while a full listing also returns 999.
constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow("ECDH", MakeEcdh, ECryptoTypeKeyExchange, 108),
    CryptoObjectRow("SHA-256", KSha256Oid, MakeHash, ECryptoTypeHash, 102),
    CryptoObjectRow("ECDH", MakeEcdh, ECryptoTypeKeyExchange, 999),
};

} // namespace

// This test program plays a module: its export answers from the table above.
extern "C" CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}

namespace {

std::string RowName(const CCryptoObjectInfo* aRow)
{
    // The reported length includes the terminating zero, so the returned string has it as its last
    // character: eight characters for "SHA-256".
    TInt length = 0;
    const char* name = aRow->Name(&length);
    return std::string(name, std::size_t(length));
}

TEST(CryptoObject, NameAndOidCopies)
{
    TRecordingHost host;
    CTestObject object(&host, ECryptoTypeHash, nullptr, 0);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    TInt length = -1;
    EXPECT_EQ(object.Name(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(object.Type(), ECryptoTypeHash);
    EXPECT_EQ(object.Host(), &host);

    char name[] = "SHA-256";
    object.SetNameL(name, 8, KSha256Oid, sizeof KSha256Oid);
    name[0] = 'X'; // a copy was kept
    EXPECT_EQ(std::string(object.Name(&length)), "SHA-256");
    EXPECT_EQ(length, 8);
    const TUint8* oid = object.Oid(&length);
    ASSERT_NE(oid, nullptr);
    EXPECT_EQ(length, TInt(sizeof KSha256Oid));
    EXPECT_NE(oid, KSha256Oid);
    EXPECT_EQ(oid[8], 0x01);

    // A null OID drops the earlier one, and the 7 passed with it is ignored: the length reads back
    // as 0.
    object.SetNameL("MD5", 4, nullptr, 7);
    EXPECT_EQ(object.Oid(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(object.Oid(nullptr), nullptr);

    // A failed copy changes nothing.
    kvtest::RunWithAllocFailures([&] { object.SetNameL("SHA-1", 6, KSha256Oid, 9); },
                                 [&] {
                                     // Runs after a failed attempt: the old name must still be
                                     // there and no OID may have been set, so both copies have to
                                     // exist before either replaces the old value.
                                     EXPECT_STREQ(object.Name(nullptr), "MD5");
                                     EXPECT_EQ(object.Oid(nullptr), nullptr);
                                 });
    EXPECT_STREQ(object.Name(nullptr), "SHA-1");
}

TEST(CryptoObject, RegistrationFollowsTheHostsAnswer)
{
    TRecordingHost host;
    // The host's refusal comes back as the result and the object stays unregistered, so its
    // release must not call the host.
    host.iRegisterResult = -5;
    auto* object = new CTestObject(&host, ECryptoTypeHash, "SHA-256", 8);
    EXPECT_EQ(object->Register(), -5);
    EXPECT_FALSE(object->IsRegistered());
    object->Release();
    EXPECT_TRUE(host.iUnregistered.empty()); // never registered: not unregistered

    host.iRegisterResult = KErrNone;
    object = new CTestObject(&host, ECryptoTypeHash, "SHA-256", 8);
    EXPECT_EQ(object->Register(), KErrNone);
    EXPECT_TRUE(object->IsRegistered());
    // The address is kept as a number because the pointer may not be used once the object has been
    // released.
    const auto address = reinterpret_cast<std::uintptr_t>(object);
    object->Release();
    ASSERT_EQ(host.iUnregistered.size(), 1u); // released while registered: once
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.iUnregistered[0]), address);

    host.iUnregistered.clear();
    object = new CTestObject(&host, ECryptoTypeHash, "SHA-256", 8);
    object->Register();
    EXPECT_EQ(object->Unregister(), KErrNone);
    EXPECT_FALSE(object->IsRegistered());
    object->Release();
    EXPECT_EQ(host.iUnregistered.size(), 1u); // not again on release

    // Without a host there is nobody to register with, so both calls report KErrNotFound.
    CTestObject orphan(nullptr, ECryptoTypeHash, "X", 2);
    EXPECT_EQ(orphan.Register(), KErrNotFound);
    EXPECT_EQ(orphan.Unregister(), KErrNotFound);
}

TEST(CryptoObject, LookUpByName)
{
    struct Case
    {
        const char* name;
        TInt length;
        std::vector<TInt32> ids;
    };
    const std::vector<Case> cases{
        {nullptr, 0, {108, 102, 999}},
        {"ECDH", 5, {108}}, // the first match only
        {"SHA-256", 8, {102}},
        {"ECDH", 4, {}}, // the terminating zero belongs to the name
        {"RSA", 4, {}},
    };
    // Assigning the export to this pointer type makes the compiler check that its signature is the
    // one expected of a module.
    const TGetCryptoObjectFunction lookUp = &GetCryptoObjectL;
    for (const Case& c : cases) {
        THeldPtr<CCryptoArray> array(lookUp(c.name, c.length));
        // A name with no match yields an empty array, not a null one.
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->Count(), TInt(c.ids.size())) << (c.name ? c.name : "(all)");
        for (TInt i = 0; i < array->Count(); ++i)
            EXPECT_EQ(array->At(i)->Id(), c.ids[std::size_t(i)]);
    }

    THeldPtr<CCryptoArray> all(LookUpCryptoObjectsL(KTable, nullptr, 0));
    const CCryptoObjectInfo* hash = all->At(1);
    EXPECT_EQ(RowName(hash), std::string("SHA-256", 8));
    TInt oidLength = 0;
    // The row points at the table's own bytes, unlike SetNameL, which copies. The table therefore
    // has to outlive its rows.
    EXPECT_EQ(hash->Oid(&oidLength), KSha256Oid);
    EXPECT_EQ(oidLength, 9);
    EXPECT_EQ(hash->Type(), ECryptoTypeHash);
    EXPECT_EQ(hash->Factory(), &MakeHash);
    EXPECT_EQ(hash->Instance(), nullptr);
    EXPECT_EQ(hash->Flag(), 0);
    EXPECT_EQ(hash->Spare(), 0u);
    // An index outside the array gives null and does not leave.
    EXPECT_EQ(all->At(3), nullptr);
    EXPECT_EQ(all->At(-1), nullptr);

    kvtest::RunWithAllocFailures([] { THeldPtr<CCryptoArray>(LookUpCryptoObjectsL(KTable, nullptr, 0)); });
}

TEST(CryptoObject, BindInstanceChecksTypeAndName)
{
    TRecordingHost host;
    THeldPtr<CCryptoObjectInfo> row(CCryptoObjectInfo::NewL());
    EXPECT_EQ(row->Type(), ECryptoTypeAny);
    // As with SetNameL, a null OID makes the length 3 meaningless, and 0 is reported.
    row->Init("ECDH", 5, nullptr, 3, MakeEcdh, ECryptoTypeKeyExchange, 108);
    TInt oidLength = -1;
    EXPECT_EQ(row->Oid(&oidLength), nullptr);
    EXPECT_EQ(oidLength, 0);

    // Each candidate differs from the row in one respect: the first in type, the second only in
    // name length, 4 against 5. Refused objects stay with their held pointers.
    THeldPtr<CBaseCryptoObject> wrongType(new CTestObject(&host, ECryptoTypeHash, "ECDH", 5));
    THeldPtr<CBaseCryptoObject> wrongName(
        new CTestObject(&host, ECryptoTypeKeyExchange, "ECDH", 4));
    EXPECT_EQ(row->BindInstance(wrongType.get()), KErrObjectMismatch);
    EXPECT_EQ(row->BindInstance(wrongName.get()), KErrObjectMismatch);
    EXPECT_EQ(row->Instance(), nullptr);

    CBaseCryptoObject* object = row->Factory()(&host);
    EXPECT_EQ(row->BindInstance(object), KErrNone);
    EXPECT_EQ(row->Instance(), object);
    // Clearing lets go of the instance without releasing it, which is why the same object can be
    // bound again. Once bound, it belongs to the row, so the test does not release it.
    row->ClearInstance();
    EXPECT_EQ(row->Instance(), nullptr);
    EXPECT_EQ(row->BindInstance(object), KErrNone);
    row->SetFlag(1);
    row->SetSpare(0xABCDu);
    EXPECT_EQ(row->Flag(), 1);
    EXPECT_EQ(row->Spare(), 0xABCDu);
    // The row releases its instance (checked by the leak checker).
}

TEST(CryptoObject, ArrayCountAndSlots)
{
    THeldPtr<CCryptoArray> array(CCryptoArray::NewL(2));
    EXPECT_EQ(array->Count(), 2);
    EXPECT_EQ(array->At(0), nullptr);
    CCryptoObjectInfo* row = CCryptoObjectInfo::NewL();
    // A successful SetAt passes the row to the array, so it is not held here.
    EXPECT_TRUE(array->SetAt(1, row));
    THeldPtr<CCryptoObjectInfo> spare(CCryptoObjectInfo::NewL());
    // Slot 1 is taken and slot 2 is past the end. Both are refused, and the spare row remains the
    // test's to release.
    EXPECT_FALSE(array->SetAt(1, spare.get()));
    EXPECT_FALSE(array->SetAt(2, spare.get()));
    array->SetCount(1);
    EXPECT_EQ(array->At(1), nullptr); // beyond the count, still owned
    // The count is capped at the two slots allocated. Raising it again brings back the row in slot
    // 1, which lowering it had only hidden.
    array->SetCount(5);
    EXPECT_EQ(array->Count(), 2);
    EXPECT_EQ(array->At(1), row);
}

} // namespace
