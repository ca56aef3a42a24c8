// One side of a SCRAM-SHA-256-PLUS exchange (RFC 5802, RFC 7677) through
// GNU SASL, bound to the login's own transcript: the binding is handed to
// the mechanism as its channel-binding data, so a SCRAM exchange relayed
// into another login fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/secret.h"
#include "kvcommon/errors.h"

#include <gsasl.h>

// What the server knows of a password user.
struct TScramSecrets
{
    std::string iSalt; // raw bytes
    TUint iIterations = 0;
    TSecret iStoredKey;
    TSecret iServerKey;
};

class TScram
{
public:
    enum TStep
    {
        EMore,
        EDone,
        EFailed,
    };
    // The secrets of a user by name; false for an unknown one.
    using TLookup = std::function<bool(const std::string& aName, TScramSecrets& aSecrets)>;

    static std::unique_ptr<TScram> NewClientL(const std::string& aName, const TSecret& aPassword,
                                              const TBytes& aBinding);
    static std::unique_ptr<TScram> NewServerL(TLookup aLookup, const TBytes& aBinding);
    ~TScram();

    // One round: the peer's message in (empty for the client's first), ours
    // out (possibly empty).
    TStep StepL(const TBytes& aIn, TBytes& aOut);
    // The name the client gave (server side, after its first message).
    std::string Name() const;
    // Client side after EDone: the salted password, which gives ServerKey.
    TSecret SaltedPasswordL() const;
    // Client side: the password it proves.
    const TSecret& Password() const noexcept { return iPassword; }

    // ServerKey, StoredKey and the salted password for a password.
    static TScramSecrets SecretsL(const TSecret& aPassword, const std::string& aSalt,
                                  TUint aIterations);

private:
    TScram() = default;
    static int Callback(Gsasl* aContext, Gsasl_session* aSession, Gsasl_property aProperty);
    int Property(Gsasl_session* aSession, Gsasl_property aProperty);
    // The user's values, looked up before the first step, so that the
    // library's requests for them never allocate.
    void PrepareServerL(const TBytes& aClientFirst);
    static bool NameOf(const TBytes& aClientFirst, std::string& aName);
    void StartL(bool aServer);

    Gsasl* iContext = nullptr;
    Gsasl_session* iSession = nullptr;
    bool iServer = false;
    std::string iName;
    TSecret iPassword;
    std::string iBinding; // base64
    TLookup iLookup;
    // What a callback left with during the step under way.
    TInt iError = KErrNone;
    int iResult = 0;
    // Decoy secrets for unknown names, so they fail only at the proof.
    TSecret iDecoyKey;
    bool iPrepared = false;
    std::string iIterations;
    std::string iSalt;
    std::string iServerKey;
    std::string iStoredKey;
};
