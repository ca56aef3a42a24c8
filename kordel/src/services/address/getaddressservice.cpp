/*
 * Finds the user's own address on the device and reports it to the client. StartL does all the
 * work in one pass: it obtains a security session, takes a certificate from it, reads the address
 * and finishes without a waiting state. Its returns, like those of cancel and timeout, go through
 * AnswerL, which posts the confirmation and then clears the state.
 */
#include "services/address/getaddressservice.h"

#include <memory>

#include "cryptoapi/securitysession.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "kvcommon/cryptohost.h"
#include "services/address/subjectaltname.h"
#include "services/common/servicesupport.h"

using namespace NServiceSupport;

namespace {

constexpr TUint32 KFound = 1;
constexpr TUint32 KFailed = 2;
// Causes accompany KFailed only; a found address is sent with cause 0.
constexpr TUint32 KCauseCancelled = 1;
constexpr TUint32 KCauseUnavailable = 2;
constexpr TUint32 KCauseNoAddress = 3;
constexpr TUint32 KCauseNotReady = 4;

} // namespace

CGetAddressService::CGetAddressService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KGetAddress, aTimeout)
{
}

CGetAddressService* CGetAddressService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CGetAddressService(aManager, aTimeout);
}

TInt CGetAddressService::AnswerL(TUint32 aResult, TUint32 aCause, const TDesC16& aAddress,
                                 TInt aDisposition)
{
    PostToClientL(Manager(), EAppExGetAddressCnf,
                  CAppExGetAddressCnf::NewL(aResult, aCause, aAddress));
    return SetState(nullptr, aDisposition);
}

TInt CGetAddressService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // An already active session is treated like a missing crypto framework: the request is
    // refused, not queued.
    if (manager.CryptoFramework() == nullptr || manager.FindActiveSession() != nullptr)
        return AnswerL(KFailed, KCauseUnavailable, TPtrC16(), EDispositionFinished);
    // Without a session object the client still gets its answer.
    TRegistered<MSessionObject> session(manager, KSecuritySessionId,
                                        ECryptoTypeSecuritySession);
    if (!session)
        return AnswerL(KFailed, KCauseUnavailable, TPtrC16(), EDispositionFinished);
    // PrepareL runs only for a session that is not ready yet.
    if (!session->IsReady() && session->PrepareL() != KErrNone)
        return AnswerL(KFailed, KCauseNotReady, TPtrC16(), EDispositionFinished);
    // The deleter gives the certificate back through Release on every way out, including a leave
    // in AddressL.
    std::unique_ptr<CBaseCertificate, void (*)(CBaseCertificate*)> certificate(
        session->CertificateL(0, 0), [](CBaseCertificate* aCertificate) {
            if (aCertificate != nullptr)
                aCertificate->Release();
        });
    const std::optional<std::string> address =
        certificate ? NSubjectAltName::AddressL(*certificate) : std::nullopt;
    // A session without a certificate and a certificate without an address both end here, with the
    // same cause.
    if (!address)
        return AnswerL(KFailed, KCauseNoAddress, TPtrC16(), EDispositionFinished);
    // Needs a named variable: the TPtrC16 below only points into its buffer, which must live until
    // AnswerL returns.
    const std::u16string wide = Utf8ToWide(*address);
    return AnswerL(KFound, 0, TPtrC16(wide.data(), TInt(wide.size())), EDispositionFinished);
}

TInt CGetAddressService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// Sends the same answer as a timeout and ends as failed, whereas the failures in StartL end as
// finished.
TInt CGetAddressService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return AnswerL(KFailed, KCauseCancelled, TPtrC16(), EDispositionFailed);
}

TInt CGetAddressService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return AnswerL(KFailed, KCauseCancelled, TPtrC16(), EDispositionFailed);
}
