// The applet model behind a vpcd virtual reader: connects to the reader's
// TCP port on 127.0.0.1 and answers in its framing (two length bytes, big
// endian, then the message). Closing the connection removes the card.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cardapplet.h"

namespace cardsim {

class CVirtualCard
{
public:
    // Inserts the card into the reader listening on aPort; false when the
    // reader cannot be reached within a few seconds.
    bool Insert(int aPort);
    // Removes the card (idempotent).
    void Remove();
    ~CVirtualCard() { Remove(); }

    // Answers to commands with INS aIns come aMilliseconds late.
    void SetDelay(std::uint8_t aIns, int aMilliseconds);
    // The card goes away on receiving a command with INS aIns, unanswered.
    void VanishOn(std::uint8_t aIns);

    std::vector<TBytes> Log();
    void ClearLog();
    TCardApplet& Applet() { return *iApplet; }

private:
    void Serve();
    bool ReadMessage(TBytes& aMessage);
    bool WriteMessage(const TBytes& aMessage);

    std::unique_ptr<TCardApplet> iApplet = std::make_unique<TCardApplet>();
    int iSocket = -1;
    std::thread iThread;
    std::mutex iMutex;
    std::condition_variable iStopped;
    bool iStop = false;
    std::map<std::uint8_t, int> iDelays;
    int iVanishIns = -1;
    std::vector<TBytes> iLog;
};

} // namespace cardsim
