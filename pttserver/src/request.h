// A request's fields as a service reads them: a field missing or of another
// type is the client's fault and ends its connection.
#pragma once

#include <stdexcept>
#include <string>

#include "quellin/sipframe.h"
#include "quellin/siptext.h"

namespace pttserver {

class TBadRequest : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TRequest
{
public:
    explicit TRequest(const TSipFrame& aFrame) : iFrame(aFrame) {}

    std::int64_t Number(std::size_t aIndex) const { return Field<TInt64>(aIndex); }
    // As UTF-8.
    std::string Text(std::size_t aIndex) const { return SipUtf8(Field<std::u16string>(aIndex)); }
    const std::string& Bytes(std::size_t aIndex) const { return Field<std::string>(aIndex); }
    const std::vector<TInt64>& Numbers(std::size_t aIndex) const
    {
        return Field<std::vector<TInt64>>(aIndex);
    }
    const std::vector<std::u16string>& Texts(std::size_t aIndex) const
    {
        return Field<std::vector<std::u16string>>(aIndex);
    }
    const TSipFrame& Frame() const noexcept { return iFrame; }

private:
    template <typename T>
    const T& Field(std::size_t aIndex) const
    {
        const T* field =
            aIndex < iFrame.iFields.size() ? std::get_if<T>(&iFrame.iFields[aIndex]) : nullptr;
        if (field == nullptr)
            throw TBadRequest("field " + std::to_string(aIndex) + " missing or mistyped");
        return *field;
    }

    const TSipFrame& iFrame;
};

} // namespace pttserver
