// Tests against the real pcscd: the suite's daemon, a virtual card in its
// first reader, and a settings store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "cardeno/appletsync.h"
#include "cardeno/errors.h"
#include "pcscdaemon.h"
#include "testutil.h"
#include "virtualcard.h"

namespace cardtest {

// The daemon of the whole run (pcscd_main.cpp).
cardsim::CPcscDaemon& Daemon();

class PcscCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iSettingsPath = Daemon().Directory() + "/settings";
        setenv("CARDENO_SETTINGS", iSettingsPath.c_str(), 1);
        WriteSettings("reader=Virtual PCD 00 00\n");
        iCard = std::make_unique<cardsim::CVirtualCard>();
        ASSERT_TRUE(iCard->Insert(Daemon().Port()));
        ASSERT_TRUE(cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, true));
    }
    void TearDown() override
    {
        iClient.reset();
        iCard.reset();
        cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, false);
        std::remove(iSettingsPath.c_str());
    }
    void WriteSettings(const std::string& aText) { std::ofstream(iSettingsPath) << aText; }
    void Open() { iClient.reset(CZebAppletSync::NewL()); }
    void Personalise()
    {
        const TBytes pin = Hex("31 32 33 34"), puk = Hex("38 37 36 35 34 33 32 31");
        ASSERT_EQ(iClient->InitializeCardL(pin.data(), 4, puk.data(), 8), 0x9000);
    }
    int VerifyUserPin()
    {
        const TBytes pin = Hex("31 32 33 34");
        return iClient->VerifyPINL(Cardeno::EUserPin, pin.data(), 4);
    }

    std::string iSettingsPath;
    std::unique_ptr<cardsim::CVirtualCard> iCard;
    std::unique_ptr<CZebAppletSync> iClient;
};

} // namespace cardtest
