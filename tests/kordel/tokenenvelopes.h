// Envelopes a token makes for itself and opens, for tests that check a
// token opened by the set-up works.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cryptoapi/envelopebuilder.h"
#include "cryptoapi/offmsgtoken.h"
#include "offmsg/cryptoobjects.h"

namespace tokentest {

inline std::string AsString(const CKVString& aString)
{
    return std::string(reinterpret_cast<const char*>(aString.Ptr()),
                       std::size_t(aString.Length()));
}

// An envelope the token makes for itself.
inline std::string Seal(MOffMsgToken& aToken, const std::string& aText)
{
    MEnvelopeBuilder* builder = nullptr;
    EXPECT_EQ(aToken.CreateEnvelopeBuilderL(reinterpret_cast<const TUint8*>(aText.data()),
                                            TInt(aText.size()), &builder),
              KErrNone);
    std::unique_ptr<MEnvelopeBuilder> owned(builder);
    TInt error = 0;
    NOffMsgCrypto::TReleasedPtr<CKVString> envelope(owned->FinishL(&error));
    EXPECT_EQ(error, KErrNone);
    return envelope ? AsString(*envelope) : std::string();
}

// What the token opens of aEnvelope, or the error.
inline std::string Open(MOffMsgToken& aToken, const std::string& aEnvelope)
{
    TInt error = 0;
    NOffMsgCrypto::TReleasedPtr<CKVString> content(aToken.OpenEnvelopeL(
        reinterpret_cast<const TUint8*>(aEnvelope.data()), TInt(aEnvelope.size()), &error));
    return content ? AsString(*content) : "error " + std::to_string(error);
}

} // namespace tokentest
