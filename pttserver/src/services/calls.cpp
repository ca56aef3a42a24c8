// Calls: invites of users and groups, ringing, the answers, joins and
// leaves, hang-ups, the relay of the members' key blocks, and the media
// address of each call's voice relay.
#include "calls.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <iostream>

#include "../connection.h"
#include "../server.h"
#include "../services.h"
#include "quellin/siptext.h"

namespace pttserver {

namespace {

// Envelope ids of the call signalling the clients get.
constexpr TInt KClientInviteCnf = 2010;
constexpr TInt KUserJoinedInd = 2011;
constexpr TInt KUserLeftInd = 2013;
constexpr TInt KServerInviteInd = 2016;
constexpr TInt KUserLeftCnf = 2194;
constexpr TInt KRingingInd = 4088;
constexpr TInt KHangUpInd = 4089;
constexpr TInt KSecuringReq = 4092;
constexpr TInt KInCallInd = 4094;

// Kinds of an invite. KNewCall opens a call, or names more people for a listed member's call with
// the same id; KJoin brings a listed member back in; KInviteToCall is taken only from a joined
// member.
constexpr TInt64 KNewCall = 2;
constexpr TInt64 KJoin = 3;
constexpr TInt64 KInviteToCall = 4;
// Which block a securing message carries. Members answer with KMemberBlock, and SecuringAnswer
// passes that answer on marked as KCallKeyBlock.
constexpr TInt64 KMemberBlock = 1;
constexpr TInt64 KCallKeyBlock = 2;
constexpr TInt64 KJoinedStatus = 0x01;
// Hang-up causes: the session ends; who ended it: another member, the
// server; a member left, the session goes on; a member declined.
constexpr TInt64 KSessionEnds = 0x10;
// The lower bits tell who or what caused the hang-up and are combined with KSessionEnds when the
// call is over: 0x10 | 0x02 = 0x12 is a refusal that ends the call, while 0x02 alone leaves the
// others talking.
constexpr TInt64 KOtherEnded = 0x01;
constexpr TInt64 KServerEnded = 0x08;
constexpr TInt64 KMemberLeft = 0x04;
constexpr TInt64 KDeclined = 0x02;
// Last field of KUserLeftInd: one member went and the call goes on, or the call ended with that
// leave.
constexpr TInt64 KLeaveReason = 1;
constexpr TInt64 KSessionEndedReason = 2;
// The cause sent with every refused invite here, also when the caller or the session is not
// accepted.
constexpr TInt64 KNobodyToCall = 3;
constexpr std::size_t KSessionIdLength = 16;

using TTexts = std::vector<std::u16string>;
using TNumbers = std::vector<TInt64>;

// A user on the session is not enough: the server must also hold this very connection as the
// user's registration. Otherwise the result is null, which callers have to test.
const TUser* Registered(TContext& aContext)
{
    const TUser* user = aContext.iConnection.Session().iUser;
    return user != nullptr && aContext.iServer.IsRegistered(*user, aContext.iConnection) ? user
                                                                                         : nullptr;
}

// The requesting member, when the own address of the request is its own.
const TUser* Caller(TContext& aContext, std::size_t aOwnField)
{
    // The request's address is lowered before the comparison, so its case does not matter. A
    // missing registration and a foreign address both give null, and the handlers treat them
    // alike.
    const TUser* user = Registered(aContext);
    if (user == nullptr || LowerAscii(aContext.iRequest.Text(aOwnField)) != user->iAddress)
        return nullptr;
    return user;
}

// The result refers into the request's frame, so it is valid only as long as the request. A
// missing field and a field of another type both throw.
const TTexts& TextList(const TRequest& aRequest, std::size_t aIndex)
{
    const auto& fields = aRequest.Frame().iFields;
    const auto* list = aIndex < fields.size() ? std::get_if<TTexts>(&fields[aIndex]) : nullptr;
    if (list == nullptr)
        throw TBadRequest("field " + std::to_string(aIndex) + " is no text list");
    return *list;
}

std::string NewSessionId()
{
    // The id is filled in place. A failed draw throws, so a call never starts under a predictable
    // id.
    std::string id(KSessionIdLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), int(id.size())) != 1)
        throw std::runtime_error("no random bytes");
    return id;
}

std::string NameOf(TServer& aServer, const std::string& aAddress)
{
    // An address the configuration does not know stands for its own name, so the clients still
    // have something to show.
    const TUser* user = aServer.Config().FindUser(aAddress);
    return user != nullptr ? user->iName : aAddress;
}

// The server's time as the voice start takes it.
std::string ServerTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The trailing Z in the format promises UTC, hence gmtime_r and not local time; it also writes
    // to the caller's buffer, so threads do not share a result. The text takes 20 characters and
    // its terminator.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The call's members (not those who left) as the four parallel lists.
void AppendParticipants(TServer& aServer, const TCall& aCall, std::vector<TSipValue>& aFields)
{
    // Entry n of each list belongs to the same member, so a member is either added to all four or
    // skipped in all. Someone invited but not yet joined is listed with status 0.
    TTexts addresses;
    TTexts names;
    TNumbers statuses;
    TNumbers sources;
    for (const TCallMember& member : aCall.iMembers) {
        if (member.iState == TCallMember::ELeft)
            continue;
        addresses.push_back(Wide(member.iAddress));
        names.push_back(Wide(NameOf(aServer, member.iAddress)));
        statuses.push_back(member.iState == TCallMember::EJoined ? KJoinedStatus : 0);
        sources.push_back(0);
    }
    aFields.emplace_back(std::move(addresses));
    aFields.emplace_back(std::move(names));
    aFields.emplace_back(std::move(statuses));
    aFields.emplace_back(std::move(sources));
}

void IndicateTo(TServer& aServer, const std::string& aAddress, TInt aId,
                std::vector<TSipValue> aFields)
{
    // A user without a registered connection simply misses the indication; nothing is queued or
    // reported back. The state of the call must therefore never depend on its delivery.
    if (const auto connection = aServer.RegisteredConnection(aAddress))
        connection->Send({TSipFrameKind::EIndication, aId, 0, 0, std::move(aFields)});
}

// To every joined member but aExcept.
void IndicateJoined(TServer& aServer, const TCall& aCall, const std::string& aExcept, TInt aId,
                    const std::vector<TSipValue>& aFields)
{
    // Only joined members are reached, so a handler changes the member's state first and indicates
    // afterwards. The fields are copied for each recipient because IndicateTo consumes its own.
    for (const TCallMember& member : aCall.iMembers) {
        if (member.iState == TCallMember::EJoined && member.iAddress != aExcept)
            IndicateTo(aServer, member.iAddress, aId, aFields);
    }
}

void OfferTo(TServer& aServer, const TCall& aCall, const std::string& aInvitee, TInt64 aKind,
             const std::string& aKeyBlock)
{
    // The offer carries all an invitee needs to answer and send voice: the caller, the session,
    // the relay's address and port, and the participants. New invitees must be in iMembers before
    // this runs, or the list would lack them.
    std::vector<TSipValue> fields{Wide(aCall.iCaller), Wide(NameOf(aServer, aCall.iCaller)),
                                  aCall.iSession, Wide(aCall.iText),
                                  Wide(aServer.Config().iListen), TInt64(aCall.iRelay->Port()),
                                  aKind};
    AppendParticipants(aServer, aCall, fields);
    fields.emplace_back(aKeyBlock);
    fields.emplace_back(TInt64(0));
    IndicateTo(aServer, aInvitee, KServerInviteInd, std::move(fields));
}

void AnswerInvite(TContext& aContext, TInt64 aResult, TInt64 aCause, const TCall* aCall,
                  const std::string& aSession)
{
    // A null aCall means refusal. The answer keeps its shape of twelve fields either way: without
    // a call the address is empty, the port is 0 and four empty lists take the participants'
    // place.
    std::vector<TSipValue> fields{aResult,
                                  aCause,
                                  aSession,
                                  Wide(aCall != nullptr ? aContext.iServer.Config().iListen : ""),
                                  TInt64(aCall != nullptr ? aCall->iRelay->Port() : 0),
                                  Wide(aCall != nullptr ? aCall->iText : ""),
                                  TInt64(0),
                                  std::u16string()};
    if (aCall != nullptr) {
        AppendParticipants(aContext.iServer, *aCall, fields);
    } else {
        fields.insert(fields.end(), {TTexts(), TTexts(), TNumbers(), TNumbers()});
    }
    aContext.Answer(KClientInviteCnf, std::move(fields));
}

// The users an invite names: a group stands for its members.
std::vector<std::string> Invitees(TServer& aServer, const TTexts& aAddresses,
                                  const std::string& aCaller)
{
    std::vector<std::string> invitees;
    // Drops the caller, addresses that are no configured user, and repeats. If A invites a group
    // of A, B and C and also names B, the result is B and C, each once.
    const auto add = [&](const std::string& aAddress) {
        if (aAddress != aCaller && aServer.Config().FindUser(aAddress) != nullptr &&
            std::find(invitees.begin(), invitees.end(), aAddress) == invitees.end())
            invitees.push_back(aAddress);
    };
    for (const std::u16string& wide : aAddresses) {
        const std::string address = LowerAscii(SipUtf8(wide));
        const auto group = aServer.Config().iGroups.find(address);
        // An address that is no group is taken as a single user; add then decides whether it
        // exists.
        if (group == aServer.Config().iGroups.end()) {
            add(address);
            continue;
        }
        // Groups do not list their users here; membership is read from each user's own group list,
        // so all users are walked.
        for (const auto& [member, user] : aServer.Config().iUsers) {
            if (std::find(user.iGroups.begin(), user.iGroups.end(), address) != user.iGroups.end())
                add(member);
        }
    }
    return invitees;
}

// A call with fewer than two members left, and nobody still asked, is over:
// the others hear it with aCause (a hang-up) or as the session's end (a
// leave). Under the registry's lock.
void EndIfOver(TServer& aServer, TCall& aCall, const std::string& aWho, bool aLeave)
{
    // One joined member with someone still ringing keeps the call alive; one joined member and
    // nobody ringing ends it. The member in aWho must already be marked as left, or it would be
    // counted and told as well.
    if (aCall.Count(TCallMember::EJoined) >= 2 || aCall.Count(TCallMember::EInvited) > 0)
        return;
    for (const TCallMember& member : aCall.iMembers) {
        if (member.iState != TCallMember::EJoined)
            continue;
        if (aLeave)
            IndicateTo(aServer, member.iAddress, KUserLeftInd,
                       {Wide(aWho), Wide(NameOf(aServer, aWho)), aCall.iSession, std::u16string(),
                        KSessionEndedReason});
        else
            IndicateTo(aServer, member.iAddress, KHangUpInd,
                       {Wide(aWho), aCall.iSession, KSessionEnds | KOtherEnded});
    }
    // Removal comes last because it destroys aCall. Callers must not touch the call, or pointers
    // to its members, after this function.
    aServer.Calls().Remove(aCall.iSession);
}

// The others in the call's voice see aMember there (and the caller, who
// holds the call key from the start, starts its own). A member still
// waiting for the key is not told: the indication would start its own
// voice before its packets could be protected. Under the registry's lock.
void ShowInVoice(TServer& aServer, const TCall& aCall, const std::string& aMember)
{
    // Taken once, so that every member gets the same start time for aMember.
    const std::string start = ServerTime();
    for (const TCallMember& member : aCall.iMembers) {
        if (member.iState == TCallMember::EJoined && member.iInVoice &&
            member.iAddress != aMember)
            IndicateTo(aServer, member.iAddress, KInCallInd,
                       {Wide(aMember), aCall.iSession, start, start});
    }
}

void Invite(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const std::string session = request.Bytes(1);
    // A field of the wrong type throws here, before the lock is taken or a call is changed.
    const TTexts& addresses = TextList(request, 2);
    const std::string text = request.Text(3);
    const TInt64 kind = request.Number(4);
    const std::string key = request.Bytes(5);
    const TUser* user = Caller(aContext, 0);
    TServer& server = aContext.iServer;
    TCallRegistry& calls = server.Calls();
    // Held to the end, across the sending too. An invitee's reply needs the same lock, so it is
    // handled only after the members are listed and all offers are out.
    std::lock_guard lock(calls.Lock());
    // The length is checked before any lookup, so only ids of 16 bytes ever become keys of the
    // registry.
    if (user == nullptr || session.size() != KSessionIdLength)
        return AnswerInvite(aContext, KRefused, KNobodyToCall, nullptr, session);
    const std::vector<std::string> invitees = Invitees(server, addresses, user->iAddress);

    if (kind == KNewCall) {
        TCall* call = calls.Find(session);
        if (call == nullptr) {
            // A session id nobody holds, or none: a new call.
            if (invitees.empty())
                return AnswerInvite(aContext, KRefused, KNobodyToCall, nullptr, session);
            const std::string id = session == std::string(KSessionIdLength, '\0') ? NewSessionId()
                                                                                   : session;
            // Add also starts a voice relay, which is why an invite that reaches nobody is refused
            // before this point.
            call = &calls.Add(id, server.Config().iListen);
            call->iText = text;
            call->iCaller = user->iAddress;
            // The caller made the call key.
            call->iMembers.push_back({user->iAddress, TCallMember::EJoined, key, true});
        }
        // For a call just made this holds by itself. For an existing one it keeps users who are
        // not listed from adding people by naming its id.
        if (call->Find(user->iAddress) == nullptr)
            return AnswerInvite(aContext, KRefused, KNobodyToCall, nullptr, session);
        // People already in the call keep their state, so repeating the invite makes no second
        // entry. New ones start as invited and outside the voice.
        for (const std::string& invitee : invitees) {
            if (call->Find(invitee) == nullptr)
                call->iMembers.push_back({invitee, TCallMember::EInvited, {}});
        }
        // The answer names the call's own id, which differs from the requested one when the server
        // drew it. It goes out after the members are added, so the caller sees them in the
        // participants' lists.
        AnswerInvite(aContext, KOk, 0, call, call->iSession);
        for (const std::string& invitee : invitees)
            OfferTo(server, *call, invitee, KNewCall, key);
        return;
    }
    TCall* call = calls.Find(session);
    // The remaining kinds need a call that exists and a caller listed in it; a member who left
    // stays listed and can therefore come back.
    TCallMember* self = call != nullptr ? call->Find(user->iAddress) : nullptr;
    if (self == nullptr)
        return AnswerInvite(aContext, KRefused, KNobodyToCall, nullptr, session);
    if (kind == KJoin) {
        // Back into a call the member left or declined.
        self->iState = TCallMember::EJoined;
        // The block is replaced because SecuringAnswer later sends the stored one beside a key,
        // and a returning member may bring a new one.
        self->iBlock = key;
        // The member has to be given the call key again. Were this left true from the earlier
        // stay, SecuringAnswer would pass the key on but never send the indication that starts the
        // voice.
        self->iInVoice = false;
        AnswerInvite(aContext, KOk, 0, call, session);
        IndicateJoined(server, *call, user->iAddress, KUserJoinedInd,
                       {Wide(user->iAddress), Wide(user->iName), KJoinedStatus, TInt64(0),
                        session, TInt64(0)});
        // Asks each joined member for the call key. Their answers arrive in SecuringAnswer, which
        // hands the key to the joining member and starts its voice.
        IndicateJoined(server, *call, user->iAddress, KSecuringReq,
                       {Wide(user->iAddress), session, Wide(call->iText), KMemberBlock, key,
                        request.Bytes(6), TInt64(0)});
        ShowInVoice(server, *call, user->iAddress);
        return;
    }
    // Listed is not enough here: someone who left or has not answered yet cannot bring in others.
    // Unknown kinds end here too.
    if (kind != KInviteToCall || self->iState != TCallMember::EJoined || invitees.empty())
        return AnswerInvite(aContext, KRefused, KNobodyToCall, nullptr, session);
    for (const std::string& invitee : invitees) {
        // Back to invited, since InviteAnswer accepts an answer only in that state.
        if (TCallMember* member = call->Find(invitee))
            member->iState = TCallMember::EInvited;
        else
            call->iMembers.push_back({invitee, TCallMember::EInvited, {}});
    }
    AnswerInvite(aContext, KOk, 0, call, session);
    for (const std::string& invitee : invitees)
        OfferTo(server, *call, invitee, KInviteToCall, key);
}

// The invitee's device has the offer: the caller hears it ring.
void InviteReceived(TContext& aContext)
{
    const TUser* user = Caller(aContext, 0);
    const std::string session = aContext.iRequest.Bytes(1);
    TCallRegistry& calls = aContext.iServer.Calls();
    std::lock_guard lock(calls.Lock());
    TCall* call = calls.Find(session);
    // Ringing changes no state. A late or foreign report is dropped without an answer.
    if (user == nullptr || call == nullptr || call->Find(user->iAddress) == nullptr)
        return;
    // This goes to the one who opened the call, even when another member sent the invite.
    IndicateTo(aContext.iServer, call->iCaller, KRingingInd, {Wide(user->iAddress), session});
}

void InviteAnswer(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TInt64 result = request.Number(0);
    const TUser* user = Caller(aContext, 2);
    const std::string session = request.Bytes(3);
    TServer& server = aContext.iServer;
    TCallRegistry& calls = server.Calls();
    std::lock_guard lock(calls.Lock());
    TCall* call = calls.Find(session);
    TCallMember* self = user != nullptr && call != nullptr ? call->Find(user->iAddress) : nullptr;
    // Only an open invitation can be answered, so a second answer, or one after the call ended,
    // has no effect.
    if (self == nullptr || self->iState != TCallMember::EInvited)
        return;
    if (result != KOk) {
        self->iState = TCallMember::ELeft;
        // Worked out after the state change and before anyone is told, as it decides the cause.
        // With only the caller joined, the last invitee's refusal gives 1 joined and 0 invited, so
        // 0x12 is sent; with another still ringing it is 0x02.
        const bool over = call->Count(TCallMember::EJoined) < 2 &&
                          call->Count(TCallMember::EInvited) == 0;
        IndicateJoined(server, *call, user->iAddress, KHangUpInd,
                       {Wide(user->iAddress), session,
                        over ? KSessionEnds | KDeclined : KDeclined});
        // The call goes only after the indications, which walk its members. EndIfOver is not used
        // because it would report a hang-up or a leave instead of a refusal.
        if (over)
            calls.Remove(session);
        return;
    }
    // The session key block asks the members for the call key; the join
    // block is the member's own.
    const std::string sessionKey = request.Bytes(5);
    // Kept in the call for later: when this member answers others in SecuringAnswer, its own block
    // is taken from here and not from the request.
    self->iBlock = request.Bytes(6);
    self->iState = TCallMember::EJoined;
    // The new member counts as joined by now, so it is excluded by address from its own request
    // for the key.
    IndicateJoined(server, *call, user->iAddress, KSecuringReq,
                   {Wide(user->iAddress), session, Wide(call->iText), KMemberBlock, self->iBlock,
                    sessionKey, TInt64(0)});
    // The new member is not in voice yet, so only the others are told; its own start waits for the
    // first key.
    ShowInVoice(server, *call, user->iAddress);
}

// A member's answer to another's key blocks: the call key for that member,
// with the answering member's own block beside it. With the key the member
// may start its voice: before, its packets could not be protected. A member
// that holds no key yet answers with an empty block, which starts nothing.
void SecuringAnswer(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Caller(aContext, 0);
    // Lowered because TCall::Find compares exactly, and the members were entered with the
    // configured users' lower-case addresses.
    const std::string peer = LowerAscii(request.Text(1));
    const std::string session = request.Bytes(2);
    TServer& server = aContext.iServer;
    TCallRegistry& calls = server.Calls();
    std::lock_guard lock(calls.Lock());
    TCall* call = calls.Find(session);
    TCallMember* self = user != nullptr && call != nullptr ? call->Find(user->iAddress) : nullptr;
    TCallMember* member = self != nullptr ? call->Find(peer) : nullptr;
    // Both ends must be listed in the same call. Only answers marked KMemberBlock are passed on.
    if (member == nullptr || request.Number(4) != KMemberBlock)
        return;
    const std::string key = request.Bytes(6);
    // The key goes out before the indication that starts the voice, so the member can protect its
    // first packets.
    IndicateTo(server, peer, KSecuringReq,
               {Wide(user->iAddress), session, Wide(call->iText), KCallKeyBlock, self->iBlock,
                key, request.Number(7)});
    // Several members may answer the same request. If A and B both send C the key, C receives
    // both, but only the first non-empty one starts its voice.
    if (key.empty() || member->iState != TCallMember::EJoined || member->iInVoice)
        return;
    member->iInVoice = true;
    const std::string start = ServerTime();
    IndicateTo(server, peer, KInCallInd, {Wide(user->iAddress), session, start, start});
}

void HangUp(TContext& aContext)
{
    const TUser* user = Caller(aContext, 0);
    const std::string session = aContext.iRequest.Bytes(1);
    TServer& server = aContext.iServer;
    TCallRegistry& calls = server.Calls();
    std::lock_guard lock(calls.Lock());
    TCall* call = calls.Find(session);
    TCallMember* self = user != nullptr && call != nullptr ? call->Find(user->iAddress) : nullptr;
    if (self == nullptr)
        return;
    // Marked before counting and telling, so the member no longer keeps the call alive and hears
    // none of the indications below.
    self->iState = TCallMember::ELeft;
    // The member's own session ends in any case, so it gets KSessionEnds even when the others go
    // on.
    aContext.Answer(KHangUpInd, {Wide(user->iAddress), session, KSessionEnds});
    // The opposite of the test in EndIfOver, so the rest get exactly one message: 0x04 while the
    // call goes on, or 0x11 when it ends. Change both conditions together.
    if (call->Count(TCallMember::EJoined) >= 2 || call->Count(TCallMember::EInvited) > 0)
        IndicateJoined(server, *call, {}, KHangUpInd, {Wide(user->iAddress), session, KMemberLeft});
    EndIfOver(server, *call, user->iAddress, false);
}

void Leave(TContext& aContext)
{
    const TUser* user = Caller(aContext, 0);
    const std::string session = aContext.iRequest.Bytes(1);
    TServer& server = aContext.iServer;
    TCallRegistry& calls = server.Calls();
    std::lock_guard lock(calls.Lock());
    // Confirmed before any check, so a client can finish leaving even when the call is already
    // gone.
    aContext.Answer(KUserLeftCnf, {session});
    TCall* call = calls.Find(session);
    TCallMember* self = user != nullptr && call != nullptr ? call->Find(user->iAddress) : nullptr;
    // A repeated leave ends here and is not announced to the others twice.
    if (self == nullptr || self->iState == TCallMember::ELeft)
        return;
    self->iState = TCallMember::ELeft;
    if (call->Count(TCallMember::EJoined) >= 2 || call->Count(TCallMember::EInvited) > 0)
        IndicateJoined(server, *call, {}, KUserLeftInd,
                       {Wide(user->iAddress), Wide(user->iName), session, std::u16string(),
                        KLeaveReason});
    EndIfOver(server, *call, user->iAddress, true);
}

} // namespace

// The pointer leads into the vector, so adding a member may invalidate it; use it before any
// push_back. Null means the address is not listed, whereas someone who left is still found.
TCallMember* TCall::Find(const std::string& aAddress)
{
    const auto member = std::find_if(iMembers.begin(), iMembers.end(),
                                     [&](const TCallMember& aMember) {
                                         return aMember.iAddress == aAddress;
                                     });
    return member != iMembers.end() ? &*member : nullptr;
}

// Counted afresh each time, so a state change shows at once. Set the new state before asking
// whether the call is over.
std::size_t TCall::Count(TCallMember::TState aState) const
{
    return std::size_t(std::count_if(iMembers.begin(), iMembers.end(),
                                     [&](const TCallMember& aMember) {
                                         return aMember.iState == aState;
                                     }));
}

// Relays are shared and their callbacks hold a pointer to this registry, so each is stopped before
// the calls go.
TCallRegistry::~TCallRegistry()
{
    for (auto& [session, call] : iCalls)
        call.iRelay->Stop();
}

// Map entries do not move when others are added or removed, so the pointer holds until this call
// is removed, as long as the lock is held.
TCall* TCallRegistry::Find(const std::string& aSession)
{
    const auto call = iCalls.find(aSession);
    return call != iCalls.end() ? &call->second : nullptr;
}

TCall& TCallRegistry::Add(const std::string& aSession, const std::string& aListen)
{
    // Expects an id that is not in use: an existing entry would be reused and its relay replaced.
    // Invite looks the id up first under the same lock.
    TCall& call = iCalls[aSession];
    call.iSession = aSession;
    // The relay takes voice only from the hosts of the call's members.
    call.iRelay = std::make_shared<TRelay>(iIo, aListen, [this, aSession] {
        std::vector<asio::ip::address> hosts;
        std::lock_guard lock(iLock);
        const TCall* current = Find(aSession);
        if (current == nullptr)
            return hosts;
        for (const TCallMember& member : current->iMembers) {
            if (member.iState != TCallMember::EJoined)
                continue;
            // Hosts follow the current registration: a joined member without a connection adds
            // none, and one who registers again from elsewhere is found at the new host.
            if (const auto connection = iServer.RegisteredConnection(member.iAddress))
                hosts.push_back(connection->RemoteHost());
        }
        return hosts;
    });
    // Set before the start, so a call opened while forwarding is off never begins by passing
    // voice.
    call.iRelay->SetForwarding(iForwarding);
    call.iRelay->Start();
    return call;
}

void TCallRegistry::Remove(const std::string& aSession)
{
    // The id may be the call's own iSession, which dies with the entry; it is therefore not read
    // after the erase. An unknown id is ignored.
    const auto call = iCalls.find(aSession);
    if (call == iCalls.end())
        return;
    call->second.iRelay->Stop();
    iCalls.erase(call);
}

// Returns copies of the ids, so the caller can remove calls while going through them. Open
// invitations count as well as joined calls.
std::vector<std::string> TCallRegistry::SessionsOf(const std::string& aAddress)
{
    std::vector<std::string> sessions;
    for (auto& [session, call] : iCalls) {
        const TCallMember* member = call.Find(aAddress);
        if (member != nullptr && member->iState != TCallMember::ELeft)
            sessions.push_back(session);
    }
    return sessions;
}

void TCallRegistry::SetForwarding(bool aForwarding)
{
    // Takes the lock itself, unlike the methods above, so it must not be called with the lock
    // held. The value is also kept for the relays that Add makes later.
    std::lock_guard lock(iLock);
    iForwarding = aForwarding;
    for (auto& [session, call] : iCalls)
        call.iRelay->SetForwarding(aForwarding);
}

void HangUpCallsOf(TServer& aServer, const std::string& aAddress, bool aByServer)
{
    TCallRegistry& calls = aServer.Calls();
    std::lock_guard lock(calls.Lock());
    // The lock is held throughout and each id occurs once, so the lookup below cannot fail even
    // though earlier rounds may have removed other calls.
    for (const std::string& session : calls.SessionsOf(aAddress)) {
        TCall& call = *calls.Find(session);
        // The server's command ends the whole call for everyone with 0x18. Otherwise only aAddress
        // goes, and the rest may carry on.
        if (aByServer) {
            // Each member hears that its own leg was ended.
            for (const TCallMember& member : call.iMembers) {
                if (member.iState == TCallMember::EJoined)
                    IndicateTo(aServer, member.iAddress, KHangUpInd,
                               {Wide(member.iAddress), session, KSessionEnds | KServerEnded});
            }
            calls.Remove(session);
            continue;
        }
        // The same steps as HangUp, but the member itself gets no answer. The call may be gone
        // after EndIfOver, so it is not used again in this round.
        call.Find(aAddress)->iState = TCallMember::ELeft;
        if (call.Count(TCallMember::EJoined) >= 2 || call.Count(TCallMember::EInvited) > 0)
            IndicateJoined(aServer, call, {}, KHangUpInd, {Wide(aAddress), session, KMemberLeft});
        EndIfOver(aServer, call, aAddress, false);
    }
}

void AddCallServices(TServiceTable& aTable)
{
    // Each of these handlers takes the registry's lock itself, so whoever calls them must not hold
    // it.
    aTable[TSipOperation::EInvite] = Invite;
    aTable[TSipOperation::EServerInviteReceived] = InviteReceived;
    aTable[TSipOperation::EServerInviteRsp] = InviteAnswer;
    aTable[TSipOperation::ESecuringRsp] = SecuringAnswer;
    aTable[TSipOperation::EHangUp] = HangUp;
    aTable[TSipOperation::ELeaveSession] = Leave;
}

} // namespace pttserver
