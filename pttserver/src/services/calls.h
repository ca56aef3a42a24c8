// The calls the server holds: who is in each, the members' key blocks it
// passes on (it never learns the call key), and each call's voice relay.
#pragma once

#include <asio.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../relay.h"

namespace pttserver {

class TServer;

struct TCallMember
{
    enum TState
    {
        EInvited,
        EJoined,
        ELeft,
    };
    std::string iAddress;
    TState iState = EInvited;
    // The member's own key block, passed to those who take its key.
    std::string iBlock;
    // Holds the call key and was told that its voice may start: the caller
    // from the start, the others once they were sent the key.
    bool iInVoice = false;
};

struct TCall
{
    std::string iSession;
    std::string iText;
    std::string iCaller;
    std::vector<TCallMember> iMembers;
    std::shared_ptr<TRelay> iRelay;

    TCallMember* Find(const std::string& aAddress);
    std::size_t Count(TCallMember::TState aState) const;
};

class TCallRegistry
{
public:
    TCallRegistry(asio::io_context& aIo, TServer& aServer) : iIo(aIo), iServer(aServer) {}
    ~TCallRegistry();

    // Calls run under this lock.
    std::mutex& Lock() noexcept { return iLock; }
    // Under the lock.
    TCall* Find(const std::string& aSession);
    TCall& Add(const std::string& aSession, const std::string& aListen);
    void Remove(const std::string& aSession);
    std::vector<std::string> SessionsOf(const std::string& aAddress);
    // Every relay, now and later.
    void SetForwarding(bool aForwarding);

private:
    asio::io_context& iIo;
    TServer& iServer;
    std::mutex iLock;
    std::map<std::string, TCall> iCalls;
    bool iForwarding = true;
};

// The server hangs up every call of aAddress (the administrator's command);
// a connection that goes leaves its calls the same way.
void HangUpCallsOf(TServer& aServer, const std::string& aAddress, bool aByServer);

} // namespace pttserver
