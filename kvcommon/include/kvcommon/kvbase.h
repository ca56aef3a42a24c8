// Root of the heap classes of the base library and the crypto modules.
#pragma once

#include <memory>

class CKVBase
{
public:
    CKVBase() = default;
    CKVBase(const CKVBase&) = delete;
    CKVBase& operator=(const CKVBase&) = delete;
    virtual ~CKVBase() = default;

    // Deletes this object. Objects handed across module boundaries are freed
    // through this, never with delete, so each is freed where it was made.
    virtual void Release() = 0;
};

// Unwind action of a holder: destroys the held object through its virtual
// destructor; a null object is ignored.
inline void DeleteHeldObject(CKVBase* aObject) noexcept
{
    delete aObject;
}

struct TDeleteHeldObject
{
    void operator()(CKVBase* aObject) const noexcept { DeleteHeldObject(aObject); }
};

// A function-local owner of a CKVBase object.
template <typename T>
using THeldPtr = std::unique_ptr<T, TDeleteHeldObject>;
