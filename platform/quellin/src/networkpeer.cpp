// The network peer: one I/O thread per peer runs every socket operation, so
// the TLS stream is only ever touched from that thread; the stack's callers
// only encode their frame and hand it over.
#include "quellin/networkpeer.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/ssl.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "quellin/sipframe.h"
#include "quellin/siprecord.h"
#include "quellin/siptext.h"
#include "quellin/tlssocket.h"

namespace {

using TTcp = asio::ip::tcp;

// The ids from here down to 4080 are the envelopes this peer posts itself or whose answers it
// inspects on the way through; an answer or indication with another id passes on unchanged.
constexpr TInt KConnectEngineCnf = 4018;
constexpr TInt KDisconnectRsp = 4022;
constexpr TInt KSocketEngineNotification = 4024;
constexpr TInt KStopCnf = 4028;
constexpr TInt KConnectionStateInd = 4031;
constexpr TInt KRegisterCnf = 4011;
constexpr TInt KCryptReadyInd = 2068;
constexpr TInt KSetSecurityProtocolCnf = 4047;
constexpr TInt KSendReconnectCnf = 4051;
constexpr TInt KGetSecurityProtocolCnf = 4080;
// Compared with the first field of an answer. A first field of another type, or an empty field
// list, counts as a refusal.
constexpr TInt64 KAccepted = 1;
// Where the server's resumption ticket stands in the answers that carry it.
constexpr std::size_t KRegisterTicketField = 2;
constexpr std::size_t KReconnectTicketField = 1;
// An automatic login registers without a registration request.
constexpr std::size_t KCryptReadyTicketField = 5;
// What a broken connection reports: the socket component, state "lost" and
// a non-zero cause, which the keep-alive takes as a reason to disconnect.
constexpr TUint32 KSocketComponent = FourCC("SS30");
constexpr TInt64 KStateLost = 2;
constexpr TInt64 KCauseLost = 1;
// 4024's cause when the server cannot be reached.
constexpr TInt64 KCauseOffline = 1;

} // namespace

// Holds the connection and all that survives it. A request becomes a job for the I/O thread, is
// written as a tagged frame, and its answer finds the waiting handler through that tag. The held
// protocol and ticket outlive a closed stream, so a later connection can resume the session.
class CSipNetworkPeer::XLink
{
public:
    XLink() : iTls(asio::ssl::context::tls_client) {}

    // The sockets are closed in the I/O thread, which owns them. Dropping the work guard then lets
    // run() return once the aborted handlers are through, and the join keeps the members alive
    // until that has happened. If ConstructL left before starting the thread, there is nothing to
    // join.
    ~XLink()
    {
        asio::post(iIo, [this] { CloseStream(); });
        iWork.reset();
        if (iThread.joinable())
            iThread.join();
    }

    // Loads the authority file and, when one is named, the client certificate with its key. An
    // empty certificate path means the client presents no certificate.
    void ConstructL(const TSipNetworkSettings& aSettings)
    {
        SSL_CTX* native = iTls.native_handle();
        SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
        std::error_code error;
        iTls.set_verify_mode(asio::ssl::verify_peer, error);
        iTls.load_verify_file(aSettings.iAuthorityFile, error);
        if (!error && !aSettings.iCertificateFile.empty()) {
            iTls.use_certificate_chain_file(aSettings.iCertificateFile, error);
            if (!error)
                iTls.use_private_key_file(aSettings.iKeyFile, asio::ssl::context::pem, error);
            // Both files can load and still not belong together; a mismatch is turned into an
            // error so that it ends in the same leave as a missing file.
            if (!error && SSL_CTX_check_private_key(native) != 1)
                error = asio::error::invalid_argument;
        }
        if (error)
            User::Leave(KErrNotFound);
        // Started last, so that a leave above happens before any thread runs on this object.
        iThread = std::thread([this] { iIo.run(); });
    }

    // Shares its lock with Answer, which holds it while posting. Setting null therefore waits for
    // a post in progress, and afterwards the old poster is not used again. The mutex is not
    // recursive, so a poster must not come back here from within a post.
    void SetPoster(MSipStackPoster* aPoster) noexcept
    {
        std::lock_guard lock(iPosterLock);
        iPoster = aPoster;
    }

    // Runs in the caller's thread and does not wait for the network. The request is valid only
    // during the call, so each job captures copies or finished bytes, never a reference to
    // aRequest.
    void HandleRequestL(const TSipRequest& aRequest)
    {
        MEnvelopeHandler* handler = aRequest.iHandler;
        switch (aRequest.iOperation) {
        case TSipOperation::EConnectEngine:
            // Field 1 is the text argument of ConnectEngineL, which is not used here, so the port
            // is field 2. ReconnectSocketL has no such text and its port is field 1.
            Post([=, this, host = SipUtf8(aRequest.Text(0)), port = aRequest.Number(2)] {
                Connect(host, port, handler, KConnectEngineCnf);
            });
            return;
        case TSipOperation::EReconnectSocket:
            Post([=, this, host = SipUtf8(aRequest.Text(0)), port = aRequest.Number(1)] {
                Connect(host, port, handler, KSocketEngineNotification);
            });
            return;
        case TSipOperation::EDisconnect:
            Post([=, this] {
                // The close comes before the answer, so whoever receives 4022 can count on the old
                // stream being shut. With no connection open the answer is posted all the same.
                CloseStream();
                Answer(handler, KDisconnectRsp, {});
            });
            return;
        case TSipOperation::EStop:
            Post([=, this] {
                CloseStream();
                Answer(handler, KStopCnf, {});
            });
            return;
        case TSipOperation::EReset:
            // Mode 0 comes before a logout: nothing is to be resumed.
            if (aRequest.Number(0) == 0)
                Post([this] { ForgetSession(); });
            return;
        case TSipOperation::ESetAccessPoint:
            // Accepted without effect: nothing goes to the server and no answer is posted.
            return;
        case TSipOperation::EGetSecurityProtocol:
            // The stack holds the protocol across a lost connection, so that
            // the keep-alive can tell a resumption from a new login.
            Post([=, this] { Answer(handler, KGetSecurityProtocolCnf, {iHeldProtocol}); });
            // Answered from memory without asking the server, so it works offline too. The value
            // is 0 when no protocol has been accepted or the session was forgotten.
            return;
        default:
            break;
        }
        if (aRequest.iOperation == TSipOperation::EStop ||
            aRequest.iOperation == TSipOperation::EDeregister)
            Post([this] { ForgetSession(); });
        // Drawn in the callers' threads, hence the atomic. The first request gets tag 1, the next
        // 2, and so on; the tag is what ties an answer to its request.
        const TUint32 tag = iNextTag.fetch_add(1) + 1;
        const TSipOperation operation = aRequest.iOperation;
        // Remembered with the tag, because the answer says only whether the protocol was accepted,
        // and KeepSession needs to know which one was asked for.
        const TInt64 protocol = operation == TSipOperation::ESetSecurityProtocol
                                    ? aRequest.Number(0)
                                    : 0;
        // The ticket proves the resumed session is ours; the manager never
        // sees it, so that frame is made in the I/O thread, which holds it.
        if (operation == TSipOperation::ESendReconnect) {
            TSipFrame frame{TSipFrameKind::ERequest, TInt(operation), tag, aRequest.iTimeout,
                            aRequest.iArgs};
            Post([this, tag, handler, operation, protocol, frame = std::move(frame)]() mutable {
                // The ticket goes last, after the caller's own fields, and is read when the job
                // runs, so it is the latest one held. With none held an empty field is sent in its
                // place.
                frame.iFields.push_back(iTicket);
                std::string bytes;
                if (TrapLeave([&] { bytes = EncodeSipFrameL(frame); }) == KErrNone)
                    SendRequest(tag, {handler, operation, protocol}, std::move(bytes));
            });
            return;
        }
        // Any other is made here, straight from the caller's fields: an
        // attachment block is copied once into its frame.
        std::string bytes;
        // A request that cannot be encoded is dropped here: nothing is queued, no answer follows,
        // and the caller sees no leave.
        if (TrapLeave([&] {
                bytes = EncodeSipFrameL(TSipFrameKind::ERequest, TInt(operation), tag,
                                        aRequest.iTimeout, aRequest.iArgs);
            }) != KErrNone)
            return;
        Post([this, tag, handler, operation, protocol, bytes = std::move(bytes)]() mutable {
            SendRequest(tag, {handler, operation, protocol}, std::move(bytes));
        });
    }

private:
    // Queues work for the I/O thread and never runs it inside the call, even when called from that
    // thread. CloseStream relies on this to delay its clean-up until the running handler has
    // returned.
    template <typename F>
    void Post(F&& aWork)
    {
        asio::post(iIo, std::forward<F>(aWork));
    }

    // Posts one record to the stack: to aHandler as an answer, or, when that is null, as an
    // indication to the handler the stack was started with. Once the stack is gone the fields are
    // simply discarded. The lock stays held through the post so that the poster cannot be
    // withdrawn midway.
    void Answer(MEnvelopeHandler* aHandler, TInt aId, std::vector<TSipValue> aFields,
                TInt aParam = 0)
    {
        std::lock_guard lock(iPosterLock);
        if (iPoster == nullptr)
            return;
        auto* record = new CSipRecord(std::move(aFields));
        TrapLeave([&] {
            if (aHandler != nullptr)
                iPoster->PostAnswerL(aHandler, aId, aParam, record);
            else
                iPoster->PostIndicationL(aId, aParam, record);
        });
    }

    // Resolves, connects and shakes hands, each step starting in the callback of the one before.
    // An earlier connection or attempt is closed first, and a superseded attempt answers nothing.
    // Success gives 4018 the field 1 and 4024 the fields 1, 0; failure gives them 0 and 0, 1.
    void Connect(const std::string& aHost, TInt64 aPort, MEnvelopeHandler* aHandler, TInt aAnswer)
    {
        CloseStream();
        // Taken after CloseStream has raised the number, so that this attempt carries its own
        // generation. Each callback compares it before touching the raw stream pointer, which is
        // only good while the attempt is current.
        const TUint64 generation = iGeneration;
        auto stream = std::make_unique<TTlsSocket>(iIo, iTls.native_handle());
        const bool checked = stream->SetPeerHost(aHost);
        TTlsSocket* raw = stream.get();
        iConnecting = std::move(stream);
        // A changed generation means that CloseStream has already taken this attempt away, and
        // iConnecting may by now belong to a newer one, which must be left alone.
        auto fail = [=, this] {
            if (generation != iGeneration)
                return;
            iConnecting.reset();
            if (aAnswer == KConnectEngineCnf)
                Answer(aHandler, aAnswer, {TInt64(0)});
            else
                Answer(aHandler, aAnswer, {TInt64(0), KCauseOffline});
        };
        // The host is refused before any lookup, and the handler still gets the failure answer.
        if (!checked)
            return fail();
        iResolver.async_resolve(
            aHost, std::to_string(aPort),
            [=, this](std::error_code aError, TTcp::resolver::results_type aResults) {
                if (aError || generation != iGeneration)
                    return fail();
                asio::async_connect(
                    raw->lowest_layer(), aResults,
                    [=, this](std::error_code aConnectError, const TTcp::endpoint&) {
                        if (aConnectError || generation != iGeneration)
                            return fail();
                        // Sends small frames at once instead of letting TCP hold them back to join
                        // them with later data.
                        raw->lowest_layer().set_option(TTcp::no_delay(true));
                        raw->AsyncHandshake(
                            false, [=, this](std::error_code aHandshakeError) {
                                if (aHandshakeError || generation != iGeneration)
                                    return fail();
                                // Only now does SendRequest see a stream. Requests made while the
                                // connection is still being set up are dropped like those made
                                // offline.
                                iStream = std::move(iConnecting);
                                if (aAnswer == KConnectEngineCnf)
                                    Answer(aHandler, aAnswer, {TInt64(1)});
                                else
                                    Answer(aHandler, aAnswer, {TInt64(1), TInt64(0)});
                                ReadHeader(generation);
                            });
                    });
            });
    }

    // A close that the manager asked for reports nothing; stale callbacks of
    // the old connection see another generation and stop.
    void CloseStream()
    {
        // Say a read was started under generation 3. This makes it 4, so the aborted read comes
        // back with 3, and Lost returns without posting 4031.
        ++iGeneration;
        iResolver.cancel();
        for (auto* stream : {iStream.get(), iConnecting.get()}) {
            if (stream != nullptr) {
                std::error_code ignored;
                stream->lowest_layer().close(ignored);
            }
        }
        // The streams stay until their pending handlers have run.
        if (iStream != nullptr)
            iClosed.push_back(std::move(iStream));
        if (iConnecting != nullptr)
            iClosed.push_back(std::move(iConnecting));
        // The caller may be a callback of the very stream being closed, so destruction waits for a
        // later job. The count covers the streams present now, leaving those closed afterwards to
        // their own job.
        Post([this, keep = iClosed.size()] {
            if (iClosed.size() >= keep)
                iClosed.erase(iClosed.begin(), iClosed.begin() + std::ptrdiff_t(keep));
        });
        iOutgoing.clear();
        // Requests still waiting on this connection get no answer. Their handlers are forgotten
        // here, so a tag from the old connection matches nothing on the next.
        iAwaited.clear();
    }

    // Closes and reports a connection that failed by itself. When a read and a write fail
    // together, the first call raises the generation and the second returns at once, so 4031 is
    // posted once for each lost connection.
    void Lost(TUint64 aGeneration)
    {
        if (aGeneration != iGeneration)
            return;
        CloseStream();
        Answer(nullptr, KConnectionStateInd,
               {TInt64(KSocketComponent), KStateLost, KCauseLost});
    }

    // Starts the read loop: header, body, Deliver, then the next header. One read is outstanding
    // at a time, which is why iHeader and iBody can be shared by all frames of a connection.
    void ReadHeader(TUint64 aGeneration)
    {
        asio::async_read(*iStream, asio::buffer(iHeader),
                         [=, this](std::error_code aError, std::size_t) {
                             if (aError || aGeneration != iGeneration)
                                 return Lost(aGeneration);
                             const TInt length = SipFrameBodyLength(iHeader);
                             // A negative length marks a header that was not accepted. The start
                             // of the next frame can then no longer be found, so the connection is
                             // given up.
                             if (length < 0)
                                 return Lost(aGeneration);
                             iBody.resize(std::size_t(length));
                             ReadBody(aGeneration);
                         });
    }

    void ReadBody(TUint64 aGeneration)
    {
        asio::async_read(*iStream, asio::buffer(iBody),
                         [=, this](std::error_code aError, std::size_t) {
                             if (aError || aGeneration != iGeneration)
                                 return Lost(aGeneration);
                             // A frame that makes no sense ends the connection just as a socket
                             // error does.
                             if (!Deliver())
                                 return Lost(aGeneration);
                             ReadHeader(aGeneration);
                         });
    }

    // False for a frame that is not an answer or indication of the server's.
    bool Deliver()
    {
        TSipFrame frame;
        TBool decoded = false;
        if (TrapLeave([&] { decoded = DecodeSipFrameL(iBody.data(), TInt(iBody.size()), frame); }) !=
                KErrNone ||
            !decoded)
            return false;
        if (frame.iKind == TSipFrameKind::EIndication) {
            // Indications skip KeepSession, so no ticket or protocol is taken from them.
            Answer(nullptr, frame.iCode, std::move(frame.iFields), frame.iParam);
            return true;
        }
        if (frame.iKind != TSipFrameKind::EAnswer)
            return false;
        const auto awaited = iAwaited.find(frame.iTag);
        // A tag nobody waits for, including a second answer to the same request, counts as a
        // broken frame and costs the connection.
        if (awaited == iAwaited.end())
            return false;
        // Copied because the erase destroys the entry it came from.
        const TAwaited request = awaited->second;
        iAwaited.erase(awaited);
        // Must come before Answer, which moves the fields away; the ticket has to be kept and cut
        // out first.
        KeepSession(request, frame);
        Answer(request.iHandler, frame.iCode, std::move(frame.iFields), frame.iParam);
        return true;
    }

    // What is remembered for each sent request, since the answering frame brings back only the
    // tag.
    struct TAwaited
    {
        MEnvelopeHandler* iHandler;
        TSipOperation iOperation;
        // The code a security-protocol request asked for.
        TInt64 iProtocol;
    };

    // A request without a connection goes nowhere; its service's time-out
    // and the earlier 4031 tell the rest.
    void SendRequest(TUint32 aTag, const TAwaited& aAwaited, std::string aBytes)
    {
        if (iStream == nullptr)
            return;
        iAwaited[aTag] = aAwaited;
        Send(std::move(aBytes));
    }

    // What a resumption needs: the protocol the server took and its latest
    // ticket, which is taken out of the answer.
    void KeepSession(const TAwaited& aRequest, TSipFrame& aAnswer)
    {
        const auto accepted = [&] {
            const auto* result =
                aAnswer.iFields.empty() ? nullptr : std::get_if<TInt64>(&aAnswer.iFields[0]);
            return result != nullptr && *result == KAccepted;
        };
        // Keeps the field at aIndex and removes it, so later fields move down by one: from a 4011
        // with fields 1, a, ticket, b the manager gets 1, a, b. A field that is not a byte string
        // is removed too, but the old ticket stays. An answer too short for the index is left as
        // it is.
        const auto takeTicket = [&](std::size_t aIndex) {
            if (aIndex >= aAnswer.iFields.size())
                return;
            if (const auto* ticket = std::get_if<std::string>(&aAnswer.iFields[aIndex]))
                iTicket = *ticket;
            aAnswer.iFields.erase(aAnswer.iFields.begin() + std::ptrdiff_t(aIndex));
        };
        // The operation is checked as well as the id, because iProtocol holds a real code only for
        // this operation and 0 for the others.
        if (aRequest.iOperation == TSipOperation::ESetSecurityProtocol &&
            aAnswer.iCode == KSetSecurityProtocolCnf && accepted())
            iHeldProtocol = aRequest.iProtocol;
        else if (aAnswer.iCode == KRegisterCnf && accepted())
            takeTicket(KRegisterTicketField);
        else if (aAnswer.iCode == KSendReconnectCnf && accepted())
            takeTicket(KReconnectTicketField);
        else if (aAnswer.iCode == KCryptReadyInd && accepted())
            takeTicket(KCryptReadyTicketField);
    }

    // Ends the chance of resuming: the next protocol query answers 0 and the next reconnect
    // carries an empty ticket. The connection itself stays open.
    void ForgetSession() noexcept
    {
        iHeldProtocol = 0;
        std::fill(iTicket.begin(), iTicket.end(), '\0');
        iTicket.clear();
    }

    void Send(std::string aBytes)
    {
        iOutgoing.push_back(std::move(aBytes));
        // A length of 1 means that the queue was empty and no write is running. Otherwise the
        // running write's callback takes this frame in its turn, so frames never mix on the
        // stream.
        if (iOutgoing.size() == 1)
            WriteNext(iGeneration);
    }

    void WriteNext(TUint64 aGeneration)
    {
        // asio only refers to the bytes, so the frame stays at the front of the queue while it is
        // written. Appending to a deque leaves references to its elements valid, so later calls of
        // Send do not disturb it.
        asio::async_write(*iStream, asio::buffer(iOutgoing.front()),
                          [=, this](std::error_code aError, std::size_t) {
                              if (aError || aGeneration != iGeneration)
                                  return Lost(aGeneration);
                              iOutgoing.pop_front();
                              if (!iOutgoing.empty())
                                  WriteNext(aGeneration);
                          });
    }

    // Declared first and so destroyed last: the resolver and the streams below refer to it.
    asio::io_context iIo;
    asio::executor_work_guard<asio::io_context::executor_type> iWork{iIo.get_executor()};
    asio::ssl::context iTls;
    TTcp::resolver iResolver{iIo};
    std::thread iThread;

    std::mutex iPosterLock;
    MSipStackPoster* iPoster = nullptr;
    std::atomic<TUint32> iNextTag{0};

    // I/O thread only.
    TUint64 iGeneration = 0;
    std::unique_ptr<TTlsSocket> iStream;
    std::unique_ptr<TTlsSocket> iConnecting;
    std::vector<std::unique_ptr<TTlsSocket>> iClosed;
    std::deque<std::string> iOutgoing;
    // By tag. An entry goes when its answer arrives or the connection closes.
    std::map<TUint32, TAwaited> iAwaited;
    TInt64 iHeldProtocol = 0;
    std::string iTicket;
    TUint8 iHeader[KSipFrameHeaderLength] = {};
    std::vector<TUint8> iBody;
};

CSipNetworkPeer::CSipNetworkPeer() = default;

// Defined here because deleting iLink needs the complete XLink, which only this file has.
CSipNetworkPeer::~CSipNetworkPeer() = default;

// The unique_ptr owns the peer until construction has succeeded; after that the caller does.
CSipNetworkPeer* CSipNetworkPeer::NewL(const TSipNetworkSettings& aSettings)
{
    std::unique_ptr<CSipNetworkPeer> self(new CSipNetworkPeer);
    self->ConstructL(aSettings);
    return self.release();
}

void CSipNetworkPeer::ConstructL(const TSipNetworkSettings& aSettings)
{
    iLink = std::make_unique<XLink>();
    iLink->ConstructL(aSettings);
}

void CSipNetworkPeer::OnStackStarted(MSipStackPoster& aPoster)
{
    iLink->SetPoster(&aPoster);
}

// The poster argument is not needed, as the link keeps the one given at OnStackStarted.
void CSipNetworkPeer::HandleRequestL(const TSipRequest& aRequest, MSipStackPoster& /*aPoster*/)
{
    iLink->HandleRequestL(aRequest);
}

// After this returns nothing more is posted. The I/O thread and any open connection go on until
// the peer itself is deleted.
void CSipNetworkPeer::OnStackDeleted() noexcept
{
    iLink->SetPoster(nullptr);
}
