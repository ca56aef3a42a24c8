/*
 * Tests the settings object that keeps host and port and answers requests for them by message. The
 * fixture registers it with a utility and posts envelopes straight into its ProcessMsgL, with a
 * synchronous asker as sender. Answers therefore return to the asker within the same call, and the
 * fixture records their ids, values, text and sender for the test to compare. Other cases make
 * allocations fail and check the stored host and the registration afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "allocfail.h"
#include "envoq_fixture.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"

using envoqtest::CRecordingHandler;

namespace {

class IniDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The utility must be constructed first, because NewL registers the settings with it.
        iUtility.BaseConstructL();
        iSettings.reset(CIniData::NewL(&iUtility));
        // The asker is a synchronous handler, so answers arrive during the post.
        iAsker.iAction = [this](TQelEnvelope& aEnvelope) {
            // Copies the text, so that it can be compared after the envelope is gone.
            if (const auto* text = aEnvelope.Payload<CIniTextCnf>())
                iText = std::u16string(text->iText->Ptr(), std::size_t(text->iText->Length()));
            iAnswers.push_back({aEnvelope.Id(), aEnvelope.Param()});
            iFrom = aEnvelope.Sender();
        };
    }

    class CAsker final : public CQelSyncHandler
    {
    public:
        CAsker() : CQelSyncHandler(FourCC("OC00"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
        {
            iAction(aEnvelope);
            return 0;
        }
        std::function<void(TQelEnvelope&)> iAction;
    };

    TInt Post(TInt aId, TInt aParam = 0)
    {
        TQelEnvelope envelope(aId, &iAsker, iSettings.get(), aParam, false, nullptr);
        return iSettings->ProcessMsgL(envelope);
    }

    // Declared before iSettings and so destroyed after it: the settings remove their registration
    // from the utility when they are deleted.
    CQelUtility iUtility;
    std::unique_ptr<CIniData> iSettings;
    CAsker iAsker;
    std::vector<std::pair<TInt, TInt>> iAnswers;
    // A start value that no answer gives, so an empty answer differs from no answer.
    std::u16string iText = u"unset";
    MEnvelopeHandler* iFrom = nullptr;
};

TEST_F(IniDataTest, StartsWithTheDefaultsAndRegistersAsKd00)
{
    EXPECT_EQ(iUtility.GetHandler(FourCC("KD00")), iSettings.get());
    EXPECT_EQ(iSettings->Host(), nullptr);
    EXPECT_EQ(iSettings->iPort, 0);
    EXPECT_EQ(iSettings->iChosenAccessPoint, 0u);
    EXPECT_EQ(iSettings->iDefaultAccessPoint, 0u);
    EXPECT_EQ(iSettings->iAnsweringTimeout, 15000u);
    EXPECT_EQ(iSettings->iRequestedSubscription, 3);
    // The lowest 32-bit value, -2147483648.
    EXPECT_EQ(iSettings->iConfirmedSubscription, TInt32(0x80000000));

    EXPECT_EQ(Post(EIniGetTextReq), KErrNone);
    EXPECT_EQ(Post(EIniGetValueReq), KErrNone);
    ASSERT_EQ(iAnswers.size(), 2u);
    EXPECT_EQ(iAnswers[0].first, EIniGetTextCnf);
    EXPECT_EQ(iText, u"");
    EXPECT_EQ(iAnswers[1], std::make_pair(TInt(EIniGetValueCnf), 0));
    EXPECT_EQ(iFrom, iSettings.get());

    iSettings.reset();
    EXPECT_EQ(iUtility.GetHandler(FourCC("KD00")), nullptr);
}

TEST_F(IniDataTest, MessagesSetAndAnswerHostAndPort)
{
    TPtrC16 host(u"ptt.example.org");
    TQelEnvelope set(EIniSetTextInd, &iAsker, iSettings.get(), 0, false, nullptr);
    set.SetParam2(static_cast<void*>(&host));
    EXPECT_EQ(iSettings->ProcessMsgL(set), 1);
    Post(EIniGetTextReq);
    EXPECT_EQ(iText, u"ptt.example.org");

    TPtrC16 empty;
    // An empty text removes the host, so Host() is null, yet a request is still answered with an
    // empty text.
    set.SetParam2(static_cast<void*>(&empty));
    EXPECT_EQ(iSettings->ProcessMsgL(set), 1);
    EXPECT_EQ(iSettings->Host(), nullptr);
    Post(EIniGetTextReq);
    EXPECT_EQ(iText, u"");

    TQelEnvelope port(EIniSetValueInd, &iAsker, iSettings.get(), 0, false, nullptr);
    // Only the low 16 bits are kept: 0x1f16c (127340) becomes 0xf16c (61804).
    port.SetParam2(TInt(0x1f16c));
    EXPECT_EQ(iSettings->ProcessMsgL(port), 1);
    EXPECT_EQ(iSettings->iPort, 0xf16c);
    Post(EIniGetValueReq);
    EXPECT_EQ(iAnswers.back(), std::make_pair(TInt(EIniGetValueCnf), 0xf16c));

    iAnswers.clear();
    // Confirmations and unknown ids give 0 and no answer, whereas the setting messages above
    // return 1.
    for (TInt ignored : {TInt(EIniGetTextCnf), TInt(EIniGetValueCnf), 3000, 3007})
        EXPECT_EQ(Post(ignored), 0) << ignored;
    EXPECT_TRUE(iAnswers.empty());
}

TEST_F(IniDataTest, FailedCopiesLeaveNoHost)
{
    kvtest::RunWithAllocFailures([&] { iSettings->SetTextL(TPtrC16(u"new.example.org")); },
                                 [&] { EXPECT_EQ(iSettings->Host(), nullptr); });
    EXPECT_EQ(iSettings->Host()->Length(), 15);
    // A second settings object on the same utility, whether it fails or is deleted, must leave the
    // first one's registration in place.
    kvtest::RunWithAllocFailures([&] { delete CIniData::NewL(&iUtility); });
    EXPECT_EQ(iUtility.GetHandler(FourCC("KD00")), iSettings.get());
}

} // namespace
