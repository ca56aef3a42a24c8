// The module's table: the security objects of login, the user's session,
// calls, the smart card and offline messages. One row per object; each group of objects keeps
// its sources in a folder of its own.
#include "call/sessioncrypto.h"
#include "certstore/certstorage.h"
#include "card/cardevents.h"
#include "common/names.h"
#include "context/securitycontext.h"
#include "esign/esigncreator.h"
#include "esign/esignature.h"
#include "files/attachmentfiles.h"
#include "keygen/certparts.h"
#include "keygen/certrequest.h"
#include "keygen/offmsgkeygen.h"
#include "cryptoapi/module.h"
#include "login/loginobject.h"
#include "offmsg/offmsgtoken.h"
#include "session/securitysession.h"

namespace {

// Each row ties a name to the NewL that creates the object, its type constant and a number. These
// belong together: a row pairing a name with another object's factory would still have to be found
// by hand, as nothing here compares them. The rows follow no numeric order, and the 17 numbers are
// all different. A further object needs its header above and a row here; the array takes its size
// from the rows.
constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KNameLogin, CLoginObject::NewL, ECryptoTypeLogin, 98),
    CryptoObjectRow(KNameSecuritySession, CSecuritySession::NewL, ECryptoTypeSecuritySession, 101),
    CryptoObjectRow(KNameSessionCrypto, CSessionCrypto::NewL, ECryptoTypeSessionCrypto, 102),
    CryptoObjectRow(KNameCardEvents, CCardEvents::NewL, ECryptoTypeCardEvents, 108),
    CryptoObjectRow(KNameSecurityContext, CSecurityContext::NewL, ECryptoTypeSecurityContext, 113),
    CryptoObjectRow(KNameOffMsgToken, COffMsgToken::NewL, ECryptoTypeOffMsgToken, 105),
    CryptoObjectRow(KNameCertStorage, CCertStorage::NewL, ECryptoTypeCertificateStorage, 107),
    CryptoObjectRow(KNameOffMsgKeyGen, COffMsgKeyGen::NewL, ECryptoTypeOffMsgKeyGenerator, 89),
    CryptoObjectRow(KNameCertRequest, CCertRequest::NewL, ECryptoTypeCertRequest, 87),
    CryptoObjectRow(KNameDistinguishedName, CDistinguishedName::NewL,
                    ECryptoTypeDistinguishedName, 23),
    CryptoObjectRow(KNamePublicKeyInfo, CPublicKeyInfo::NewL, ECryptoTypePublicKeyInfo, 24),
    CryptoObjectRow(KNameAlgorithmIdentifier, CAlgorithmIdentifier::NewL,
                    ECryptoTypeAlgorithmIdentifier, 20),
    CryptoObjectRow(KNameESignCreator, CESignCreator::NewL, ECryptoTypeESignCreator, 38),
    CryptoObjectRow(KNameESignature, CESignature::NewL, ECryptoTypeESignature, 82),
    CryptoObjectRow(KNameFileSource, CAttachmentFileSource::NewL,
                    ECryptoTypeAttachmentFileSource, 109),
    CryptoObjectRow(KNameFileWriter, CAttachmentFileWriter::NewL,
                    ECryptoTypeAttachmentFileWriter, 110),
    CryptoObjectRow(KNameFileUtility, CAttachmentFileUtility::NewL,
                    ECryptoTypeAttachmentFileUtility, 111),
};

} // namespace

// The module's exported way in: it hands the table and the caller's name to LookUpCryptoObjectsL
// and returns the result as it is. The name goes with its length, both passed on unchanged.
// Nothing is trapped here, so a leave from the lookup reaches the caller.
PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
