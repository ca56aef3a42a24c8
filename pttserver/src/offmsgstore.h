// The offline messages the server keeps for their recipients, the status
// reports waiting for their senders, and the users' certificates that
// senders encrypt to and signatures are checked with. In SQLite beside the
// rest of the store; every write is committed before a client hears of it.
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace pttserver {

struct TOffMsg
{
    std::int64_t iId = 0;
    std::string iSender;
    std::string iRecipient;
    std::int64_t iStatus = 0;
    std::int64_t iSecurity = 0;
    std::string iContent;
    std::vector<std::int64_t> iAttachments;
    // Times as the wire's 20-character UTC texts; empty when not set.
    std::string iSent;
    std::string iExpires;
    std::string iDelivered;
    std::string iRead;
};

// A delivery or read report for the sender of a message.
struct TOffMsgReport
{
    std::int64_t iMessage = 0;
    std::int64_t iStatus = 0;
    std::string iTime;
};

struct TWaiting
{
    // The first message waiting, if any, and how many wait in all.
    std::optional<TOffMsg> iMessage;
    std::int64_t iWaiting = 0;
    std::int64_t iUnread = 0;
};

class TOffMsgStore
{
public:
    // Status bits of the reports.
    static constexpr std::int64_t KDelivered = 0x1;
    static constexpr std::int64_t KRead = 0x2;

    // Opens the store's database in aDirectory; throws std::runtime_error.
    explicit TOffMsgStore(const std::filesystem::path& aDirectory);
    ~TOffMsgStore();
    TOffMsgStore(const TOffMsgStore&) = delete;
    TOffMsgStore& operator=(const TOffMsgStore&) = delete;

    // Stores aMessage (its id and send time are the store's) and answers
    // it as stored.
    TOffMsg Add(TOffMsg aMessage);
    // The oldest message for aRecipient not acknowledged yet, with an id
    // above aAfter.
    TWaiting NextWaiting(const std::string& aRecipient, std::int64_t aAfter);
    // The recipient has the message (from aSender, when not empty): it is
    // not handed out again. The first time sets the delivery time and
    // answers the sender and the report for it.
    std::optional<std::pair<std::string, TOffMsgReport>> Acknowledge(
        const std::string& aRecipient, const std::string& aSender, std::int64_t aId);
    // The recipient read the message (which acknowledges it too); nothing
    // when aRecipient did not receive it from aSender. The report for the
    // sender carries every status set for the first time, no bit when it
    // was read before.
    std::optional<TOffMsgReport> MarkRead(const std::string& aRecipient,
                                          const std::string& aSender, std::int64_t aId);
    // Deletes the recipient's own messages among aIds; others stay.
    void Delete(const std::string& aRecipient, const std::vector<std::int64_t>& aIds);
    // Whether aRecipient holds a message from aSender that carries the
    // attachment aAttachment.
    bool Carries(const std::string& aRecipient, const std::string& aSender,
                 std::int64_t aAttachment);

    // Reports kept until their sender comes to fetch.
    void KeepReport(const std::string& aSender, const TOffMsgReport& aReport);
    std::vector<TOffMsgReport> TakeReports(const std::string& aSender);

    // A user's certificate (DER), found by the address it names or by its
    // serial number (upper-case hexadecimal text of the number's content
    // octets).
    void SetCertificate(const std::string& aAddress, const std::string& aSerialHex,
                        const std::string& aDer);
    std::optional<std::string> CertificateOf(const std::string& aAddress);
    std::optional<std::string> CertificateBySerial(const std::string& aSerialHex);

    // The wire's form of a UTC time: 2026-12-28T01:02:03Z.
    static std::string TimeText(int aYear, int aMonth, int aDay, int aHour, int aMinute,
                                int aSecond);
    static std::string NowText();

private:
    std::mutex iLock;
    sqlite3* iDb = nullptr;
};

} // namespace pttserver
