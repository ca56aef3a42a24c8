// An envelope of the message framework: a numbered message from one handler
// to another with an integer parameter and an optional second parameter.
// An envelope is a plain value; with the ownership flag set its payload
// object belongs to the framework, which deletes it once the receiver has
// processed the envelope (Release), so receivers never delete it.
#pragma once

#include "tardel/base.h"

class MEnvelopeHandler;

class TQelEnvelope
{
public:
    enum TParam2Kind : TUint8
    {
        EParam2None,
        EParam2Integer,
        EParam2Pointer,
        EParam2Object,
    };

    TQelEnvelope() noexcept = default;
    TQelEnvelope(TInt aId, MEnvelopeHandler* aSender, MEnvelopeHandler* aReceiver, TInt aParam,
                 TBool aOwn, CBase* aPayload) noexcept
        : iId(aId), iSender(aSender), iReceiver(aReceiver), iParam(aParam)
    {
        SetParam2(aPayload, aOwn);
    }

    TInt Id() const noexcept { return iId; }
    MEnvelopeHandler* Sender() const noexcept { return iSender; }
    MEnvelopeHandler* Receiver() const noexcept { return iReceiver; }
    TInt Param() const noexcept { return iParam; }
    TParam2Kind Param2Kind() const noexcept { return iKind; }
    // Whether the framework owns the payload object.
    TBool Own() const noexcept { return iOwn; }

    // The second parameter as an object (null unless it is one), as an
    // integer (0 unless it is one) or as a plain pointer (null unless it is
    // one).
    CBase* Param2() const noexcept { return iKind == EParam2Object ? iValue.iObject : nullptr; }
    TInt Param2Int() const noexcept { return iKind == EParam2Integer ? iValue.iInteger : 0; }
    void* Param2Ptr() const noexcept { return iKind == EParam2Pointer ? iValue.iPointer : nullptr; }
    // The payload object when it is a T, else null: a receiver never acts
    // on a payload of another class.
    template <typename T>
    T* Payload() const noexcept
    {
        return dynamic_cast<T*>(Param2());
    }

    void SetId(TInt aId) noexcept { iId = aId; }
    void SetSender(MEnvelopeHandler* aSender) noexcept { iSender = aSender; }
    void SetReceiver(MEnvelopeHandler* aReceiver) noexcept { iReceiver = aReceiver; }
    void SetParam(TInt aParam) noexcept { iParam = aParam; }
    // A null object makes the second parameter absent.
    void SetParam2(CBase* aObject, TBool aOwn) noexcept
    {
        iKind = aObject != nullptr ? EParam2Object : EParam2None;
        iValue.iObject = aObject;
        iOwn = aObject != nullptr && aOwn;
    }
    void SetParam2(TInt aInteger) noexcept
    {
        iKind = EParam2Integer;
        iValue.iInteger = aInteger;
        iOwn = false;
    }
    void SetParam2(void* aPointer) noexcept
    {
        iKind = aPointer != nullptr ? EParam2Pointer : EParam2None;
        iValue.iPointer = aPointer;
        iOwn = false;
    }

    // Deletes an owned payload; the second parameter is then absent.
    void Release() noexcept
    {
        if (iOwn)
            delete iValue.iObject;
        iKind = EParam2None;
        iValue.iObject = nullptr;
        iOwn = false;
    }

private:
    union TValue
    {
        CBase* iObject;
        void* iPointer;
        TInt iInteger;
    };

    TInt iId = 0;
    MEnvelopeHandler* iSender = nullptr;
    MEnvelopeHandler* iReceiver = nullptr;
    TInt iParam = 0;
    TParam2Kind iKind = EParam2None;
    TBool iOwn = false;
    TValue iValue{nullptr};
};
