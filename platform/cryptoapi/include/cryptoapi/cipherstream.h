// An attachment's cipher stream: plaintext in, ciphertext out (or the
// reverse), written on to the output it is given. Close ends the stream; a
// deciphering stream answers a failure there for input that was cut or
// changed, and none of its unchecked plaintext is kept by the output.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/stream.h"

class MCipherStream : public CKVBase, public IOutputStream
{
public:
    // Not owned; null drops the output.
    virtual void SetOutput(IOutputStream* aOutput) = 0;
};
