// The server's user records for the login exchange: SCRAM secrets of the
// password users (never the passwords), the users who log in with a
// certificate, locks, and the automatic-login key of each user's last login.
#pragma once

#include <map>
#include <string>

#include "login/scram.h"

namespace PravikPeer {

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

    void SetAutoLoginKey(const std::string& aAddress, const TSecret& aKey);
    bool AutoLoginKey(const std::string& aAddress, TSecret& aKey) const;
    void ForgetAutoLoginKey(const std::string& aAddress);

    static std::string Folded(const std::string& aAddress);

private:
    struct TUser
    {
        bool iPassword = false;
        bool iCertificate = false;
        TScramSecrets iSecrets;
        int iFailures = 0;
        bool iLocked = false;
        TSecret iAutoLoginKey;
    };

    const TUser* Find(const std::string& aAddress) const;

    std::map<std::string, TUser> iUsers;
};

} // namespace PravikPeer
