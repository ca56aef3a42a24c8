// Holds a handler's own lock for a scope.
#pragma once

#include "envoq/handler.h"

class TAuxLock
{
public:
    explicit TAuxLock(MEnvelopeHandler& aHandler) : iHandler(aHandler) { iHandler.Lock(); }
    ~TAuxLock() { iHandler.Unlock(); }
    TAuxLock(const TAuxLock&) = delete;
    TAuxLock& operator=(const TAuxLock&) = delete;

private:
    MEnvelopeHandler& iHandler;
};
