// The TLS socket between two ends in one process over loopback, with the
// test authority's certificates: large and small messages both ways
// through small kernel buffers, and the client's check of the server's
// name.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quellin/tlssocket.h"

namespace {

using TTcp = asio::ip::tcp;
// The longest that RunUntil waits, so a stalled connection ends as a failed test and not as a
// hang.
constexpr auto KBound = std::chrono::seconds(20);

class TlsSocketTest : public ::testing::Test
{
protected:
    // Runs once for all tests of the suite. The script gets the directory as its argument and must
    // leave server.pem, server.key and authority.pem there. The process id in the name keeps runs
    // at the same time apart, and the quotes keep each path one word for the shell.
    static void SetUpTestSuite()
    {
        iPki = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("tlssocket-" + std::to_string(::getpid())));
        const std::string command =
            std::string("'") + PTT_AUTHORITY_SCRIPT + "' '" + iPki->string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*iPki);
        delete iPki;
    }

    TlsSocketTest()
    {
        SSL_CTX_set_min_proto_version(iServerContext.get(), TLS1_3_VERSION);
        SSL_CTX_set_min_proto_version(iClientContext.get(), TLS1_3_VERSION);
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(iServerContext.get(),
                                                     (*iPki / "server.pem").c_str()),
                  1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(iServerContext.get(),
                                              (*iPki / "server.key").c_str(), SSL_FILETYPE_PEM),
                  1);
        EXPECT_EQ(SSL_CTX_load_verify_locations(iClientContext.get(),
                                                (*iPki / "authority.pem").c_str(), nullptr),
                  1);
        // Without this a client's handshake goes through even when the certificate does not
        // verify, and the refusals tested below would not happen.
        SSL_CTX_set_verify(iClientContext.get(), SSL_VERIFY_PEER, nullptr);
        iAcceptor.open(TTcp::v4());
        // Port 0 lets the system choose a free one; Connect asks the acceptor for it through
        // local_endpoint.
        iAcceptor.bind({asio::ip::address_v4::loopback(), 0});
        iAcceptor.listen();
    }

    // Both ends connected over loopback with their handshakes done; the
    // client checks the server's certificate against aHost. Small kernel
    // buffers make every large write and read wait part way.
    bool Connect(const std::string& aHost, std::error_code& aClientError)
    {
        TTcp::socket accepted(iIo);
        iClient = std::make_unique<TTlsSocket>(iIo, iClientContext.get());
        // The name is set before the handshake starts, because the certificate is checked against
        // it during the handshake.
        if (!iClient->SetPeerHost(aHost))
            return false;
        bool serverDone = false;
        bool clientDone = false;
        std::error_code serverError;
        // The accept is waiting before the client connects, and both ends then advance inside the
        // one RunUntil below. The server's stream is made only here, since it takes over the
        // accepted socket.
        iAcceptor.async_accept(accepted, [&](std::error_code aError) {
            if (aError)
                return;
            SmallBuffers(accepted);
            iServer = std::make_unique<TTlsSocket>(std::move(accepted), iServerContext.get());
            iServer->AsyncHandshake(true, [&](std::error_code aError) {
                serverError = aError;
                serverDone = true;
            });
        });
        iClient->lowest_layer().async_connect(iAcceptor.local_endpoint(), [&](std::error_code
                                                                                  aError) {
            if (aError) {
                aClientError = aError;
                clientDone = true;
                return;
            }
            SmallBuffers(iClient->lowest_layer());
            iClient->AsyncHandshake(false, [&](std::error_code aError) {
                aClientError = aError;
                clientDone = true;
                // A refused server sees the connection end.
                if (aError)
                    iClient->lowest_layer().close();
            });
        });
        // Waits for both ends, since either may finish first. When the client refuses, closing its
        // socket is what lets the server's handshake end too.
        RunUntil([&] { return clientDone && serverDone; });
        return clientDone && !aClientError && !serverError;
    }

    // The large test message is more than 32 times the 32768 bytes asked for here.
    static void SmallBuffers(TTcp::socket& aSocket)
    {
        aSocket.set_option(TTcp::no_delay(true));
        aSocket.set_option(asio::socket_base::send_buffer_size(32768));
        aSocket.set_option(asio::socket_base::receive_buffer_size(32768));
    }

    template <typename F>
    void RunUntil(F aDone)
    {
        const auto end = std::chrono::steady_clock::now() + KBound;
        // A context that has run out of work stays stopped, and run_for would return at once
        // without this. Connect and Carry run it several times in one test.
        iIo.restart();
        while (!aDone() && std::chrono::steady_clock::now() < end)
            iIo.run_for(std::chrono::milliseconds(50));
    }

    // aMessages written in turn by one end and read by the other with
    // exactly their sizes.
    std::vector<std::string> Carry(TTlsSocket& aFrom, TTlsSocket& aTo,
                                   const std::vector<std::string>& aMessages)
    {
        std::vector<std::string> received;
        std::size_t written = 0;
        bool failed = false;
        // A std::function, because the completion handler has to call it again by name. It and the
        // other locals are captured by reference and must outlive the operations, which run inside
        // RunUntil below.
        std::function<void()> writeNext = [&] {
            if (written == aMessages.size())
                return;
            asio::async_write(aFrom, asio::buffer(aMessages[written]),
                              [&](std::error_code aError, std::size_t) {
                                  failed |= bool(aError);
                                  ++written;
                                  if (!aError)
                                      writeNext();
                              });
        };
        std::string buffer;
        std::function<void()> readNext = [&] {
            if (received.size() == aMessages.size())
                return;
            // The buffer gets the exact size of the next message, and async_read completes only
            // when it is full. The text is copied into received before the next round reuses the
            // buffer.
            buffer.assign(aMessages[received.size()].size(), '\0');
            asio::async_read(aTo, asio::buffer(buffer), [&](std::error_code aError, std::size_t) {
                failed |= bool(aError);
                received.push_back(buffer);
                if (!aError)
                    readNext();
            });
        };
        // Both directions of work are started before the context runs. A large write can finish
        // only while the other end reads, so waiting for the writes first would stall.
        writeNext();
        readNext();
        RunUntil([&] { return failed || received.size() == aMessages.size(); });
        EXPECT_FALSE(failed);
        return received;
    }

    // Shared by all tests of the suite: set in SetUpTestSuite, deleted in TearDownTestSuite.
    static inline std::filesystem::path* iPki = nullptr;
    // Declared first and so destroyed last, after the acceptor and the sockets that use it. The
    // two TLS contexts likewise outlive the sockets declared after them.
    asio::io_context iIo;
    TTcp::acceptor iAcceptor{iIo};
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> iServerContext{
        SSL_CTX_new(TLS_server_method()), SSL_CTX_free};
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> iClientContext{
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
    std::unique_ptr<TTlsSocket> iServer;
    std::unique_ptr<TTlsSocket> iClient;
};

// A large message among small ones, each read with its exact size: records
// that a read took in ahead are delivered without waiting for the socket.
TEST_F(TlsSocketTest, CarriesLargeAndSmallMessagesBothWays)
{
    std::error_code error;
    ASSERT_TRUE(Connect("localhost", error)) << error.message();
    // 1048593 bytes. A TLS record holds at most 16384 bytes of plain text, so this message needs
    // at least 65 records and the one of 40000 bytes at least three.
    std::string large(1024 * 1024 + 17, '\0');
    // i * 131 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern from one 4096-byte
    // stretch to the next, so a lost or misplaced stretch shows in the comparison.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 + i / 4096);
    const std::vector<std::string> messages = {"head", large, "a", std::string(40000, 'x'),
                                               "tail of it"};
    EXPECT_EQ(Carry(*iClient, *iServer, messages), messages);
    EXPECT_EQ(Carry(*iServer, *iClient, messages), messages);
}

TEST_F(TlsSocketTest, TheServersCertificateMustNameTheHost)
{
    const struct
    {
        const char* iHost;
        bool iAccepted;
    } cases[] = {{"localhost", true},
                 {"127.0.0.1", true},
                 {"otherhost", false},
                 {"127.0.0.2", false}};
    for (const auto& each : cases) {
        std::error_code error;
        EXPECT_EQ(Connect(each.iHost, error), each.iAccepted) << each.iHost;
        // Tells a refusal from a timeout: Connect is false for both, but only a refusal sets the
        // client's error.
        EXPECT_EQ(bool(error), !each.iAccepted) << each.iHost;
    }
}

} // namespace
