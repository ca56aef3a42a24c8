// A test fixture with an applet client connected to the in-process card.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cardeno/appletsync.h"
#include "cardeno/errors.h"
#include "fakepcsc.h"
#include "testutil.h"

namespace cardtest {

class FakeCard : public ::testing::Test
{
protected:
    void Open(const Cardeno::TCardSettings& aSettings = {})
    {
        iClient.reset(CZebAppletSync::NewL(iPcsc, aSettings));
        iPcsc.ClearLog();
    }
    void SetUp() override { Open(); }

    // Every command is answered with aAnswer.
    void AnswerAll(const TBytes& aAnswer)
    {
        iPcsc.SetScript([aAnswer](const TBytes&) { return std::optional<TBytes>(aAnswer); });
    }
    // Initialises the card with user PIN "1234" and unblock code "87654321".
    void Personalise()
    {
        const TBytes pin = Hex("31 32 33 34"), puk = Hex("38 37 36 35 34 33 32 31");
        ASSERT_EQ(iClient->InitializeCardL(pin.data(), int(pin.size()), puk.data(),
                                           int(puk.size())),
                  0x9000);
        iPcsc.ClearLog();
    }
    int VerifyUserPin()
    {
        const TBytes pin = Hex("31 32 33 34");
        return iClient->VerifyPINL(Cardeno::EUserPin, pin.data(), int(pin.size()));
    }

    cardsim::CFakePcsc iPcsc;
    std::unique_ptr<CZebAppletSync> iClient;
};

} // namespace cardtest
