// The virtual card in the first reader of the suite's pcscd, named to the
// card library by a settings file of its own, while this lives.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "pcscdaemon.h"
#include "virtualcard.h"

namespace cardtest {

// The daemon of the whole run (pcscd_main.cpp).
cardsim::CPcscDaemon& Daemon();

class TCardInReader
{
public:
    // aName tells the settings file apart from other suites'.
    explicit TCardInReader(const std::string& aName)
        : iSettings(Daemon().Directory() + "/" + aName + "-settings")
    {
        std::ofstream(iSettings) << "reader=" << cardsim::CPcscDaemon::KFirstReader << "\n";
        ::setenv("CARDENO_SETTINGS", iSettings.c_str(), 1);
    }
    ~TCardInReader()
    {
        if (iCard) {
            iCard.reset();
            cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, false);
        }
        ::unsetenv("CARDENO_SETTINGS");
        std::remove(iSettings.c_str());
    }
    TCardInReader(const TCardInReader&) = delete;
    TCardInReader& operator=(const TCardInReader&) = delete;

    // A blank card, in the reader once this answers true.
    bool Insert()
    {
        iCard = std::make_unique<cardsim::CVirtualCard>();
        return iCard->Insert(Daemon().Port()) &&
               cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, true);
    }
    cardsim::CVirtualCard& Card() { return *iCard; }

private:
    std::string iSettings;
    std::unique_ptr<cardsim::CVirtualCard> iCard;
};

} // namespace cardtest
