// The stream interfaces that cipher streams, file streams and attachment
// transfers implement, so that streams can be chained.
#pragma once

#include "kvcommon/types.h"

class IBaseStream
{
protected:
    ~IBaseStream() = default;
};

class IOutputStream : public IBaseStream
{
public:
    // 0 when the bytes were taken; any other answer is a failure.
    virtual TInt WriteL(const TUint8* aData, TInt aLength) = 0;
    // Ends the stream: 0, or the first failure met while finishing it, so a
    // stream cut short is never taken for complete.
    virtual TInt Close() = 0;

protected:
    ~IOutputStream() = default;
};
