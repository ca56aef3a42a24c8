// The server's user records for the login exchange: SCRAM secrets of the
// password users (never the passwords), the users who log in with a
// certificate, locks, and the digest of the automatic-login key that each
// user's last login gave (never the key), which a keeper may store.
#pragma once

#include <map>
#include <string>

#include "login/scram.h"

namespace PravikPeer {

// Told each change of a user's automatic-login digest, under the lock of
// the directory's holder; an empty digest means the key was taken or lost.
class MAutoLoginKeeper
{
public:
    virtual void AutoLoginDigestChanged(const std::string& aAddress, const TSecret& aDigest) = 0;

protected:
    ~MAutoLoginKeeper() = default;
};

class TUserDirectory
{
public:
    // Failed logins in a row after which a user is locked.
    static constexpr int KMaxFailures = 5;

    void AddPasswordUserL(const std::string& aAddress, const std::string& aPassword,
                          TUint aIterations = 4096);
    // A password user from the secrets alone, as a server keeps them.
    void AddScramUser(const std::string& aAddress, const TScramSecrets& aSecrets);
    void AddCertificateUser(const std::string& aAddress);
    void SetLocked(const std::string& aAddress, bool aLocked);

    bool PasswordSecrets(const std::string& aAddress, TScramSecrets& aSecrets) const;
    bool IsCertificateUser(const std::string& aAddress) const;
    bool IsLocked(const std::string& aAddress) const;
    void NoteFailure(const std::string& aAddress);
    void NoteSuccess(const std::string& aAddress);

    // Keeps the digest of the user's next key, replacing the last one.
    void SetAutoLoginKey(const std::string& aAddress, const TSecret& aKey);
    bool AutoLoginDigest(const std::string& aAddress, TSecret& aDigest) const;
    void ForgetAutoLoginKey(const std::string& aAddress);
    // A digest a keeper stored, back after a restart; the keeper is not told.
    void RestoreAutoLoginDigest(const std::string& aAddress, const TSecret& aDigest);
    void SetKeeper(MAutoLoginKeeper* aKeeper) noexcept { iKeeper = aKeeper; }

    static std::string Folded(const std::string& aAddress);

private:
    struct TUser
    {
        bool iPassword = false;
        bool iCertificate = false;
        TScramSecrets iSecrets;
        int iFailures = 0;
        bool iLocked = false;
        TSecret iAutoLoginDigest;
    };

    const TUser* Find(const std::string& aAddress) const;
    void Tell(const std::string& aAddress, const TSecret& aDigest);

    std::map<std::string, TUser> iUsers;
    MAutoLoginKeeper* iKeeper = nullptr;
};

} // namespace PravikPeer
