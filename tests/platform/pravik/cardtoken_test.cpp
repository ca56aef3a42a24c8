// The offline-message token on the card, against the real pcscd with the
// virtual card: the card's PIN opens it, envelopes for its key open only
// on the card, and the card's state comes out as the callback's status.
#include <filesystem>
#include <functional>

#include "allocfail.h"
#include "cardfixture.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

// An envelope for aRecipient as another user's token makes it.
std::vector<TUint8> SealFor(MOffMsgToken& aSender, const CBaseCertificate& aRecipient,
                            const std::string& aContent)
{
    // The builder comes back through an out pointer, and the unique_ptr below takes it over, so it
    // is deleted after the envelope bytes have been copied out.
    MEnvelopeBuilder* builder = nullptr;
    // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns a vector.
    EXPECT_EQ(aSender.CreateEnvelopeBuilderL(Bytes(aContent), TInt(aContent.size()), &builder), 0);
    std::unique_ptr<MEnvelopeBuilder> held(builder);
    EXPECT_EQ(builder->AddRecipientL(aRecipient), 0);
    // Starts at -1, so the check for 0 also proves that FinishL wrote the error.
    TInt error = -1;
    TOwned<CKVString> envelope(builder->FinishL(&error));
    EXPECT_EQ(error, 0);
    return Vector(envelope.get());
}

class CardTokenTest : public CardTest
{
protected:
    // Uses the key object the callback last received, so the card must have been found first. The
    // length is passed apart from the bytes; an empty PIN goes in with length 0.
    TInt Unlock(MOffMsgToken& aToken, TKeyCallBack& aCallBack, const std::string& aPin)
    {
        return aToken.UnlockL(aCallBack.iKey, Bytes(aPin), TInt(aPin.size()));
    }
    // Copies the content into a string before the owned buffer is freed. A refused envelope reads
    // as "", just as empty content would, so callers must look at aError as well.
    std::string Open(MOffMsgToken& aToken, const std::vector<TUint8>& aEnvelope, TInt& aError)
    {
        TOwned<CKVString> content(
            aToken.OpenEnvelopeL(aEnvelope.data(), TInt(aEnvelope.size()), &aError));
        return Text(content.get());
    }
};

TEST_F(CardTokenTest, PinOpensTokenAndEnvelopesOpenOnlyOnTheCard)
{
    // The card gets its key and certificate before CardToken looks at it, because the status
    // reported there depends on them.
    Personalise(KCardAddress, KLongKeyBits);
    TKeyCallBack callBack;
    auto token = CardToken(callBack);
    ASSERT_EQ(callBack.iCalls, 1);
    EXPECT_EQ(callBack.iStatus, ECardTokenReady);
    // Unlock passes this key on, so the test stops here when there is none.
    ASSERT_NE(callBack.iKey, nullptr);
    // Ready means only that the card was found with a usable key. The token counts as present once
    // the PIN has been accepted.
    EXPECT_FALSE(token->HasToken());
    EXPECT_EQ(Unlock(*token, callBack, KCardPin), 0);
    EXPECT_TRUE(token->HasToken());

    // Bob is only the sender. The envelope names the card's certificate as its single recipient.
    auto bob = OpenToken(testpki::NewIdentity(iAuthority, "bob@ptt.example"), "bob@ptt.example");
    const std::vector<TUint8> envelope =
        SealFor(*bob, *HostCertificate(iOffMsg), "for alice's card");
    TInt error = -1;
    // Cleared directly before the opening, so the count below leaves out the commands of
    // personalising and unlocking.
    iCard->ClearLog();
    EXPECT_EQ(Open(*token, envelope, error), "for alice's card");
    EXPECT_EQ(error, 0);
    // The content key came out of the card's decryption.
    EXPECT_EQ(Sent(0x54), 2);
    // Having sealed the envelope does not let Bob open it: once a recipient is named, the sender's
    // own token is not added.
    EXPECT_EQ(Open(*bob, envelope, error), "");
    EXPECT_EQ(error, KErrSecurityNotRecipient);

    // The key never leaves the card.
    EXPECT_EQ(token->ExportL((iDirectory + "/card.p12").c_str()), KErrCryptoNotSupported);
    EXPECT_FALSE(std::filesystem::exists(iDirectory + "/card.p12"));
    // The preparation succeeds even for a card; the refusal comes only from SetPasswordL.
    EXPECT_EQ(token->PrepareSetPasswordL(), 0);
    EXPECT_EQ(token->SetPasswordL(callBack.iKey, Bytes(KCardPin), 4), KErrCryptoNotSupported);

    // Last step of the test, since nothing after it could use the card. An unlocked token must
    // still fail once its card is gone; which error it gives is left open.
    RemoveCard();
    EXPECT_EQ(Open(*token, envelope, error), "");
    EXPECT_NE(error, 0);
}

TEST_F(CardTokenTest, WrongPinsCountDownToTheLock)
{
    Personalise();
    TKeyCallBack callBack;
    auto token = CardToken(callBack);
    ASSERT_EQ(callBack.iStatus, ECardTokenReady);
    // Each wrong PIN is told apart from the last one, which locks the card;
    // then even the right one is refused.
    const struct
    {
        // One token and one card serve all cases, so their order matters. The right PIN in the
        // middle must restore the count: after it come 0000 and 0001 as plain wrong secrets, and
        // 0002, the third in a row, locks. Were the earlier wrong PINs still counted, the lock
        // would come sooner.
        std::string iPin;
        TInt iExpected;
    } cases[] = {
        {"9999", KErrSecurityWrongSecret},
        {"", KErrSecurityWrongSecret},
        {KCardPin, 0},
        {"0000", KErrSecurityWrongSecret},
        {"0001", KErrSecurityWrongSecret},
        {"0002", KErrSecurityLocked},
        {KCardPin, KErrSecurityLocked},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unlock(*token, callBack, c.iPin), c.iExpected) << "PIN '" << c.iPin << "'";
        // The token follows the latest attempt: 0000 after the right PIN must close what that PIN
        // had opened.
        EXPECT_EQ(token->HasToken(), c.iExpected == 0);
    }
    // Read from the virtual card itself, not from the token's idea of it.
    EXPECT_EQ(iCard->Applet().PinTries(), 0);
}

TEST_F(CardTokenTest, PinChangeGoesToTheCard)
{
    Personalise();
    TKeyCallBack callBack;
    auto token = CardToken(callBack);
    EXPECT_EQ(token->ChangePasswordL(callBack.iKey, Bytes("0000"), 4, Bytes("5678"), 4),
              KErrSecurityWrongSecret);
    // A successful change also opens the token, with no separate unlock.
    EXPECT_EQ(token->ChangePasswordL(callBack.iKey, Bytes(KCardPin), 4, Bytes("5678"), 4), 0);
    EXPECT_TRUE(token->HasToken());
    // The old PIN failing and the new one working shows that the change took effect for later
    // unlocks too.
    EXPECT_EQ(Unlock(*token, callBack, KCardPin), KErrSecurityWrongSecret);
    EXPECT_EQ(Unlock(*token, callBack, "5678"), 0);
}

TEST_F(CardTokenTest, CardStateComesAsTheStatus)
{
    struct TCase
    {
        const char* iName;
        // Kept as a function because it acts on the card inserted at that moment. The loop runs it
        // after swapping the card, not while the table is built.
        std::function<void()> iPrepare;
        TInt iStatus;
    };
    const TCase cases[] = {
        {"blank card", [] {}, ECardNotPersonalised},
        {"no offline-message key", [&] { Personalise(""); }, ECardNoToken},
        {"another user's key", [&] { Personalise("mallory@ptt.example"); }, ECardOtherUser},
    };
    for (const TCase& c : cases) {
        // A newly inserted card for each case, so the personalisation of one case does not reach
        // the next.
        RemoveCard();
        InsertCard();
        c.iPrepare();
        TKeyCallBack callBack;
        auto token = CardToken(callBack);
        EXPECT_EQ(callBack.iCalls, 1) << c.iName;
        EXPECT_EQ(callBack.iStatus, c.iStatus) << c.iName;
        // None of these states hands out a key, so the status has to be checked before iKey is
        // used.
        EXPECT_EQ(callBack.iKey, nullptr) << c.iName;
        EXPECT_FALSE(token->HasToken()) << c.iName;
    }
}

TEST_F(CardTokenTest, NoCardIsNoReport)
{
    RemoveCard();
    TKeyCallBack callBack;
    auto token = NewToken(KCardAddress, callBack);
    // Only the result tells of a missing card. A blank card, by contrast, is reported once through
    // the callback.
    EXPECT_NE(token->FindCardL(), 0);
    EXPECT_EQ(callBack.iCalls, 0);
    EXPECT_FALSE(token->HasToken());
}

TEST_F(CardTokenTest, AllocationFailuresLeaveNoHalfToken)
{
    Personalise();
    TKeyCallBack first;
    // Holds the card connection, which the loops below share.
    auto holder = CardToken(first);
    TKeyCallBack callBack;
    auto token = NewToken(KCardAddress, callBack);
    kvtest::RunWithAllocFailures(
        [&] {
            // Turns an error result into a leave, so the status is asserted only after a
            // successful search.
            User::LeaveIfError(token->FindCardL());
            ASSERT_EQ(callBack.iStatus, ECardTokenReady);
        },
        [&] { EXPECT_FALSE(token->HasToken()); });
    kvtest::RunWithAllocFailures(
        [&] {
            // Needs the key that the loop above left in callBack, so the two loops cannot change
            // places.
            User::LeaveIfError(Unlock(*token, callBack, KCardPin));
            ASSERT_TRUE(token->HasToken());
        });
    // The holder is a token of its own and is unlocked with the key its own callback received.
    ASSERT_EQ(Unlock(*holder, first, KCardPin), 0);
    auto bob = OpenToken(testpki::NewIdentity(iAuthority, "bob@ptt.example"), "bob@ptt.example");
    const std::vector<TUint8> envelope = SealFor(*bob, *HostCertificate(iOffMsg), "content");
    kvtest::RunWithAllocFailures([&] {
        TInt error = -1;
        const std::string content = Open(*holder, envelope, error);
        // The content is compared only when the opening succeeded; a failed round ends here with
        // its error.
        User::LeaveIfError(error);
        ASSERT_EQ(content, "content");
    });
}

} // namespace
