// Sealing and signing a 1 KB offline message for 1 and 10 recipients, and
// opening and verifying it, through the crypto worker (its thread, the
// content codec, the token, signature and storage objects over OpenSSL)
// against the same work done with OpenSSL's CMS directly: per recipient one
// SignedData and one EnvelopedData, opened and verified again. The ratios
// after the table are OpenSSL's time over ours (goal: 0.8 or more).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "cmsoffmsg.h"
#include "envoq/utility.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/kvcalculate.h"
#include "tardel/scheduler.h"

namespace {

using TBytes = std::vector<TUint8>;
constexpr int KMaxRecipients = 10;

struct TUsers
{
    TUsers()
    {
        for (int i = 0; i < KMaxRecipients; ++i)
            iRecipients.push_back(std::make_unique<kvtest::TCmsUser>("recipient" + std::to_string(i)));
    }
    kvtest::TCmsUser iSender{"sender"};
    std::vector<std::unique_ptr<kvtest::TCmsUser>> iRecipients;
};

// The users are made on the first call and shared by both sides, so worker and CMS runs use the
// same keys and certificates. main calls this before any benchmark to keep that set-up out of the
// timings.
const TUsers& Users()
{
    static const TUsers users;
    return users;
}

// Passes on the vector's pointer and length, so aBytes must stay alive and unchanged in size while
// the result is in use.
TPtrC8 View(const TBytes& aBytes)
{
    return TPtrC8(aBytes.data(), TInt(aBytes.size()));
}

const TBytes& Message()
{
    static const TBytes message(1024, 'q');
    return message;
}

// The host and holder the worker reaches: the objects over OpenSSL.
class TSite final : public MKVCalculateSite, public MOffMsgCryptoHolder, public MCryptoHost
{
public:
    // Session and token are null if they were never asked for or set; the storage exists from
    // construction.
    ~TSite()
    {
        if (iSession)
            iSession->Release();
        if (iToken)
            iToken->Release();
        iStorage->Release();
    }
    MCryptoHost* CryptoHost() override { return this; }
    MOffMsgCryptoHolder* Holder() override { return this; }
    // The same lock UseToken takes. Token() itself does not lock, so a caller on another thread
    // has to hold this one while it uses the token.
    CCriticalSection& Lock() override { return iLock; }
    CBaseCryptoObject* Token() override { return iToken; }
    CBaseCryptoObject* CertificateStorage() override { return iStorage; }
    void SetStorageReplyContext(MEnvelopeHandler*, MEnvelopeHandler*, TUint32, TUint32) override {}

    // Does nothing because the site is a plain member of TWorker and ends with it, not by a count.
    void Release() override {}
    // Any name other than "ESignCreator" yields a signature object.
    CBaseCryptoObject* CreateObjectByNameL(const char* aName, TInt, TInt32) override
    {
        if (std::string(aName) == "ESignCreator")
            return kvtest::NewCmsSignCreator();
        return kvtest::NewCmsSignature();
    }
    CBaseCryptoObject* CreateObjectL(TInt32 aId, TInt32) override
    {
        // The session is made on the first request for id 101 and then handed out again on later
        // ones; the site keeps it until its destructor. Any other id yields a new certificate
        // object.
        if (aId == 101) {
            if (!iSession)
                iSession = kvtest::NewCmsSession(this, Users().iSender);
            return iSession;
        }
        return kvtest::NewCmsCertificate();
    }
    TInt LoadSettingsL(const TUint8*, TInt, TInt) override { return 0; }
    // The session stays, as with the real host.
    TInt RegisterObject(CBaseCryptoObject*) override { return 0; }
    TInt UnregisterObject(CBaseCryptoObject*) override { return 0; }
    TInt SetNamedValueL(const char*, const TUint8*, TInt) override { return 0; }

    // Swaps the token under the lock, so a holder of the lock never sees one that is already
    // released. The session and the storage are left as they are.
    void UseToken(const kvtest::TCmsUser& aUser)
    {
        std::lock_guard lock(iLock);
        if (iToken)
            iToken->Release();
        iToken = kvtest::NewCmsToken(aUser);
    }

    CCriticalSection iLock;
    MOffMsgToken* iToken = nullptr;
    MSessionObject* iSession = nullptr;
    // Starts with the sender alone, who signs the messages in these benchmarks.
    kvtest::CCmsStorage* iStorage = new kvtest::CCmsStorage({&Users().iSender});
};

// The manager's side: waits for each answer.
class CManager final : public CQelAsyncHandler
{
public:
    explicit CManager(CQelUtility* aUtility) : CQelAsyncHandler(0, FourCC("PT00"), aUtility) {}
    // Copies what the answer carries into the members, then ends the wait. A message with none of
    // the three payloads ends it too, so requests must go out one at a time, each followed by its
    // own Wait.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        if (auto* sealed = aEnvelope.Payload<CEncryptOffMsgCnf>())
            iSealed.assign(sealed->iBytes->Ptr(), sealed->iBytes->Ptr() + sealed->iBytes->Length());
        if (auto* opened = aEnvelope.Payload<CDecryptOffMsgCnf>()) {
            iResult = TInt(opened->iResult);
            iSignature.assign(opened->iSignature->Ptr(),
                              opened->iSignature->Ptr() + opened->iSignature->Length());
        }
        // Shares iResult with the decrypt answer, so OpenL has to read the first result before it
        // sends the second request.
        if (auto* checked = aEnvelope.Payload<CCheckOffMsgSignatureCnf>())
            iResult = checked->iForm == CCheckOffMsgSignatureCnf::EWithoutStatus ? 0 : -1;
        iWait.AsyncStop();
        return 0;
    }
    void Wait() { iWait.Start(); }

    CActiveSchedulerWait iWait;
    TBytes iSealed;
    TBytes iSignature;
    TInt iResult = 0;
};

// A worker with all it needs around it, driven as if it were synchronous: each method sends a
// request through iFront and blocks in the manager's Wait until the answer has been stored.
struct TWorker
{
    TWorker()
    {
        iUtility.BaseConstructL();
        iManager = std::make_unique<CManager>(&iUtility);
        // Normal priority, as the OpenSSL side runs: the manager's -2 (nice 10)
        // would measure the machine's load, not the worker.
        iFront.reset(CKVCalculate::NewL(iManager.get(), &iUtility, &iSite, 0));
        iFront->CancelNextProcessingL(false);
        // Takes in one message before the constructor returns, so it cannot end the first SealL's
        // wait early and worker start-up stays outside the timed loops.
        iManager->Wait();
    }
    TBytes SealL(const kvtest::TCmsUser& aRecipient)
    {
        iFront->EncryptOffMsgL(1, true, View(aRecipient.CertificateDer()), View(Message()), {});
        iManager->Wait();
        return iManager->iSealed;
    }
    // Two round trips: the decrypt answer leaves the signature in the manager, and the second
    // request has it checked. A failed decrypt returns at once, so a signature left from an
    // earlier message is not checked in its place.
    bool OpenL(const TBytes& aEnvelope)
    {
        iFront->DecryptOffMsgL(2, false, View(aEnvelope));
        iManager->Wait();
        if (iManager->iResult != 0)
            return false;
        iFront->CheckOffMsgSignatureL(3, View(iManager->iSignature), FourCC("PT43"));
        iManager->Wait();
        return iManager->iResult == 0;
    }

    // The order matters. Members are destroyed in reverse, so iFront goes first, while the
    // manager, site and utility it was given pointers to still exist.
    CQelUtility iUtility;
    TSite iSite;
    std::unique_ptr<CManager> iManager;
    std::unique_ptr<CKVCalculate> iFront;
};

// An iteration seals one message per recipient, so the time for argument 10 covers ten separate
// messages, not one message with ten recipients. Worker start-up and the choice of token are
// outside the loop.
void BM_WorkerSealSign(benchmark::State& aState)
{
    TWorker worker;
    worker.iSite.UseToken(Users().iSender);
    for (auto _ : aState) {
        for (int i = 0; i < aState.range(0); ++i)
            benchmark::DoNotOptimize(worker.SealL(*Users().iRecipients[std::size_t(i)]));
    }
}

void BM_WorkerOpenVerify(benchmark::State& aState)
{
    TWorker worker;
    worker.iSite.UseToken(Users().iSender);
    // Sealed ahead of the loop with the sender's token, so only opening and verifying are timed.
    std::vector<TBytes> sealed;
    for (int i = 0; i < aState.range(0); ++i)
        sealed.push_back(worker.SealL(*Users().iRecipients[std::size_t(i)]));
    for (auto _ : aState) {
        for (int i = 0; i < aState.range(0); ++i) {
            // An envelope opens only with its own recipient's key, so the token changes before
            // each OpenL. This is needed for a single recipient as well, because sealing left the
            // sender's token in place. The swap is inside the timed part.
            worker.iSite.UseToken(*Users().iRecipients[std::size_t(i)]);
            if (!worker.OpenL(sealed[std::size_t(i)]))
                aState.SkipWithError("did not open and verify");
        }
    }
}

TBytes ToDer(CMS_ContentInfo* aCms)
{
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, and it has to be freed with
    // OPENSSL_free. A negative length means the encoding failed and gives an empty vector.
    const int length = i2d_CMS_ContentInfo(aCms, &out);
    TBytes der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

// Signs first, then encrypts: the DER of the SignedData becomes the content of the EnvelopedData.
// CmsOpenVerify undoes the two layers in the opposite order.
TBytes CmsSealSign(const kvtest::TCmsUser& aRecipient)
{
    const kvtest::TCmsUser& sender = Users().iSender;
    BIO* content = BIO_new_mem_buf(Message().data(), int(Message().size()));
    // CMS_BINARY keeps the content from being translated to MIME canonical form. CMS_NOCERTS
    // leaves the sender's certificate out, so the verifying side has to supply it.
    CMS_ContentInfo* signedData =
        CMS_sign(sender.Certificate(), sender.Key(), nullptr, content, CMS_BINARY | CMS_NOCERTS);
    BIO_free(content);
    const TBytes signedDer = ToDer(signedData);
    CMS_ContentInfo_free(signedData);

    // The request carries the recipient's certificate as DER.
    const unsigned char* der = aRecipient.CertificateDer().data();
    // d2i_X509 moves the pointer it is given past the certificate, hence the local der.
    X509* recipient = d2i_X509(nullptr, &der, long(aRecipient.CertificateDer().size()));
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, recipient);
    BIO* in = BIO_new_mem_buf(signedDer.data(), int(signedDer.size()));
    CMS_ContentInfo* enveloped = CMS_encrypt(recipients, in, EVP_aes_256_cbc(), CMS_BINARY);
    BIO_free(in);
    // Frees the stack together with the certificate in it, which was parsed here and belongs to
    // this function.
    sk_X509_pop_free(recipients, X509_free);
    const TBytes sealed = ToDer(enveloped);
    CMS_ContentInfo_free(enveloped);
    return sealed;
}

bool CmsOpenVerify(const kvtest::TCmsUser& aRecipient, const TBytes& aEnvelope)
{
    const unsigned char* at = aEnvelope.data();
    CMS_ContentInfo* enveloped = d2i_CMS_ContentInfo(nullptr, &at, long(aEnvelope.size()));
    BIO* opened = BIO_new(BIO_s_mem());
    bool good = CMS_decrypt(enveloped, aRecipient.Key(), aRecipient.Certificate(), nullptr, opened,
                            CMS_BINARY) == 1;
    CMS_ContentInfo_free(enveloped);
    // After a failed decrypt there is nothing to parse. signedData is then null, the check below
    // stops before CMS_verify, and the final free accepts null.
    CMS_ContentInfo* signedData = good ? d2i_CMS_bio(opened, nullptr) : nullptr;
    BIO_free(opened);
    STACK_OF(X509)* signers = sk_X509_new_null();
    // Needed because the message carries no certificates. This one is borrowed from Users(), so
    // below only the stack is freed, with sk_X509_free, and not its element.
    sk_X509_push(signers, Users().iSender.Certificate());
    BIO* text = BIO_new(BIO_s_mem());
    // CMS_NO_SIGNER_CERT_VERIFY skips the chain check, which is why the trust store can be null;
    // the signature over the content is still verified.
    good = signedData && CMS_verify(signedData, signers, nullptr, nullptr, text,
                                    CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    BIO_free(text);
    sk_X509_free(signers);
    CMS_ContentInfo_free(signedData);
    return good;
}

void BM_CmsSealSign(benchmark::State& aState)
{
    for (auto _ : aState) {
        for (int i = 0; i < aState.range(0); ++i)
            benchmark::DoNotOptimize(CmsSealSign(*Users().iRecipients[std::size_t(i)]));
    }
}

void BM_CmsOpenVerify(benchmark::State& aState)
{
    // Prepared outside the loop, as on the worker's side, so the two opening benchmarks time the
    // same steps.
    std::vector<TBytes> sealed;
    for (int i = 0; i < aState.range(0); ++i)
        sealed.push_back(CmsSealSign(*Users().iRecipients[std::size_t(i)]));
    for (auto _ : aState) {
        for (int i = 0; i < aState.range(0); ++i) {
            if (!CmsOpenVerify(*Users().iRecipients[std::size_t(i)], sealed[std::size_t(i)]))
                aState.SkipWithError("did not open and verify");
        }
    }
}

// Process CPU time counts the worker thread's work too; wall time adds the
// thread hand-overs, which a loaded machine stretches.
BENCHMARK(BM_WorkerSealSign)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CmsSealSign)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_WorkerOpenVerify)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CmsOpenVerify)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Keeps wall and CPU time per iteration of each run.
class CTimesReporter final : public benchutil::CRatioReporter
{
public:
    // Stores the CPU time here and leaves the wall time and the console table to the base class.
    // Runs that failed are left out, so their CPU ratio prints as 0.
    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        for (const Run& run : aRuns) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                iCpuSeconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        CRatioReporter::ReportRuns(aRuns);
    }
    // Keyed by the full benchmark name, settings included. The times are in the benchmark's own
    // unit, milliseconds for the ones here, which cancels out in Ratio.
    std::map<std::string, double> iCpuSeconds;
};

// Peer over ours, so above 1 means the worker is faster: 4 ms for CMS against 5 ms for the worker
// gives 0.80. The result is 0 when either run is absent or our time is 0.
double Ratio(const std::map<std::string, double>& aTimes, const std::string& aOurs,
             const std::string& aPeer)
{
    const auto ours = aTimes.find(aOurs);
    const auto peer = aTimes.find(aPeer);
    return ours != aTimes.end() && peer != aTimes.end() && ours->second > 0
               ? peer->second / ours->second
               : 0;
}

} // namespace

int main(int aArgc, char** aArgv)
{
    Users();
    benchmark::Initialize(&aArgc, aArgv);
    CTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOpenSSL CMS time / worker time (goal >= 0.8):      CPU   wall\n");
    for (const char* operation : {"SealSign", "OpenVerify"}) {
        for (const char* recipients : {"1", "10"}) {
            // Must match the name the library builds from the argument and MeasureProcessCPUTime,
            // for example BM_WorkerSealSign/10/process_time. A change to the registrations above
            // has to be repeated here, or the ratios print as 0.00.
            const std::string suffix = std::string(operation) + "/" + recipients + "/process_time";
            std::printf("  %-10s %2s recipient(s):                     %.2f   %.2f\n", operation,
                        recipients,
                        Ratio(reporter.iCpuSeconds, "BM_Worker" + suffix, "BM_Cms" + suffix),
                        Ratio(reporter.iSeconds, "BM_Worker" + suffix, "BM_Cms" + suffix));
        }
    }
    benchmark::Shutdown();
    return 0;
}
