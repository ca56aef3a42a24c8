// The crypto worker between a recording manager handler and the scripted
// crypto objects.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cryptofakes.h"
#include "envoq/utility.h"
#include "envoq_fixture.h"
#include "manager_fixture.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/kvcalculate.h"

namespace offmsgtest {

// Keeps every envelope it gets, with its payload.
class CManagerStandIn final : public CQelAsyncHandler
{
public:
    // What is left of an envelope after it was handled. The payload belongs to the reply, so it
    // can be examined long after the envelope is gone.
    struct TReply
    {
        TInt iId;
        // Compared, never called: a sender may be gone by the time it is read.
        MEnvelopeHandler* iSender;
        TInt iParam;
        std::unique_ptr<CBase> iPayload;
    };

    explicit CManagerStandIn(CQelUtility* aUtility) : CQelAsyncHandler(0, FourCC("PT00"), aUtility) {}

    // Takes the payload out of an envelope that owns it. The envelope's pointer is cleared in the
    // same step, or both would free the payload. A payload the envelope does not own is recorded
    // as null.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        CBase* payload = aEnvelope.Own() ? aEnvelope.Param2() : nullptr;
        if (payload)
            aEnvelope.SetParam2(nullptr, false);
        iReplies.push_back({aEnvelope.Id(), aEnvelope.Sender(),
                            aEnvelope.Param(), std::unique_ptr<CBase>(payload)});
        return 0;
    }

    std::vector<TReply> iReplies;
};

using managertest::RunUntil;

class WorkerTest : public ::testing::Test
{
protected:
    static constexpr TUint8 KMe = 'B';
    static constexpr TUint8 KSigner = 'A';

    // The site must be filled in before the front is created from it. Token and storage are raw
    // pointers that the test holds until TearDown() releases them.
    void SetUp() override
    {
        iUtility.BaseConstructL();
        iSite.iHasHolder = true;
        iRefusals = TRefusals();
        iSign.iInitResult = 0;
        iManager = std::make_unique<CManagerStandIn>(&iUtility);
        iSite.iHost.iById[22] = [] { return new CFakeCertificate; };
        iSite.iHost.iById[101] = [this] { return new CFakeSession(&iSite.iHost, KSigner); };
        // The length 16 is one more than the 15 characters, so the key includes the terminating
        // zero. The same goes for 13 below.
        iSite.iHost.iByName[std::string("Asn1 ESignature", 16)] = [] { return new CFakeESignature; };
        iSite.iHost.iByName[std::string("ESignCreator", 13)] = [this] {
            // Counts the creators made, so a test can tell whether signing got that far.
            ++iSign.iCreated;
            return new CFakeESignCreator(iSign);
        };
        iToken = new CFakeToken(KMe, iSite.iLock, iRefusals);
        iSite.iToken = iToken;
        iStorage = new CFakeStorage;
        iStorage->iKnown[KSigner] = true;
        iSite.iStorage = iStorage;
        iFront.reset(CKVCalculate::NewL(iManager.get(), &iUtility, &iSite, -2));
    }

    // The front goes first because it works with the token and the storage; only then are the
    // test's references given up.
    void TearDown() override
    {
        iFront.reset();
        iToken->Release();
        iStorage->Release();
    }

    // Posts a resuming 2118 and waits for its 2119; what came before it is
    // everything the earlier requests were answered with.
    std::vector<CManagerStandIn::TReply> Fence()
    {
        // Only replies from here on can end the wait, so an acknowledgement that came earlier is
        // not taken for this one.
        const std::size_t before = iManager->iReplies.size();
        iFront->CancelNextProcessingL(false);
        EXPECT_TRUE(RunUntil([&] {
            for (std::size_t i = before; i < iManager->iReplies.size(); ++i) {
                if (iManager->iReplies[i].iId == ECancelNexProcessigRsp)
                    return true;
            }
            return false;
        }));
        std::vector<CManagerStandIn::TReply> replies;
        // Starts at the beginning and not at before, so replies that arrived ahead of this call
        // are returned too. The list is then emptied for the next fence.
        for (auto& reply : iManager->iReplies) {
            if (reply.iId != ECancelNexProcessigRsp)
                replies.push_back(std::move(reply));
        }
        iManager->iReplies.clear();
        return replies;
    }

    // The one answer to what was posted since the last fence, of class T.
    template <typename T>
    std::unique_ptr<T> OnlyReply(TInt aId)
    {
        // Uses up the replies, so a second call without new requests finds none. A wrong count or
        // id gives null, which the caller has to check.
        std::vector<CManagerStandIn::TReply> replies = Fence();
        EXPECT_EQ(1u, replies.size());
        if (replies.size() != 1 || replies[0].iId != aId)
            return nullptr;
        EXPECT_EQ(iFront->Worker(), replies[0].iSender);
        T* typed = dynamic_cast<T*>(replies[0].iPayload.get());
        // Released only when the cast worked. A payload of another class stays with its reply and
        // is freed with it.
        if (typed)
            replies[0].iPayload.release();
        return std::unique_ptr<T>(typed);
    }

    // Goes through the fence because an empty list alone could mean that the worker has not
    // finished yet.
    void ExpectNoReply() { EXPECT_TRUE(Fence().empty()); }

    // The view points into aBytes, which must outlive it.
    static TPtrC8 View(const TBytes& aBytes) { return TPtrC8(aBytes.data(), TInt(aBytes.size())); }
    static TBytes Bytes(const TOwnedBytes& aBytes)
    {
        return aBytes ? BytesOf(aBytes->Ptr(), aBytes->Length()) : TBytes();
    }

    // Declared first so that it is destroyed last, since the manager and the front hold pointers
    // to it.
    CQelUtility iUtility;
    std::unique_ptr<CManagerStandIn> iManager;
    TFakeSite iSite;
    TRefusals iRefusals;
    TSignScript iSign;
    CFakeToken* iToken = nullptr;
    CFakeStorage* iStorage = nullptr;
    std::unique_ptr<CKVCalculate> iFront;
};

} // namespace offmsgtest
