// The offline-message road through the loopback server, each user in a
// process of its own: a signed message with a file, encrypted to its
// recipient while the recipient is away, fetched with the file, verified as
// the sender's, reported back as delivered and read, and deleted.
#include "offmsgfixture.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "kordel/envelopeids.h"

using namespace endtoend;

namespace {

// A user waiting for a mark may have to sit through the other user's whole login, transfer and
// fetch, so marks and process ends get a minute here in place of the default KWaitBound.
constexpr std::chrono::milliseconds KScriptBound{60000};
// KDelivered and KRead are bits in the second number of a status report. Reported masks them, so a
// report with 0x3 satisfies a wait for either, while 0x1 does not satisfy one for KRead.
constexpr TInt64 KDelivered = 0x1;
constexpr TInt64 KRead = 0x2;
constexpr TInt64 KSignatureGood = 3;
constexpr TUint32 KReceivedType = 1;
const std::u16string KText = u"meet at the north gate, 6 pm";
constexpr std::size_t KAttachmentSize = 3 * 1024 * 1024;

// The status report for aId with aBits set.
bool Reported(TClientUser& aUser, TUint32 aId, TInt64 aBits)
{
    return aUser
        .Wait(EAppExStatusReportOffMsgStMInd,
              [&](const TClientEvent& aEvent) {
                  return aEvent.Number(0) == aId && (aEvent.Number(1) & aBits) == aBits;
              })
        .has_value();
}

// aSize random bytes in a new file at aPath.
std::string MakeFile(const std::string& aPath, std::size_t aSize)
{
    std::string bytes(aSize, '\0');
    std::mt19937 random{std::uint32_t(aSize)};
    for (char& byte : bytes)
        byte = char(random());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any process opens it.
    std::ofstream(aPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// The marks fix the order: Bob certifies his token and logs out before Alice starts, Alice's
// message is accepted before Bob returns, and Bob's fetch and read mark then bring the reports
// Alice waits for.
TEST_F(OffMsgEndToEndTest, ASignedMessageToAnAbsentUserIsFetchedVerifiedReportedAndDeleted)
{
    StartServerFor({"alice@localhost", "bob@localhost"});
    // Paths and file content are made before Start forks, so each child holds its own copy of
    // them, and Bob can compare his download with Alice's bytes without any exchange between the
    // processes.
    const std::string file = iSecurityDirs.at("alice@localhost") + "/map.bin";
    const std::string attached = MakeFile(file, KAttachmentSize);
    const std::string downloaded = iSecurityDirs.at("bob@localhost") + "/map.bin";
    // Returning false ends the script early where later steps could not work; a failed EXPECT lets
    // it go on, yet still turns the child's exit status into a failure that Join reports.
    auto bob = NewUserProcess("bob@localhost", [&](TClientUser& aUser, TUserProcess& aTest) {
        // Bob's token is certified, then he goes away.
        if (!LogInWithToken(aUser))
            return false;
        if (!aUser.LogOut())
            return false;
        aTest.Tell("away");
        if (!aTest.WaitFor("come back", KScriptBound))
            return false;
        aUser.ClearEvents();
        EXPECT_TRUE(aUser.LogInWithPins({KPin}));
        // Number(2) is used as the message id below, so an indication with 0 there does not end
        // the wait.
        const auto fetched = aUser.Wait(EAppExGetOffMsgInd, [](const TClientEvent& aEvent) {
            return aEvent.Number(2) != 0;
        });
        if (!fetched)
            return false;
        const TUint32 id = TUint32(fetched->Number(2));
        EXPECT_EQ(ReceivedIds(aUser), std::vector<TUint32>{id});
        const auto message = Received(aUser, id);
        if (message == nullptr)
            return false;
        EXPECT_EQ(TextOf(*message), KText);
        EXPECT_EQ(message->GetType(), KReceivedType);
        EXPECT_EQ(message->GetSecurityState(), 0u);
        EXPECT_EQ(SenderOf(*message), u"alice@localhost");
        // The attachment comes from the server and opens with the key its
        // envelope in the message gives Bob.
        const auto& attachments = message->GetAttachmentList();
        EXPECT_EQ(attachments.Count(), 1);
        // EXPECT_EQ above does not stop the script, so the index needs its own guard. The
        // comparison stands inside EXPECT_TRUE; EXPECT_EQ would print both 3 MiB strings on a
        // mismatch.
        if (attachments.Count() == 1) {
            EXPECT_TRUE(DownloadAttachment(aUser, id, attachments[0]->iId, downloaded) ==
                        attached);
        }

        aUser.Engine().OffMsgInterface().VerifyOffMsgSignatureL(nullptr, id);
        const auto verified = aUser.Wait(EAppExVerifyOffMsgSignatureCnf);
        // If no answer came, a default event takes its place and the comparison fails, instead of
        // an empty optional being read. The same holds for the read and deletion answers below.
        EXPECT_EQ(verified.value_or(TClientEvent{}).iNumbers,
                  (std::vector<TInt64>{id, KSignatureGood}));

        aUser.Engine().OffMsgInterface().SetOffMsgReadL(nullptr, id);
        const auto read = aUser.Wait(EAppExSetOffMsgReadCnf);
        EXPECT_EQ(read.value_or(TClientEvent{}).iNumbers, (std::vector<TInt64>{id, 1, 0}));

        TOffMsgIdList ids(1);
        ids.AppendL(id);
        aUser.Engine().OffMsgInterface().DeleteOffMsgL(nullptr, ids, false);
        const auto deleted = aUser.Wait(EAppExDeleteOffMsgCnf);
        EXPECT_EQ(deleted.value_or(TClientEvent{}).iNumbers, (std::vector<TInt64>{1, 0, id}));
        EXPECT_TRUE(ReceivedIds(aUser).empty());
        return aUser.LogOutAndStop();
    });
    auto alice = NewUserProcess("alice@localhost", [&](TClientUser& aUser, TUserProcess& aTest) {
        if (!aTest.WaitFor("go", KScriptBound) || !LogInWithToken(aUser))
            return false;
        const std::vector<TUint32> local = SendText(aUser, {u"bob@localhost"}, KText, {file});
        if (local.size() != 1)
            return false;
        // Sent once the attachment is up.
        const TUint32 id = WaitAccepted(aUser, local.front(), KTransferBound);
        // SendText gave a local id; the one WaitAccepted returns, 0 for none, is what the status
        // reports and the box lookup below go by.
        if (id == 0)
            return false;
        // Told before the waits for the reports: Bob comes back only on this mark, and without him
        // neither report could arrive.
        aTest.Tell("sent");
        EXPECT_TRUE(Reported(aUser, id, KDelivered));
        EXPECT_TRUE(Reported(aUser, id, KRead));
        const auto sent = Received(aUser, id);
        EXPECT_TRUE(sent && sent->GetReadTime().iYear != 0);
        return aUser.LogOutAndStop();
    });
    ASSERT_TRUE(bob->Start());
    ASSERT_TRUE(bob->WaitFor("away", KScriptBound));
    ASSERT_TRUE(alice->Start());
    alice->Tell("go");
    ASSERT_TRUE(alice->WaitFor("sent", KScriptBound));
    bob->Tell("come back");
    EXPECT_TRUE(bob->Join(KScriptBound));
    EXPECT_TRUE(alice->Join(KScriptBound));
}

// A recipient's script after the restart: the drain brings aExpected (0:
// nothing) and nothing else.
TUserProcess::TScript ReceivesOnly(TUint32 aExpected)
{
    // aExpected is captured by value because the script runs after this function has returned. A
    // check before Drained would prove little, as an empty list could then mean that messages were
    // still on their way. For 0 the expected list is empty and the lookup by id should find
    // nothing to compare.
    return [aExpected](TClientUser& aUser, TUserProcess&) {
        if (!LogInWithToken(aUser) || !Drained(aUser))
            return false;
        EXPECT_EQ(ReceivedIds(aUser),
                  aExpected != 0 ? std::vector<TUint32>{aExpected} : std::vector<TUint32>{});
        if (const auto message = Received(aUser, aExpected)) {
            EXPECT_EQ(TextOf(*message), KText);
            EXPECT_EQ(SenderOf(*message), u"alice@localhost");
        }
        return aUser.LogOutAndStop();
    };
}

TEST_F(OffMsgEndToEndTest, AMessageToThreeArrivesAtEachOnceAlsoAcrossAServerRestart)
{
    StartServerFor({"alice@localhost", "bob@localhost", "carol@localhost", "dave@localhost"});
    // The ids Alice gets exist only in her child's memory, so they come back to the test through
    // this file, which is read after her process has ended.
    const std::string sentIds = iSecurityDirs.at("alice@localhost") + "/sent-ids";
    // Bob and Dave certify their tokens and go; Carol stays and has it pushed.
    const auto tokenOnly = [](TClientUser& aUser, TUserProcess&) {
        return LogInWithToken(aUser) && aUser.LogOutAndStop();
    };
    auto bob = NewUserProcess("bob@localhost", tokenOnly);
    auto dave = NewUserProcess("dave@localhost", tokenOnly);
    auto carol = NewUserProcess("carol@localhost", [](TClientUser& aUser, TUserProcess& aTest) {
        if (!LogInWithToken(aUser))
            return false;
        aTest.Tell("in");
        const auto pushed = aUser.Wait(EAppExDeliverOffMsgInd, {}, KScriptBound);
        if (!pushed)
            return false;
        EXPECT_EQ(ReceivedIds(aUser), std::vector<TUint32>{TUint32(pushed->Number(0))});
        return aUser.LogOutAndStop();
    });
    auto alice = NewUserProcess("alice@localhost", [&](TClientUser& aUser, TUserProcess& aTest) {
        if (!aTest.WaitFor("go", KScriptBound) || !LogInWithToken(aUser))
            return false;
        const std::vector<TUint32> local = SendText(
            aUser, {u"bob@localhost", u"carol@localhost", u"dave@localhost"}, KText);
        std::vector<TUint32> ids;
        // Collected in the order the recipients were named, so ids[0] is Bob's copy, ids[1]
        // Carol's and ids[2] Dave's; the test relies on this after the restart.
        for (TUint32 id : local)
            ids.push_back(WaitAccepted(aUser, id));
        WriteIds(sentIds, ids);
        if (ids.size() != 3 || std::count(ids.begin(), ids.end(), 0u) != 0)
            return false;
        // Carol had it at once.
        EXPECT_TRUE(Reported(aUser, ids[1], KDelivered));
        return aUser.LogOutAndStop();
    });
    ASSERT_TRUE(bob->Start());
    ASSERT_TRUE(dave->Start());
    ASSERT_TRUE(carol->Start());
    // Bob and Dave have to be certified and gone before Alice sends, so that their copies wait on
    // the server through the restart.
    ASSERT_TRUE(bob->Join(KScriptBound));
    ASSERT_TRUE(dave->Join(KScriptBound));
    ASSERT_TRUE(carol->WaitFor("in", KScriptBound));
    ASSERT_TRUE(alice->Start());
    alice->Tell("go");
    ASSERT_TRUE(alice->Join(KScriptBound));
    ASSERT_TRUE(carol->Join(KScriptBound));
    const std::vector<TUint32> ids = ReadIds(sentIds);
    ASSERT_EQ(ids.size(), 3u);

    ASSERT_TRUE(iServer->Stop());
    ASSERT_TRUE(iServer->Start());
    // Started after the restart, so that they log in at its new port.
    bob = NewUserProcess("bob@localhost", ReceivesOnly(ids[0]));
    // Carol already received her copy before the restart, so a second delivery would show up as an
    // unexpected id.
    carol = NewUserProcess("carol@localhost", ReceivesOnly(0));
    dave = NewUserProcess("dave@localhost", ReceivesOnly(ids[2]));
    ASSERT_TRUE(bob->Start());
    ASSERT_TRUE(carol->Start());
    ASSERT_TRUE(dave->Start());
    EXPECT_TRUE(bob->Join(KScriptBound));
    EXPECT_TRUE(carol->Join(KScriptBound));
    EXPECT_TRUE(dave->Join(KScriptBound));

    // The reports kept for Alice meanwhile come when she is back, once each.
    alice = NewUserProcess("alice@localhost", [&](TClientUser& aUser, TUserProcess&) {
        const auto reported = [&] {
            std::vector<TInt64> found;
            for (const TClientEvent& event : aUser.Events()) {
                if (event.iId == EAppExStatusReportOffMsgStMInd && event.Number(1) == KDelivered)
                    found.push_back(event.Number(0));
            }
            // Sorted so that the order of arrival does not matter; the expected pair stands in
            // recipient order, so Bob's id must also be the smaller.
            std::sort(found.begin(), found.end());
            return found;
        };
        // Waiting for two or more lets a repeated report through to the comparison: {5, 5, 7} ends
        // the wait but does not equal {5, 7}.
        if (!LogInWithToken(aUser) || !Drained(aUser) ||
            !aUser.RunUntil([&] { return reported().size() >= 2; }))
            return false;
        EXPECT_EQ(reported(), (std::vector<TInt64>{ids[0], ids[2]}));
        return aUser.LogOutAndStop();
    });
    ASSERT_TRUE(alice->Start());
    EXPECT_TRUE(alice->Join(KScriptBound));
}

} // namespace
