// The payload of every answer and indication that comes from the server: its
// fields in the order docs/server-wire.md gives for the envelope id.
#pragma once

#include <vector>

#include "quellin/sipvalue.h"
#include "tardel/base.h"

class CSipRecord final : public CBase
{
public:
    explicit CSipRecord(std::vector<TSipValue> aFields) : iFields(std::move(aFields)) {}

    // A field of another type, or one past the end, leaves KErrArgument.
    TInt64 NumberL(std::size_t aIndex) const { return FieldL<TInt64>(aIndex); }
    const std::u16string& TextL(std::size_t aIndex) const
    {
        return FieldL<std::u16string>(aIndex);
    }
    const std::string& BytesL(std::size_t aIndex) const { return FieldL<std::string>(aIndex); }
    const std::vector<std::u16string>& TextListL(std::size_t aIndex) const
    {
        return FieldL<std::vector<std::u16string>>(aIndex);
    }

    std::vector<TSipValue> iFields;

private:
    template <typename T>
    const T& FieldL(std::size_t aIndex) const
    {
        const T* field = aIndex < iFields.size() ? std::get_if<T>(&iFields[aIndex]) : nullptr;
        if (field == nullptr)
            User::Leave(KErrArgument);
        return *field;
    }
};
