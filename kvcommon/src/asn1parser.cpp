/*
 * Keeps one decoded element tree as its root, filled by parsing and encoded back on request, while
 * the two decode calls hand a new tree straight to the caller and leave the root alone.
 */
#include "kvcommon/asn1parser.h"

#include "kvcommon/errors.h"

CASN1Parser* CASN1Parser::NewL()
{
    return new CASN1Parser;
}

CASN1Parser::~CASN1Parser()
{
    SetRoot(nullptr);
}

void CASN1Parser::Release()
{
    delete this;
}

void CASN1Parser::SetRoot(CASN1Prvok* aRoot) noexcept
{
    // Setting the same root again must not release it, or iRoot would dangle.
    if (iRoot != nullptr && iRoot != aRoot)
        iRoot->Release();
    iRoot = aRoot;
}

TBool CASN1Parser::ParseL(const TUint8* aData, TInt aLength, TBool aWhole, TBool aDeep)
{
    // The old tree goes first, so a failed parse leaves no root.
    SetRoot(nullptr);
    iError = KErrNone;
    iRoot = CASN1Prvok::DecodeTreeL(aData, aLength, aWhole, (iStrict & 0xFF) != 0, aDeep, iError);
    return iRoot != nullptr;
}

TBool CASN1Parser::EncodeL(CBufData*& aResult)
{
    if (iRoot == nullptr)
        return false;
    aResult = iRoot->EncodeL();
    return aResult != nullptr;
}

CASN1Prvok* CASN1Parser::DecodeL(const TUint8* aData, TInt aLength, TBool aDeep)
{
    TInt error = KErrNone;
    return CASN1Prvok::DecodeTreeL(aData, aLength, true, false, aDeep, error);
}

CASN1Prvok* CASN1Parser::DecodePrefixL(const TUint8* aData, TInt aLength, TBool aDeep)
{
    TInt error = KErrNone;
    return CASN1Prvok::DecodeTreeL(aData, aLength, false, false, aDeep, error);
}
