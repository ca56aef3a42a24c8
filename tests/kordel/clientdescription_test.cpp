/*
 * Checks two text routines: the XML description that CPttManager builds of the client, and the
 * splitting of a login address by ParseSipUriL. Describe calls the builder with a fixed version
 * and platform and owns the result, and Text turns that into a string gtest can compare. Each half
 * ends with a run under allocation failures, where nothing a routine allocated before it left may
 * remain.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "allocfail.h"
#include "kordel/pttmanager.h"
#include "kordel/sipuri.h"

namespace {

std::u16string Text(const HBufC16* aText)
{
    return aText != nullptr ? std::u16string(aText->Ptr(), std::size_t(aText->Length()))
                            : u"(null)";
}

std::unique_ptr<HBufC16> Describe(std::initializer_list<TInt> aTypes, const char16_t* aModel,
                                  const char16_t* aSystem, const char16_t* aProtocol = u"2")
{
    CArrayFixFlat<TInt> types(4);
    for (TInt type : aTypes)
        types.AppendL(type);
    return std::unique_ptr<HBufC16>(CPttManager::BuildClientDescriptionL(
        TPtrC16(aProtocol), TPtrC16(u"1.4"), TPtrC16(u"linux"), types, TPtrC16(aModel),
        TPtrC16(aSystem)));
}

TEST(ClientDescription, ListsTheClientAndItsPayloadTypes)
{
    EXPECT_EQ(Text(Describe({97, 98}, u"", u"").get()),
              u"<Client><Protocol id=\"2\"/><Version id=\"1.4\"/><Platform id=\"linux\"/>"
              u"<RtpProfile id=\"m=audio RTP/AVP 97,98\"/></Client>");
    // With no payload types the RtpProfile element stays, ending after the space. An empty model
    // or system, as above, drops its whole element.
    EXPECT_EQ(Text(Describe({}, u"X1", u"os 12").get()),
              u"<Client><Protocol id=\"2\"/><Version id=\"1.4\"/><Platform id=\"linux\"/>"
              u"<DeviceModel id=\"X1\"/><DeviceSystem id=\"os 12\"/>"
              u"<RtpProfile id=\"m=audio RTP/AVP \"/></Client>");
    // The ids go in as they are.
    EXPECT_EQ(Text(Describe({0}, u"", u"<&\"", u"a\"b").get()),
              u"<Client><Protocol id=\"a\"b\"/><Version id=\"1.4\"/><Platform id=\"linux\"/>"
              u"<DeviceSystem id=\"<&\"\"/><RtpProfile id=\"m=audio RTP/AVP 0\"/></Client>");
}

TEST(ClientDescription, RefusesWhatExceedsTheLimitAndLeaksNothing)
{
    // A model of 1000 characters makes the builder leave instead of cutting the text; the exact
    // limit is not fixed here.
    const std::u16string model(1000, u'm');
    EXPECT_EQ(TrapLeave([&] { Describe({97}, model.c_str(), u""); }), KErrOverflow);
    kvtest::RunWithAllocFailures([&] { Describe({97, 98}, u"X1", u"os"); });
}

struct TUriCase
{
    const char16_t* iAddress;
    bool iAccepted;
    const char16_t* iUser;
    const char16_t* iHost;
    TUint16 iPort;
};

TEST(SipUri, SplitsALoginAddress)
{
    // User and host are cut separately. In the bracketed case the first colon lies inside the
    // brackets, so the user ends as alice@[2001 while the host keeps its brackets. An accepted
    // address without a port gets 80.
    const TUriCase cases[] = {
        {u"alice@ptt.example.org:5060", true, u"alice@ptt.example.org", u"ptt.example.org", 5060},
        {u"alice@10.0.0.1:1", true, u"alice@10.0.0.1", u"10.0.0.1", 1},
        {u"alice@[2001:db8::1]:5061", true, u"alice@[2001", u"[2001:db8::1]", 5061},
        // The user part may hold a ":": the address is cut at the first one.
        {u"user:x@host", true, u"user", u"host", 80},
        {u"user:x@host:5060", true, u"user", u"host", 5060},
        // Without a ":" the address is refused, though the parser has a port.
        {u"alice@host", false, nullptr, nullptr, 0},
        {u"alice.example.org:5060", false, nullptr, nullptr, 0},
        {u"alice@", false, nullptr, nullptr, 0},
        {u"alice@:5060", false, nullptr, nullptr, 0},
        {u"alice@host:99999", false, nullptr, nullptr, 0},
        {u"alice@host:port", false, nullptr, nullptr, 0},
        {u"alice@ho st:5060", false, nullptr, nullptr, 0},
        {u"", false, nullptr, nullptr, 0},
    };
    for (const TUriCase& test : cases) {
        const std::u16string address(test.iAddress);
        SCOPED_TRACE(std::string(address.begin(), address.end()));
        // The outputs start as a non-null marker, so the null checks below prove that a refusal
        // writes them.
        HBufC16* user = reinterpret_cast<HBufC16*>(1);
        HBufC16* host = reinterpret_cast<HBufC16*>(1);
        TUint16 port = 0;
        const TBool accepted = ParseSipUriL(TPtrC16(test.iAddress), user, host, port);
        // The caller owns both texts; holding them before the checks frees them on the early
        // continue too.
        std::unique_ptr<HBufC16> userHeld(user);
        std::unique_ptr<HBufC16> hostHeld(host);
        EXPECT_EQ(accepted, test.iAccepted);
        if (!test.iAccepted) {
            EXPECT_EQ(user, nullptr);
            EXPECT_EQ(host, nullptr);
            continue;
        }
        EXPECT_EQ(Text(user), test.iUser);
        EXPECT_EQ(Text(host), test.iHost);
        EXPECT_EQ(port, test.iPort);
    }
}

TEST(SipUri, FailedAllocationLeavesNothing)
{
    kvtest::RunWithAllocFailures([] {
        HBufC16* user = nullptr;
        HBufC16* host = nullptr;
        TUint16 port = 0;
        // If this leaves, the deletes below are skipped, so the parser itself has to free whatever
        // it had already made.
        ParseSipUriL(TPtrC16(u"alice@ptt.example.org:5060"), user, host, port);
        delete user;
        delete host;
    });
}

} // namespace
