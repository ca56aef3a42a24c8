// Writer and reader of messages as ASN.1 element trees of the application
// schema: a cursor over the element that is open.
//
//   Writing: CreateRootL, BeginMessageL(kind), Add...L / OpenL ... Close,
//            Close, then encode Root().
//   Reading: ParseL(buffer), EnterMessage, Get... with defaults, EnterL or
//            EnterNth ... Close to walk into nested elements.
#pragma once

#include <vector>

#include "kvcommon/asn1parser.h"
#include "kvcommon/des.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class TASN1MsgCodec
{
public:
    TASN1MsgCodec() = default;
    TASN1MsgCodec(const TASN1MsgCodec&) = delete;
    TASN1MsgCodec& operator=(const TASN1MsgCodec&) = delete;
    // Releases the tree.
    ~TASN1MsgCodec() = default;

    // The message, null before CreateRootL or a successful ParseL.
    CASN1Parser* Root() const noexcept { return iRoot.get(); }

    // ---- Writing ----
    // A new empty message; a message held before is released.
    void CreateRootL();
    // A new element of aKind becomes the message and the open element.
    // Leave KErrArgument for a kind outside the schema or without a root.
    void BeginMessageL(TInt32 aKind);
    // A new element of aKind, appended to the open element, becomes the open
    // element. Leaves KErrArgument without an open element.
    void OpenL(TInt32 aKind);
    // Children of the open element; an empty text or data block is not
    // written at all (a reader then gets its default). Texts are stored as
    // UTF-8. Leave KErrArgument without an open element.
    void AddOctetsL(TInt32 aKind, const TDesC8& aData);
    void AddTextL(TInt32 aKind, const TDesC16& aText);
    void AddIntL(TInt32 aKind, TInt32 aValue);
    void AddInt64L(TInt32 aKind, TUint32 aLow, TUint32 aHigh);
    // Closes the open element (it stays in the tree); the element below
    // becomes the open one.
    void Close() noexcept;

    // ---- Reading ----
    // Decodes one element at the start of aBuffer (trailing octets allowed,
    // children decoded as they are walked); false, and no message, when it
    // does not decode. A message held before is released.
    TBool ParseL(const TDesC8& aBuffer);
    // Opens the message element; false without one.
    TBool EnterMessage();
    // Opens the last child of aKind of the open element; false when none.
    TBool EnterL(TInt32 aKind);
    // Opens the child at aIndex; false when none. Like ChildCount and the
    // getters, leaves KErrASN1Malformed when the open element's deferred
    // content does not decode.
    TBool EnterNth(TInt aIndex);
    // Children of the open element: -1 when none is open, 0 for a primitive.
    TInt ChildCount();
    // The integer content of the last child of aKind; aDefault when there is
    // none or its content is not a 1- to 4-octet (1- to 8-octet) integer.
    TInt32 GetInt(TInt32 aKind, TInt32 aDefault);
    TInt64 GetInt64(TInt32 aKind, TUint32 aDefaultLow, TUint32 aDefaultHigh);
    // New buffers, owned by the caller: the content of the last child of
    // aKind, or a copy of the default when there is none or it is empty.
    HBufC8* GetOctetsL(TInt32 aKind, const TDesC8& aDefault);
    HBufC16* GetTextL(TInt32 aKind, const TDesC16& aDefault);

    // Pushes minus pops.
    TInt Depth() const noexcept { return iDepth; }

private:
    CASN1Prvok* Open() const noexcept { return iOpen.empty() ? nullptr : iOpen.back(); }
    CASN1Prvok* OpenOrLeaveL() const;
    void Push(CASN1Prvok* aElement);
    // Appends a new element of aKind to the open element and returns it.
    CASN1Prvok* AppendL(TInt32 aKind);
    // The content of the last child of aKind when it is an integer of 1 to
    // aMaxOctets octets.
    TBool ReadIntegerL(TInt32 aKind, TInt aMaxOctets, TInt64& aValue);
    // The last child of aKind of the open element, or null.
    CASN1Prvok* FindL(TInt32 aKind);

    THeldPtr<CASN1Parser> iRoot;
    // The open elements, innermost last; the tree owns them.
    std::vector<CASN1Prvok*> iOpen;
    TInt iDepth = 0;
};
