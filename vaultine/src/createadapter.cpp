/*
 * Makes the data adapter for a table name, certificates or CRLs, and gives null for other names.
 * The string overload checks and copies its bytes, then uses the C-string one.
 */
#include <cstring>
#include <string>

#include "vaultine/certificateadapter.h"
#include "vaultine/crladapter.h"

IDataAdapter* CreateDataAdapter(const char* aClassName, MCryptoHost* aHost)
{
    if (aClassName == nullptr)
        return nullptr;
    if (std::strcmp(aClassName, CCertificateDataAdapter::KTableName) == 0)
        return CCertificateDataAdapter::NewL(aHost);
    if (std::strcmp(aClassName, CCRLDataAdapter::KTableName) == 0)
        return CCRLDataAdapter::NewL(aHost);
    return nullptr;
}

IDataAdapter* CreateDataAdapter(const CKVString& aClassName, MCryptoHost* aHost)
{
    if (aClassName.Ptr() == nullptr || aClassName.Length() <= 0)
        return nullptr;
    const std::string name(reinterpret_cast<const char*>(aClassName.Ptr()),
                           std::size_t(aClassName.Length()));
    // A zero byte would end the C string early, so a longer name could match a table's.
    if (name.find('\0') != std::string::npos)
        return nullptr;
    return CreateDataAdapter(name.c_str(), aHost);
}
