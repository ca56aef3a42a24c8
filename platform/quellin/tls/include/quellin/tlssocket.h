// A TLS connection that OpenSSL runs straight on the socket's descriptor:
// records go to and from the kernel without a memory BIO's extra buffers
// and copies, a read takes in many records per system call, and one call
// moves as much as the caller's buffer holds. An Asio stream (for
// asio::async_read and asio::async_write); one operation of each kind at a
// time, all on one strand or thread, as OpenSSL's object wants.
#pragma once

#include <asio.hpp>
#include <openssl/ssl.h>

#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

class TTlsSocket
{
public:
    using executor_type = asio::any_io_executor;
    using lowest_layer_type = asio::ip::tcp::socket;

    // Throws std::bad_alloc when OpenSSL has no memory for the connection.
    TTlsSocket(asio::ip::tcp::socket aSocket, SSL_CTX* aContext);
    TTlsSocket(asio::io_context& aIo, SSL_CTX* aContext);
    ~TTlsSocket();
    TTlsSocket(const TTlsSocket&) = delete;
    TTlsSocket& operator=(const TTlsSocket&) = delete;

    executor_type get_executor() noexcept { return iSocket.get_executor(); }
    asio::ip::tcp::socket& lowest_layer() noexcept { return iSocket; }
    SSL* native_handle() noexcept { return iSsl; }

    // The client's check of the server: its certificate must name aHost (a
    // DNS name or an IP address), which also goes out as the server name.
    bool SetPeerHost(const std::string& aHost);

    // What both ends of a bulk connection set on OpenSSL's object: reads
    // that take in many records at once.
    static void SetReadAhead(SSL* aSsl) noexcept;

    // On the connected socket; aHandler(std::error_code).
    template <typename H>
    void AsyncHandshake(bool aServer, H&& aHandler)
    {
        iServer = aServer;
        const auto executor = asio::get_associated_executor(aHandler, get_executor());
        Run(TOperation{EHandshake, nullptr, 0,
                       asio::bind_executor(executor,
                                           [handler = std::forward<H>(aHandler)](
                                               std::error_code aError, std::size_t) mutable {
                                               handler(aError);
                                           })},
            true);
    }

    template <typename B, typename H>
    void async_read_some(const B& aBuffers, H&& aHandler)
    {
        const asio::mutable_buffer buffer = First<asio::mutable_buffer>(aBuffers);
        Run(TOperation{ERead, buffer.data(), buffer.size(), std::forward<H>(aHandler)}, true);
    }

    template <typename B, typename H>
    void async_write_some(const B& aBuffers, H&& aHandler)
    {
        const asio::const_buffer buffer = First<asio::const_buffer>(aBuffers);
        Run(TOperation{EWrite, const_cast<void*>(buffer.data()), buffer.size(),
                       std::forward<H>(aHandler)},
            true);
    }

private:
    enum TKind
    {
        EHandshake,
        ERead,
        EWrite
    };
    enum class TWait
    {
        ENone,
        EReadable,
        EWritable
    };

    template <typename H>
    struct TOperation
    {
        TKind iKind;
        void* iData;
        std::size_t iLength;
        H iHandler;
    };

    void Construct(SSL_CTX* aContext);
    // Puts OpenSSL on the socket's descriptor before the handshake.
    bool Attach();
    // As much as can be done now; ENone once the operation is over, with
    // aDone bytes moved or aError set.
    TWait Attempt(TKind aKind, void* aData, std::size_t aLength, std::size_t& aDone,
                  std::error_code& aError);

    // Only a sequence's first non-empty buffer, as a stream's
    // *_some operations may.
    template <typename T, typename B>
    static T First(const B& aBuffers)
    {
        for (auto it = asio::buffer_sequence_begin(aBuffers);
             it != asio::buffer_sequence_end(aBuffers); ++it) {
            const T buffer(*it);
            if (buffer.size() > 0)
                return buffer;
        }
        return T();
    }

    // The first attempt comes from the initiating call, whose caller must
    // not see its handler run before the call returns.
    template <typename H>
    void Run(TOperation<H> aOperation, bool aInitiating)
    {
        std::size_t done = 0;
        std::error_code error;
        const TWait wait = iSocket.is_open()
                               ? Attempt(aOperation.iKind, aOperation.iData,
                                         aOperation.iLength, done, error)
                               : (error = asio::error::operation_aborted, TWait::ENone);
        const auto executor = asio::get_associated_executor(aOperation.iHandler, get_executor());
        if (wait != TWait::ENone) {
            iSocket.async_wait(wait == TWait::EReadable ? asio::socket_base::wait_read
                                                        : asio::socket_base::wait_write,
                               asio::bind_executor(executor, [this, operation = std::move(
                                                                        aOperation)](
                                                                 std::error_code aError) mutable {
                                   if (aError)
                                       return operation.iHandler(aError, std::size_t(0));
                                   Run(std::move(operation), false);
                               }));
            return;
        }
        if (!aInitiating)
            return aOperation.iHandler(error, done);
        asio::post(asio::bind_executor(
            executor, [handler = std::move(aOperation.iHandler), error, done]() mutable {
                handler(error, done);
            }));
    }

    asio::ip::tcp::socket iSocket;
    SSL* iSsl = nullptr;
    bool iServer = false;
    bool iAttached = false;
};
