// The voice leg with the packet token it borrows: the token is released only
// after the leg, whose threads use it, is gone.
#pragma once

#include <new>

#include "cryptoapi/rtptoken.h"
#include "kvcommon/leave.h"
#include "tardel/base.h"
#include "vocast/rtpvoice.h"

class CVoiceLeg final : public CBase
{
public:
    // Takes the token, also when it leaves.
    static CVoiceLeg* NewL(CKvRtpToken* aToken)
    {
        CVoiceLeg* self = new (std::nothrow) CVoiceLeg(aToken);
        if (self == nullptr) {
            aToken->Release();
            User::LeaveNoMemory();
        }
        return self;
    }
    ~CVoiceLeg() override
    {
        delete iVoice;
        iToken->Release();
    }

    CRtpVoice* iVoice = nullptr;

private:
    explicit CVoiceLeg(CKvRtpToken* aToken) noexcept : iToken(aToken) {}

    CKvRtpToken* iToken;
};
