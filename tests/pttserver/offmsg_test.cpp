// Offline messages through the loopback server: push to a registered
// recipient, fetch by one that comes later (also after a restart), reports
// back to the sender, deletes, and the certificates messages use.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <csignal>
#include <cstdio>
#include <set>

#include "kordel/guid.h"
#include "kvcommon/timedata.h"
#include "sipclient.h"

using namespace servertest;

namespace {

// Messages are followed by the id the server gives them: SendOk returns it, and the push, fetch,
// acknowledgement, reports and delete all name it. TUserClient wraps one TSipClient and fills in
// its user's address. Send, Fetch, Delete and CertificateData wait for their answer and return
// nothing if none comes, while Acknowledge and Report only send, so their effect shows in a later
// wait or fetch. A message waits for its recipient until it is acknowledged, reported as delivered
// or deleted, and the reports travel back to the sender.
constexpr TInt KSendOffMsgCnf = 2076;
constexpr TInt KDeleteOffMsgCnf = 2078;
constexpr TInt KStatusReportInd = 2079;
constexpr TInt KDeliverInd = 4057;
constexpr TInt KGetMsgCnf = 4059;
constexpr TInt KSendDataMtSCnf = 4045;
// Fetch passes this as the position when it wants the first waiting message; Acknowledge passes it
// one argument earlier, with the id in the last place.
constexpr TUint32 KAll = 0xFFFFFFFF;

// Fields of the fetch answer.
enum TGetMsgField : std::size_t
{
    // The values are indexes into iFields and must follow the order of the answer. Gaps such as 1
    // and 6 are fields these tests do not read.
    EWaiting = 0,
    EHasMessage = 2,
    EId = 3,
    EType = 4,
    EMarkLow = 5,
    ESender = 7,
    ERecipient = 8,
    EStatus = 9,
    ESent = 10,
    EMore = 13,
    EContent = 14,
};

// Each char becomes one 16-bit unit without any decoding, which is right for the ASCII addresses
// used here but not for UTF-8 text beyond ASCII.
std::u16string Wide(const std::string& aText)
{
    return std::u16string(aText.begin(), aText.end());
}

// The descriptor points into aText and copies nothing, so the string must stay alive and unchanged
// while the descriptor is in use.
TPtrC16 Des(const std::u16string& aText)
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

// The length comes from the string's size and not from a terminator, so content with zero octets
// passes whole.
TPtrC8 Bytes(const std::string& aBytes)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
}

// A missing index or a field of another type throws, which Google Test reports as a failure of the
// running test.
std::string BytesOf(const TReceived& aReceived, std::size_t aIndex)
{
    return std::get<std::string>(aReceived.iFields.at(aIndex));
}

// One user at one connection. The same address selects the certificate and is named as the user's
// own in the requests, so a test claims another's address only through Send's aFrom.
class TUserClient
{
public:
    TUserClient(const TServerProcess& aServer, const std::string& aAddress)
        : iAddress(Wide(aAddress)), iClient(aServer, aAddress)
    {
    }
    bool LogIn() { return iClient.LogIn(std::string(iAddress.begin(), iAddress.end())); }

    // The server's answer to a message sent as aFrom (the own address the
    // request claims).
    std::optional<TReceived> Send(const std::string& aTo, const std::string& aContent,
                                  TUint32 aSecurity = 2, const std::u16string& aFrom = {})
    {
        TSipIdList attachments(1);
        attachments.AppendL(77);
        STimeData expiry{};
        // A fixed time lets the push test compare the expiry exactly: it comes back as
        // "2027-01-05T10:00:00Z". Constant values also make two sends of the same content to the
        // same recipient equal in all their arguments.
        expiry.Set(2027, 1, 5, 10, 0, 0);
        // An empty aFrom means the user's own address.
        const std::u16string from = aFrom.empty() ? iAddress : aFrom;
        const std::u16string to = Wide(aTo);
        iClient.Sip().SendOffMsgMtSL(iClient.Handler(), -1, 1, 5, Des(from), Des(to), 0x4,
                                     Bytes(aContent), aSecurity, attachments, expiry);
        // The answer is matched by its code alone, so one send must be finished before the next
        // begins on this client.
        return iClient.Wait(KSendOffMsgCnf);
    }
    // Sends and answers the server's id of the message.
    TInt64 SendOk(const std::string& aTo, const std::string& aContent)
    {
        // The checks here are EXPECT and not ASSERT because ASSERT returns without a value and
        // works only in void functions. Without an answer the id is 0, which callers can tell from
        // a stored message, whose id is above 0.
        const auto answer = Send(aTo, aContent);
        EXPECT_TRUE(answer);
        if (!answer)
            return 0;
        EXPECT_EQ(Number(*answer, 0), 1);
        return Number(*answer, 2);
    }
    // With messages 1 and 2 waiting, Fetch() hands out 1, and does so again until it is
    // acknowledged. Fetch(2, 1) hands out 2, the next one past the position, and leaves 1 waiting.
    std::optional<TReceived> Fetch(TUint32 aKind = 1, TUint32 aPosition = KAll)
    {
        iClient.Sip().GetOffMsgL(iClient.Handler(), -1, Des(iAddress), aKind, 0, aPosition);
        return iClient.Wait(KGetMsgCnf);
    }
    // This is the fetch request with the id in the last place. It waits for nothing, so a test
    // sees its effect in the next Fetch.
    void Acknowledge(TInt64 aId)
    {
        iClient.Sip().GetOffMsgL(iClient.Handler(), -1, Des(iAddress), 1, KAll, TUint32(aId));
    }
    // Kind 1 reports delivery and kind 2 reading. aSender is the user who wrote the message, not
    // the one reporting, and the server refuses a read report that names someone else.
    void Report(const std::string& aSender, TInt64 aId, TUint32 aKind)
    {
        const std::u16string sender = Wide(aSender);
        iClient.Sip().StatusReportOffMsgMtSL(iClient.Handler(), -1, Des(iAddress), Des(sender),
                                             TUint32(aId), aKind);
    }
    std::optional<TReceived> Delete(const std::vector<TInt64>& aIds)
    {
        TSipIdList ids(1);
        for (TInt64 id : aIds)
            ids.AppendL(TUint32(id));
        iClient.Sip().DeleteOffMsgMtSL(iClient.Handler(), -1, Des(iAddress), ids);
        return iClient.Wait(KDeleteOffMsgCnf);
    }
    std::optional<TReceived> CertificateData(const std::u16string& aType,
                                             const std::vector<std::u16string>& aRecipients,
                                             const std::u16string& aText)
    {
        RSipTextList recipients;
        for (const std::u16string& recipient : aRecipients)
        {
            // NewL gives an empty buffer with room for exactly this many units, and Copy then sets
            // both text and length; a smaller buffer would make Copy panic.
            HBufC16* copy = HBufC16::NewL(TInt(recipient.size()));
            copy->Des().Copy(Des(recipient));
            recipients.AppendL(copy);
        }
        // Counting up before use makes the first number 1. The answer repeats it in field 6, so
        // the predicate below cannot take the answer to an earlier request for this one.
        const TUint32 number = ++iRequestNumber;
        iClient.Sip().SendTextDataMtSL(iClient.Handler(), -1, TGuid(), Des(iAddress), recipients,
                                       Des(aType), 0, Des(aText), 3, TPtrC16(), TPtrC8(), 1,
                                       number);
        // The list's entries are heap buffers made in the loop above, so they are freed here, once
        // the request has been made.
        recipients.ResetAndDestroy();
        return iClient.Wait(KSendDataMtSCnf, [number](const TReceived& aReceived) {
            return Number(aReceived, 6) == number;
        });
    }
    // The same code carries the report told to the sender and the answer to the user who reported,
    // so what is returned depends on whose client is asked.
    std::optional<TReceived> ReportFor(TInt64 aId)
    {
        return iClient.Wait(KStatusReportInd, [aId](const TReceived& aReceived) {
            return Number(aReceived, 0) == aId;
        });
    }

    std::u16string iAddress;
    TSipClient iClient;
    TUint32 iRequestNumber = 0;
};

// The DER of a PEM certificate file, and its serial number's content
// octets as hexadecimal text.
std::pair<std::string, std::u16string> CertificateOf(const std::string& aFile)
{
    std::FILE* file = std::fopen(aFile.c_str(), "r");
    // A file that cannot be opened or parsed gives null here and a pair of empty strings below,
    // which the caller has to check for.
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr)
        std::fclose(file);
    std::pair<std::string, std::u16string> result;
    if (certificate == nullptr)
        return result;
    // Starting from null makes OpenSSL allocate the buffer and store its address here; it then
    // belongs to this function and is released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    result.first.assign(reinterpret_cast<const char*>(der), std::size_t(length));
    OPENSSL_free(der);
    // The INTEGER's content octets, with the zero a high bit needs in front.
    unsigned char* serial = nullptr;
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &serial);
    static const char KDigits[] = "0123456789abcdef";
    // The first two octets are the INTEGER's tag and its length, which fits one octet for serials
    // of ordinary size. The encoding 02 02 00 80 thus gives "0080", and 02 01 3f gives "3f".
    for (int i = 2; i < serialLength; ++i) {
        result.second += char16_t(KDigits[serial[i] >> 4]);
        result.second += char16_t(KDigits[serial[i] & 0xF]);
    }
    OPENSSL_free(serial);
    // The serial number read above is part of the certificate and not a copy, so the certificate
    // is freed only after the serial has been encoded, and the serial gets no free of its own.
    X509_free(certificate);
    return result;
}

// Google Test builds a new fixture for each test, so each has its own TServerProcess. A test that
// calls Stop and Start keeps using the same object, and what was stored before must still be
// there.
class ServerOffMsgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
    }
    TServerProcess iServer{{"alice@ptt.test", "bob@ptt.test", "dave@ptt.test"}};
};

TEST_F(ServerOffMsgTest, ARegisteredRecipientGetsThePushAndTheSenderItsReports)
{
    TUserClient alice(iServer, "alice@ptt.test");
    TUserClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(alice.LogIn());
    ASSERT_TRUE(bob.LogIn());
    // The explicit length is needed because of the zero octet: built from the literal alone, the
    // string would end after four octets.
    const std::string content("\x30\x03\x02\x01\x00 sealed", 10);
    const TInt64 id = alice.SendOk("Bob@ptt.test", content);
    ASSERT_GT(id, 0);

    const auto pushed = bob.iClient.Wait(KDeliverInd);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(Number(*pushed, 1), id);
    EXPECT_EQ(Text(*pushed, 2), u"alice@ptt.test");
    EXPECT_EQ(Text(*pushed, 3), u"bob@ptt.test");
    EXPECT_EQ(Number(*pushed, 4), 0x4);
    // Only the length is checked, as the value differs from run to run; 20 octets is also the
    // length of the time text in field 8.
    EXPECT_EQ(BytesOf(*pushed, 5).size(), 20u);
    EXPECT_EQ(BytesOf(*pushed, 7), content);
    EXPECT_EQ(BytesOf(*pushed, 8), "2027-01-05T10:00:00Z");

    // The delivery report, as the delivery service sends it.
    bob.Report("alice@ptt.test", id, 1);
    const auto delivered = alice.ReportFor(id);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(Number(*delivered, 3), 0x1);
    // Field 5 is the result of the report: 1 when it was accepted, 2 when it was refused.
    EXPECT_EQ(Number(*delivered, 5), 1);
    EXPECT_EQ(BytesOf(*delivered, 4).size(), 20u);

    // The read report is answered to the reader and told to the sender.
    bob.Report("alice@ptt.test", id, 2);
    const auto confirmed = bob.ReportFor(id);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(Number(*confirmed, 3), 0x2);
    EXPECT_EQ(Number(*confirmed, 5), 1);
    // The delivery report had the same id and code, so this finds the read report only because the
    // earlier wait has used the first one up.
    const auto read = alice.ReportFor(id);
    ASSERT_TRUE(read);
    EXPECT_EQ(Number(*read, 3), 0x2);
    // Reader and sender must be given the same value for one report, not one made separately for
    // each.
    EXPECT_EQ(BytesOf(*read, 4), BytesOf(*confirmed, 4));

    // Delivered by the push: a fetch hands it out no more.
    const auto nothing = bob.Fetch();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(Number(*nothing, EHasMessage), 0);
    EXPECT_EQ(Number(*nothing, EId), 0);
    // The fetch must not cause a second delivery report for a message already reported.
    EXPECT_FALSE(alice.iClient.Arrives(KStatusReportInd, 100));
}

// Messages to a recipient who is away wait through a server restart; the
// reports wait for the sender until it comes to fetch.
TEST_F(ServerOffMsgTest, ARestartedServerStillHandsOutWhatWaitsAndItsReports)
{
    // The ids are declared outside the block because Alice's client ends with it; she has to be
    // away when Bob's acknowledgements create her reports.
    TInt64 first = 0;
    TInt64 second = 0;
    {
        TUserClient alice(iServer, "alice@ptt.test");
        ASSERT_TRUE(alice.LogIn());
        first = alice.SendOk("bob@ptt.test", "first");
        second = alice.SendOk("bob@ptt.test", "second");
        // The order matters below, where a fetch from the position of the first message must find
        // the second.
        ASSERT_LT(first, second);
    }
    ASSERT_TRUE(iServer.Stop());
    ASSERT_TRUE(iServer.Start());

    TUserClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(bob.LogIn());
    const auto one = bob.Fetch();
    ASSERT_TRUE(one);
    // The count includes the message being handed out: 2 here, 1 once the first is acknowledged, 0
    // after the second. EMore tells whether another follows, so it is 1 here and 0 for the last.
    EXPECT_EQ(Number(*one, EWaiting), 2);
    EXPECT_EQ(Number(*one, EHasMessage), 1);
    EXPECT_EQ(Number(*one, EId), first);
    EXPECT_EQ(Number(*one, EType), 1);
    EXPECT_EQ(Number(*one, EMarkLow), first);
    EXPECT_EQ(Text(*one, ESender), u"alice@ptt.test");
    EXPECT_EQ(Text(*one, ERecipient), u"bob@ptt.test");
    EXPECT_EQ(Number(*one, EStatus), 0x4);
    EXPECT_EQ(Number(*one, EMore), 1);
    EXPECT_EQ(BytesOf(*one, EContent), "first");
    // Not acknowledged (the client could not store it): handed out again.
    const auto again = bob.Fetch();
    ASSERT_TRUE(again);
    EXPECT_EQ(Number(*again, EId), first);
    // From a position: the next one past it.
    const auto past = bob.Fetch(2, TUint32(first));
    ASSERT_TRUE(past);
    EXPECT_EQ(Number(*past, EId), second);
    bob.Acknowledge(first);
    const auto next = bob.Fetch();
    ASSERT_TRUE(next);
    EXPECT_EQ(Number(*next, EWaiting), 1);
    EXPECT_EQ(Number(*next, EId), second);
    EXPECT_EQ(Number(*next, EMore), 0);
    bob.Acknowledge(second);
    // A repeated acknowledgement must change nothing: the count stays at 0, and Alice still gets a
    // single report for this id.
    bob.Acknowledge(second);
    const auto drained = bob.Fetch();
    ASSERT_TRUE(drained);
    EXPECT_EQ(Number(*drained, EWaiting), 0);
    EXPECT_EQ(Number(*drained, EHasMessage), 0);

    // Alice was away: her fetch brings each delivery report once.
    TUserClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn());
    // What the fetch returns is of no interest here; making it is what brings the waiting reports
    // to Alice.
    ASSERT_TRUE(alice.Fetch());
    for (TInt64 id : {first, second}) {
        const auto report = alice.ReportFor(id);
        ASSERT_TRUE(report) << id;
        EXPECT_EQ(Number(*report, 3), 0x1);
    }
    EXPECT_FALSE(alice.iClient.Arrives(KStatusReportInd, 100));
}

TEST_F(ServerOffMsgTest, EachOfThreeRecipientsGetsTheMessageOnce)
{
    TUserClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn());
    std::vector<TInt64> ids;
    for (const char* recipient : {"bob@ptt.test", "carol@ptt.test", "dave@ptt.test"})
        ids.push_back(alice.SendOk(recipient, std::string("to ") + recipient));
    // Each send stores a message of its own, so three recipients must give three different ids.
    EXPECT_EQ(std::set<TInt64>(ids.begin(), ids.end()).size(), 3u);

    const char* const recipients[] = {"bob@ptt.test", "carol@ptt.test", "dave@ptt.test"};
    for (std::size_t i = 0; i < 3; ++i) {
        // The client lives for one pass of the loop, so each recipient is gone before the next
        // logs in.
        TUserClient recipient(iServer, recipients[i]);
        ASSERT_TRUE(recipient.LogIn());
        const auto message = recipient.Fetch();
        ASSERT_TRUE(message);
        // A count of 1 shows that the messages for the other two are not counted for this user.
        EXPECT_EQ(Number(*message, EWaiting), 1) << recipients[i];
        EXPECT_EQ(Number(*message, EId), ids[i]);
        EXPECT_EQ(BytesOf(*message, EContent), std::string("to ") + recipients[i]);
        recipient.Acknowledge(ids[i]);
        const auto drained = recipient.Fetch();
        ASSERT_TRUE(drained);
        EXPECT_EQ(Number(*drained, EHasMessage), 0) << recipients[i];
    }
}

// A client that lost the answer sends the same envelope again; the same
// text enveloped anew is another message.
TEST_F(ServerOffMsgTest, TheSameEnvelopeSentAgainIsTheMessageStoredBefore)
{
    TUserClient alice(iServer, "alice@ptt.test");
    TUserClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(alice.LogIn());
    ASSERT_TRUE(bob.LogIn());
    const TInt64 first = alice.SendOk("bob@ptt.test", "envelope one");
    ASSERT_TRUE(bob.iClient.Wait(KDeliverInd));
    // The repeated send is answered as a success with the id given before, so the sender cannot
    // tell it from the first answer.
    EXPECT_EQ(alice.SendOk("bob@ptt.test", "envelope one"), first);
    EXPECT_FALSE(bob.iClient.Arrives(KDeliverInd, 200));
    const TInt64 second = alice.SendOk("bob@ptt.test", "envelope two");
    EXPECT_NE(second, first);
    const auto waiting = bob.Fetch();
    ASSERT_TRUE(waiting);
    // Three sends have left two messages. The pushed one still counts, because Bob has not
    // reported it as delivered; the push alone does not take it off the list.
    EXPECT_EQ(Number(*waiting, EWaiting), 2);
}

// Nobody sends, reports or deletes for another user, or on another user's
// messages.
TEST_F(ServerOffMsgTest, OnlyTheUsersOwnMessagesAreTouched)
{
    TUserClient alice(iServer, "alice@ptt.test");
    TUserClient bob(iServer, "bob@ptt.test");
    TUserClient carol(iServer, "carol@ptt.test");
    ASSERT_TRUE(alice.LogIn());
    ASSERT_TRUE(bob.LogIn());
    ASSERT_TRUE(carol.LogIn());

    // Each case has one thing wrong, so the cause in the answer can be tied to it. An empty iFrom
    // makes Send use Alice's own address.
    struct TCase
    {
        const char* iName;
        std::string iTo;
        TUint32 iSecurity;
        std::u16string iFrom;
        TInt64 iCause;
    } const cases[] = {
        {"another's address", "bob@ptt.test", 2, u"carol@ptt.test", 1},
        {"unknown recipient", "nobody@ptt.test", 2, {}, 2},
        {"unknown security kind", "bob@ptt.test", 3, {}, 3},
    };
    for (const TCase& refused : cases) {
        const auto answer = alice.Send(refused.iTo, "x", refused.iSecurity, refused.iFrom);
        ASSERT_TRUE(answer) << refused.iName;
        EXPECT_EQ(Number(*answer, 0), 2) << refused.iName;
        // The cause tells the refusals apart: 1 for a sender address that is not the user's own, 2
        // for an unknown recipient, 3 for an unknown security kind.
        EXPECT_EQ(Number(*answer, 1), refused.iCause) << refused.iName;
    }
    // Sent without the recipient's certificate, as a sender may.
    EXPECT_GT(alice.SendOk("bob@ptt.test", "kept"), 0);
    const auto pushed = bob.iClient.Wait(KDeliverInd);
    ASSERT_TRUE(pushed);
    const TInt64 id = Number(*pushed, 1);

    // Carol can neither delete nor report on Bob's message; Bob's report
    // naming the wrong sender is refused too.
    const auto deleted = carol.Delete({id});
    ASSERT_TRUE(deleted);
    // The delete is answered with 1 even though nothing of Carol's was there to remove. That Bob's
    // message survived is shown only by his fetch further down.
    EXPECT_EQ(Number(*deleted, 0), 1);
    carol.Report("alice@ptt.test", id, 2);
    const auto refused = carol.ReportFor(id);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Number(*refused, 5), 2);
    bob.Report("carol@ptt.test", id, 2);
    const auto wrongSender = bob.ReportFor(id);
    ASSERT_TRUE(wrongSender);
    EXPECT_EQ(Number(*wrongSender, 5), 2);
    carol.Report("alice@ptt.test", id, 1);
    // None of the three refused reports may reach Alice, neither the two read reports nor this
    // delivery report.
    EXPECT_FALSE(alice.iClient.Arrives(KStatusReportInd, 200));
    const auto stillThere = bob.Fetch();
    ASSERT_TRUE(stillThere);
    // The message is still handed out, so Carol's delivery report has not marked it as delivered
    // either.
    EXPECT_EQ(Number(*stillThere, EId), id);

    // Bob's own delete removes it.
    const auto removed = bob.Delete({id, 999});
    ASSERT_TRUE(removed);
    // The unknown id 999 in the list does not make the request fail or keep the other id from
    // being deleted.
    EXPECT_EQ(Number(*removed, 0), 1);
    const auto gone = bob.Fetch();
    ASSERT_TRUE(gone);
    EXPECT_EQ(Number(*gone, EHasMessage), 0);
}

TEST_F(ServerOffMsgTest, CertificatesByRecipientAndBySignersSerial)
{
    TUserClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn());
    const auto [bobDer, bobSerial] = CertificateOf(iServer.Certificate("bob@ptt.test"));
    // CertificateOf gives empty strings when the file cannot be read; without this check the
    // comparisons below would have nothing real to compare with.
    ASSERT_FALSE(bobDer.empty());

    const auto crypt = alice.CertificateData(u"user/crypt-certificates", {u"Bob@ptt.test"}, {});
    ASSERT_TRUE(crypt);
    EXPECT_EQ(Number(*crypt, 0), 1);
    EXPECT_EQ(Text(*crypt, 4), u"user/crypt-certificates");
    // The answer must be the certificate file's DER octet for octet, although the request wrote
    // the address with a capital letter.
    EXPECT_EQ(BytesOf(*crypt, 5), bobDer);

    // The serial as the signature names it, in either case of digits.
    const auto sign = alice.CertificateData(u"user/sign-certificate", {}, bobSerial);
    ASSERT_TRUE(sign);
    EXPECT_EQ(Number(*sign, 0), 1);
    // Asking by serial number names no recipient, yet must lead to the same certificate as asking
    // by address.
    EXPECT_EQ(BytesOf(*sign, 5), bobDer);

    const auto unknown = alice.CertificateData(u"user/crypt-certificates",
                                               {u"nobody@ptt.test"}, {});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(Number(*unknown, 0), 2);
    // A failed lookup carries no certificate at all, so a client has to look at field 0 before it
    // uses the content.
    EXPECT_TRUE(BytesOf(*unknown, 5).empty());
    // This holds only as long as no certificate known to the server has the serial "00".
    const auto noSerial = alice.CertificateData(u"user/sign-certificate", {}, u"00");
    ASSERT_TRUE(noSerial);
    EXPECT_EQ(Number(*noSerial, 0), 2);
}

} // namespace
