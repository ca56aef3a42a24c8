// The certificate and CRL adapters over real openssl output: the columns,
// the digests, and the object built back from its columns.
#include <openssl/x509.h>

#include <algorithm>
#include <random>

#include "allocfail.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "storagefixture.h"
#include "vaultine/certificateadapter.h"
#include "vaultine/crladapter.h"
#include "vaultine/timeobject.h"

namespace {

// The order matters: entry i names the digest held in certificate column 14 + i, so SHA1 is column
// 14 and RIPEMD160 column 19.
const char* const KDigestNames[] = {"SHA1", "SHA256", "SHA384", "SHA512", "MD5", "RIPEMD160"};

// A column value as bytes: integers as their decimal text, times as text.
std::string Column(IDataAdapter& aAdapter, TInt aIndex)
{
    TFieldValue value = nullptr;
    EXPECT_EQ(aAdapter.GetField(value, aIndex), 0) << aIndex;
    // The column type decides what the untyped value is. Integers and ids are read straight from
    // the value, while the other kinds are objects that the caller now owns, so a holder releases
    // them.
    switch (aAdapter.ColumnType(aIndex)) {
    case IDataAdapter::EDataInt:
    case IDataAdapter::EDataId:
        return std::to_string(FieldInt(value));
    case IDataAdapter::EDataTime: {
        THeldPtr<CTimeObject> time(static_cast<CTimeObject*>(value));
        THeldPtr<CBufData> text(time->ToTextL());
        // The format number goes in front of the text, so two times with equal digits in different
        // formats do not compare equal.
        return std::to_string(time->Format()) + ":" +
               std::string(reinterpret_cast<const char*>(text->Ptr()), text->Length());
    }
    default: {
        THeldPtr<CKVString> bytes(static_cast<CKVString*>(value));
        return std::string(reinterpret_cast<const char*>(bytes->Ptr()),
                           std::size_t(bytes->Length()));
    }
    }
}

// Runs an OpenSSL encoder that allocates its own output, which it does when handed the address of
// a null pointer. The buffer is copied and then given back with OPENSSL_free. A negative length,
// meaning failure, becomes an empty string.
template <typename F>
std::string I2d(F aEncode)
{
    unsigned char* der = nullptr;
    const int length = aEncode(&der);
    std::string bytes(reinterpret_cast<char*>(der), std::size_t(length > 0 ? length : 0));
    OPENSSL_free(der);
    return bytes;
}

std::string AsString(const Bytes& aBytes)
{
    return std::string(aBytes.begin(), aBytes.end());
}

// Feeds every column of aFrom into a new empty adapter in a shuffled order,
// the digests given wrong.
THeldPtr<IDataAdapter> RebuiltFrom(IDataAdapter& aFrom, MCryptoHost* aHost, unsigned aSeed)
{
    THeldPtr<IDataAdapter> rebuilt(CreateDataAdapter(aFrom.TableName(), aHost));
    std::vector<TInt> order(std::size_t(aFrom.ColumnCount()));
    for (TInt i = 0; i < aFrom.ColumnCount(); ++i)
        order[std::size_t(i)] = i;
    // The seed is fixed, so a failing order can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(aSeed));
    for (TInt index : order) {
        // The adapter may not count as set while a column is outstanding, whichever columns came
        // first.
        EXPECT_FALSE(rebuilt->IsSet());
        TFieldValue value = nullptr;
        EXPECT_EQ(aFrom.GetField(value, index), 0);
        // Columns behind the key column are the digests: 14 to 19 for a certificate, 10 to 15 for
        // a CRL. The real value is released before it is replaced, because GetField handed it
        // over. An adapter that trusted the columns instead of computing its digests would then
        // keep "wrong".
        if (index > aFrom.KeyColumn()) {
            ReleaseFieldValue(aFrom.ColumnType(index), value);
            value = CBufData::NewFromTextL("wrong");
        }
        // The adapter takes the value over, so it is not released here.
        rebuilt->SetField(value, index);
    }
    return rebuilt;
}

using Adapters = StorageTest;

TEST_F(Adapters, CertificateColumnsAreTheCertificatesFields)
{
    for (const char* name : {"ca.der", "a.der", "q.der"}) {
        SCOPED_TRACE(name);
        const Bytes der = Fixture(name);
        // d2i_X509 moves the pointer past what it has read, so it gets a copy and not the vector's
        // own.
        const unsigned char* p = der.data();
        X509* x509 = d2i_X509(nullptr, &p, long(der.size()));
        ASSERT_NE(x509, nullptr);
        THeldPtr<CCertificateDataAdapter> adapter(
            CCertificateDataAdapter::NewFromDerL(*ToString(der), iHost.get()));
        ASSERT_TRUE(adapter->IsSet());
        ASSERT_EQ(adapter->ColumnCount(), 20);
        // OpenSSL's version number counts from zero, so a version 3 certificate shows 2 in this
        // column.
        EXPECT_EQ(Column(*adapter, 0), std::to_string(X509_get_version(x509)));
        // The serial is the INTEGER's content octets, with the leading zero
        // of a positive number whose top bit is set (short form length).
        const std::string serial = I2d([&](unsigned char** o) {
            return i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), o);
        });
        // Drops the tag and the single length byte. An INTEGER encoded as 02 03 00 8F 11 leaves 00
        // 8F 11 for the column.
        EXPECT_EQ(Column(*adapter, 1), serial.substr(2));
        // The algorithm is read from the signed part of the certificate, not from the copy beside
        // the signature.
        EXPECT_EQ(Column(*adapter, 2),
                  I2d([&](unsigned char** o) { return i2d_X509_ALGOR(X509_get0_tbs_sigalg(x509), o); }));
        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, x509);
        EXPECT_EQ(Column(*adapter, 3),
                  std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                              std::size_t(ASN1_STRING_length(signature))));
        EXPECT_EQ(Column(*adapter, 4), "0");
        EXPECT_EQ(Column(*adapter, 5),
                  I2d([&](unsigned char** o) { return i2d_X509_NAME(X509_get_issuer_name(x509), o); }));
        const ASN1_TIME* notBefore = X509_get0_notBefore(x509);
        EXPECT_EQ(Column(*adapter, 6),
                  "2:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notBefore)),
                                     std::size_t(ASN1_STRING_length(notBefore))));
        EXPECT_EQ(Column(*adapter, 8),
                  I2d([&](unsigned char** o) { return i2d_X509_NAME(X509_get_subject_name(x509), o); }));
        EXPECT_EQ(Column(*adapter, 11), "0");
        // Column 13 is the key column, and -1 is its value as long as no id has been set.
        EXPECT_EQ(Column(*adapter, 13), "-1");
        // The digests cover the complete DER of the certificate, signature included.
        for (TInt i = 0; i < 6; ++i)
            EXPECT_EQ(Column(*adapter, 14 + i), AsString(OpenSslDigest(KDigestNames[i], der)))
                << KDigestNames[i];
        // The extensions blob: a 4-byte little-endian length before each DER.
        std::string blob;
        for (int i = 0; i < X509_get_ext_count(x509); ++i) {
            const std::string ext =
                I2d([&](unsigned char** o) { return i2d_X509_EXTENSION(X509_get_ext(x509, i), o); });
            const TUint32 n = TUint32(ext.size());
            // An extension of 300 bytes, 0x012C, is preceded by 2C 01 00 00.
            blob += std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + ext;
        }
        EXPECT_EQ(Column(*adapter, 12), blob);
        // Freed only after the comparisons, since the serial, times, signature and names above are
        // borrowed from this structure.
        X509_free(x509);
    }
}

TEST_F(Adapters, ColumnsRebuildTheSameDerInAnyOrder)
{
    for (const char* name : {"ca.der", "b.der", "q.der", "late.der", "crl.der"}) {
        SCOPED_TRACE(name);
        const Bytes der = Fixture(name);
        TInt error = 0;
        // Certificates and CRLs take the same path from here on through their common base. The
        // cast gives both branches of the conditional one pointer type.
        THeldPtr<CObjectAdapter> adapter(
            std::string(name) == "crl.der"
                ? static_cast<CObjectAdapter*>(
                      CCRLDataAdapter::NewFromDerL(*ToString(der), iHost.get(), error))
                : CCertificateDataAdapter::NewFromDerL(*ToString(der), iHost.get()));
        ASSERT_TRUE(adapter);
        for (unsigned seed : {1u, 2u}) {
            THeldPtr<IDataAdapter> rebuilt = RebuiltFrom(*adapter, iHost.get(), seed);
            ASSERT_TRUE(rebuilt->IsSet());
            auto& object = dynamic_cast<CObjectAdapter&>(*rebuilt);
            // The digest of the rebuilt object equals OpenSSL's digest of the original file, so
            // the DER put together from the columns must be the same.
            EXPECT_EQ(ToBytes(*object.Digest(EDigestSha256)), OpenSslDigest("SHA256", der));
            // The first digest column was fed "wrong" and must now read as the real SHA-1, which
            // shows that finishing the object overwrites the digests.
            EXPECT_EQ(Column(*rebuilt, rebuilt->KeyColumn() + 1), AsString(OpenSslDigest("SHA1", der)));
            // Asked in both directions, because each side could compare differently.
            EXPECT_TRUE(rebuilt->IsEqual(*adapter));
            EXPECT_TRUE(adapter->IsEqual(*rebuilt));
        }
    }
    // The rebuilt DER itself, byte for byte, also past the 2038 cap.
    for (const char* name : {"ca.der", "late.der"}) {
        const Bytes der = Fixture(name);
        THeldPtr<CCertificateDataAdapter> adapter(
            CCertificateDataAdapter::NewFromDerL(*ToString(der), iHost.get()));
        THeldPtr<IDataAdapter> rebuilt = RebuiltFrom(*adapter, iHost.get(), 3);
        // Starts at -1, so the 0 expected below has to be written by EncodingL.
        TInt error = -1;
        THeldPtr<CKVString> encoding(
            static_cast<CCertificateDataAdapter&>(*rebuilt).Certificate()->EncodingL(&error));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(ToBytes(*encoding), der) << name;
    }
}

TEST_F(Adapters, CertificateWithoutExtensionsHasAnEmptyBlob)
{
    THeldPtr<CCertificateDataAdapter> adapter(
        CCertificateDataAdapter::NewFromDerL(*ToString(Fixture("a.der")), iHost.get()));
    // openssl req adds key identifiers and basic constraints to its
    // certificates; the blob is empty only when the certificate has none.
    const TInt count = adapter->Certificate()->ExtensionCount();
    EXPECT_EQ(Column(*adapter, 12).empty(), count == 0);
    THeldPtr<IDataAdapter> rebuilt = RebuiltFrom(*adapter, iHost.get(), 4);
    EXPECT_TRUE(rebuilt->IsSet());
}

TEST_F(Adapters, EqualityIgnoresIdsAndDigestsAndKinds)
{
    const THeldPtr<CBufData> a = ToString(Fixture("a.der"));
    THeldPtr<CCertificateDataAdapter> first(CCertificateDataAdapter::NewFromDerL(*a, iHost.get()));
    THeldPtr<CCertificateDataAdapter> second(CCertificateDataAdapter::NewFromDerL(*a, iHost.get()));
    // Changes the id and one digest of an adapter that is already complete. It stays set and keeps
    // the new id, and neither change counts for equality.
    second->SetField(IntField(7), second->KeyColumn());
    second->SetField(CBufData::NewFromTextL("other"), 14);
    EXPECT_TRUE(second->IsSet());
    EXPECT_EQ(Column(*second, 13), "7");
    EXPECT_TRUE(first->IsEqual(*second));
    THeldPtr<CCertificateDataAdapter> other(
        CCertificateDataAdapter::NewFromDerL(*ToString(Fixture("b.der")), iHost.get()));
    EXPECT_FALSE(first->IsEqual(*other));
    TInt error = 0;
    THeldPtr<CCRLDataAdapter> crl(
        CCRLDataAdapter::NewFromDerL(*ToString(Fixture("crl.der")), iHost.get(), error));
    ASSERT_TRUE(crl);
    // A certificate and a CRL are unequal from either side, without an error.
    EXPECT_FALSE(first->IsEqual(*crl));
    EXPECT_FALSE(crl->IsEqual(*first));
    THeldPtr<CCRLDataAdapter> later(
        CCRLDataAdapter::NewFromDerL(*ToString(Fixture("crl2.der")), iHost.get(), error));
    ASSERT_TRUE(later);
    EXPECT_FALSE(crl->IsEqual(*later));
    THeldPtr<IDataAdapter> empty(CreateDataAdapter("CBaseX509Certificate", iHost.get()));
    // An adapter that was never filled equals no filled one.
    EXPECT_FALSE(empty->IsEqual(*first));
}

TEST_F(Adapters, TableDescriptions)
{
    THeldPtr<IDataAdapter> certificate(CreateDataAdapter("CBaseX509Certificate", iHost.get()));
    // This overload takes the name as a counted string, here built without a terminating zero.
    THeldPtr<IDataAdapter> crl(CreateDataAdapter(*ToString({'C', 'A', 's', 'n', '1', 'C', 'r', 'l'}), iHost.get()));
    ASSERT_TRUE(certificate && crl);
    // One letter short of the CRL table's name: a prefix is not enough.
    EXPECT_EQ(CreateDataAdapter("CAsn1Cr", iHost.get()), nullptr);
    // The counted name goes on after an embedded zero. A comparison that stopped at the zero would
    // wrongly find the CRL table.
    EXPECT_EQ(CreateDataAdapter(*ToString({'C', 'A', 's', 'n', '1', 'C', 'r', 'l', 0, 'x'}), iHost.get()), nullptr);
    EXPECT_EQ(certificate->KeyColumn(), 13);
    EXPECT_TRUE(certificate->IsMatchColumn(14));
    EXPECT_FALSE(certificate->IsMatchColumn(13));
    EXPECT_STREQ(certificate->ColumnName(9), "publickeyalgident");
    // Column 20 is one past the last. Its name is null, while its type falls back to plain bytes.
    EXPECT_EQ(certificate->ColumnName(20), nullptr);
    EXPECT_EQ(certificate->ColumnType(20), IDataAdapter::EDataBytes);
    EXPECT_EQ(certificate->ColumnType(6), IDataAdapter::EDataTime);
    EXPECT_EQ(crl->ColumnCount(), 16);
    EXPECT_EQ(crl->KeyColumn(), 9);
    EXPECT_TRUE(crl->IsMatchColumn(10));
    EXPECT_STREQ(crl->ColumnName(7), "revokedcerts");
    EXPECT_EQ(crl->ColumnName(16), nullptr);
    EXPECT_FALSE(crl->QueryFlag());
    // An empty adapter answers its id and nothing else.
    TFieldValue value = IntField(99);
    EXPECT_EQ(certificate->GetField(value, 13), 0);
    EXPECT_EQ(FieldInt(value), -1);
    EXPECT_EQ(certificate->GetField(value, 5), KErrNotFound);
    value = IntField(99);
    // An index outside the table returns 0, as success does, but leaves the value alone. A caller
    // cannot tell from the result that the column does not exist.
    EXPECT_EQ(certificate->GetField(value, 25), 0);
    EXPECT_EQ(FieldInt(value), 99);
}

TEST_F(Adapters, BadInputGivesTheParseErrorOrAnUnsetAdapter)
{
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The two factories report the same parse error differently: the certificate's leaves with the
    // code, the CRL's returns null and sets its error argument. ADD_FAILURE is reached only if
    // nothing was thrown.
    try {
        CCertificateDataAdapter::NewFromDerL(*ToString(junk), iHost.get());
        ADD_FAILURE();
    } catch (const TLeave& leave) {
        EXPECT_EQ(leave.Code(), KErrASN1Malformed);
    }
    TInt error = 0;
    EXPECT_EQ(CCRLDataAdapter::NewFromDerL(*ToString(junk), iHost.get(), error), nullptr);
    EXPECT_EQ(error, KErrASN1Malformed);
    // Columns that make no certificate, and an extensions blob whose length
    // runs past its end, leave the adapter unset.
    THeldPtr<CCertificateDataAdapter> good(
        CCertificateDataAdapter::NewFromDerL(*ToString(Fixture("ca.der")), iHost.get()));
    // Column 5 is the issuer name and column 12 the extensions blob. One of them is spoilt per
    // round and the other nineteen columns are good.
    for (TInt broken : {5, 12}) {
        THeldPtr<IDataAdapter> rebuilt(CreateDataAdapter("CBaseX509Certificate", iHost.get()));
        for (TInt i = 0; i < 20; ++i) {
            TFieldValue value = nullptr;
            if (i == broken) {
                // As a blob this announces an extension of 9 bytes with just two, "ab", behind the
                // length. The size of 6 is passed explicitly because the text contains zeros.
                value = CBufData::NewFromDataL(reinterpret_cast<const TUint8*>("\x09\0\0\0ab"), 6);
            } else {
                ASSERT_EQ(good->GetField(value, i), 0);
            }
            rebuilt->SetField(value, i);
        }
        // With all twenty columns present the adapter has what it needs to build the certificate,
        // so staying unset means that the build was refused.
        EXPECT_FALSE(rebuilt->IsSet()) << broken;
    }
}

TEST_F(Adapters, MakingAndRebuildingFreeEverythingWhenMemoryRunsOut)
{
    const THeldPtr<CBufData> der = ToString(Fixture("ca.der"));
    // The DER string is made outside, so the failing allocations fall on the making of the
    // adapter. The holder destroys each adapter that does get made before the lambda returns.
    kvtest::RunWithAllocFailures([&] {
        THeldPtr<CCertificateDataAdapter> adapter(
            CCertificateDataAdapter::NewFromDerL(*der, iHost.get()));
    });
    THeldPtr<CCertificateDataAdapter> adapter(
        CCertificateDataAdapter::NewFromDerL(*der, iHost.get()));
    // The source adapter is complete before the failures begin, and the rebuilt one is dropped as
    // soon as it is returned.
    kvtest::RunWithAllocFailures([&] { RebuiltFrom(*adapter, iHost.get(), 5); });
}

} // namespace
