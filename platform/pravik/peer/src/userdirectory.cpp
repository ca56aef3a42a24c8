/*
 * Keeps user records in a map keyed by folded address, so the spellings that FoldedAddress makes
 * equal share one record. The Add methods create records; the others only look them up and do
 * nothing, or answer false, for an unknown address. Changes to the automatic-login digest go on to
 * the keeper through Tell, except when a stored digest is restored. The class takes no lock of its
 * own, so its holder must serialise the calls.
 */
#include "pravikpeer/userdirectory.h"

#include "common/address.h"
#include "common/ossl.h"
#include "login/autologinproof.h"

namespace PravikPeer {

std::string TUserDirectory::Folded(const std::string& aAddress)
{
    return FoldedAddress(aAddress);
}

// The pointer leads into the map and is null for an unknown address.
const TUserDirectory::TUser* TUserDirectory::Find(const std::string& aAddress) const
{
    const auto user = iUsers.find(Folded(aAddress));
    return user == iUsers.end() ? nullptr : &user->second;
}

void TUserDirectory::AddPasswordUserL(const std::string& aAddress, const std::string& aPassword,
                                      TUint aIterations)
{
    // A fresh salt for each call, so two users with the same password get different secrets.
    const TBytes salt = Ossl::RandomL(16);
    const TSecret password(reinterpret_cast<const TUint8*>(aPassword.data()), aPassword.size());
    TUser& user = iUsers[Folded(aAddress)];
    user.iSecrets = TScram::SecretsL(password, std::string(salt.begin(), salt.end()), aIterations);
    // Set after the secrets, so a new record without them does not pass for a password user.
    user.iPassword = true;
}

void TUserDirectory::AddScramUser(const std::string& aAddress, const TScramSecrets& aSecrets)
{
    TUser& user = iUsers[Folded(aAddress)];
    user.iSecrets = aSecrets;
    user.iPassword = true;
}

void TUserDirectory::AddCertificateUser(const std::string& aAddress)
{
    // Only this flag changes, so one user may have both a password and a certificate.
    iUsers[Folded(aAddress)].iCertificate = true;
}

void TUserDirectory::SetLocked(const std::string& aAddress, bool aLocked)
{
    const auto user = iUsers.find(Folded(aAddress));
    if (user != iUsers.end()) {
        user->second.iLocked = aLocked;
        // Without this reset an unlocked user would still stand at 5 failures, and the next wrong
        // password would make 6 and lock at once.
        user->second.iFailures = 0;
    }
}

// aSecrets is left untouched when the answer is false.
bool TUserDirectory::PasswordSecrets(const std::string& aAddress, TScramSecrets& aSecrets) const
{
    const TUser* user = Find(aAddress);
    if (user == nullptr || !user->iPassword)
        return false;
    aSecrets = user->iSecrets;
    return true;
}

bool TUserDirectory::IsCertificateUser(const std::string& aAddress) const
{
    const TUser* user = Find(aAddress);
    return user != nullptr && user->iCertificate;
}

bool TUserDirectory::IsLocked(const std::string& aAddress) const
{
    const TUser* user = Find(aAddress);
    return user != nullptr && user->iLocked;
}

void TUserDirectory::NoteFailure(const std::string& aAddress)
{
    const auto user = iUsers.find(Folded(aAddress));
    // Uses find, not operator[], so wrong logins for made-up addresses do not fill the map.
    if (user != iUsers.end() && ++user->second.iFailures >= KMaxFailures)
        user->second.iLocked = true;
}

// Ends the run of failures but does not lift a lock; that takes SetLocked.
void TUserDirectory::NoteSuccess(const std::string& aAddress)
{
    const auto user = iUsers.find(Folded(aAddress));
    if (user != iUsers.end())
        user->second.iFailures = 0;
}

void TUserDirectory::Tell(const std::string& aAddress, const TSecret& aDigest)
{
    if (iKeeper != nullptr)
        iKeeper->AutoLoginDigestChanged(Folded(aAddress), aDigest);
}

void TUserDirectory::SetAutoLoginKey(const std::string& aAddress, const TSecret& aKey)
{
    const auto user = iUsers.find(Folded(aAddress));
    if (user == iUsers.end())
        return;
    user->second.iAutoLoginDigest = AutoLoginProof::DigestL(aKey);
    Tell(aAddress, user->second.iAutoLoginDigest);
}

bool TUserDirectory::AutoLoginDigest(const std::string& aAddress, TSecret& aDigest) const
{
    const TUser* user = Find(aAddress);
    // An empty digest stands for no key, so it must not reach a proof check.
    if (user == nullptr || user->iAutoLoginDigest.empty())
        return false;
    aDigest = user->iAutoLoginDigest;
    return true;
}

void TUserDirectory::ForgetAutoLoginKey(const std::string& aAddress)
{
    const auto user = iUsers.find(Folded(aAddress));
    // Returns early when there is no digest, so the keeper is not told of a change that did not
    // happen.
    if (user == iUsers.end() || user->second.iAutoLoginDigest.empty())
        return;
    user->second.iAutoLoginDigest.Wipe();
    Tell(aAddress, user->second.iAutoLoginDigest);
}

void TUserDirectory::RestoreAutoLoginDigest(const std::string& aAddress, const TSecret& aDigest)
{
    const auto user = iUsers.find(Folded(aAddress));
    if (user != iUsers.end())
        user->second.iAutoLoginDigest = aDigest;
}

} // namespace PravikPeer
