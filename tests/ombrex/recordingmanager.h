// A manager double for the object model's tests: every operation records
// the envelope the manager would post for it, with its arguments as text.
// The stop request is confirmed with 2004 in a later scheduler turn, or from
// another thread after a delay, as the manager's stop service answers later.
#pragma once

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "envoq/handler.h"
#include "kordel/guid.h"
#include "kordel/moffmsg.h"
#include "kordel/mpttmanager.h"
#include "kordel/textconv.h"
#include "ombrex/ombrex.h"

namespace omtest {

// One recorded operation. iEnvelope is 0 for operations recorded without an envelope id, such as
// CheckAddressL. iCall has the form "SetVolumeL(5, true)", and iCaller is the handler passed in,
// or null where the operation takes none.
struct TRequest
{
    TInt iEnvelope;
    std::string iCall;
    MEnvelopeHandler* iCaller;
};

// One object stands in for the manager and its sub-services: the getters for messages,
// attachments, GPS and missed events return this same object, so the requests of all of them land
// in one list in the order they were made.
class CRecordingManager final : public CBase,
                                public MPttManager,
                                public MOffMsg,
                                public MAttachmentTransfer,
                                public MKordelGps,
                                public MMissedEvents
{
public:
    // Waits for a delayed confirmation still under way. Destroying a std::thread that is still
    // joinable would end the whole program.
    ~CRecordingManager() override
    {
        if (iStopper.joinable())
            iStopper.join();
    }

    // Copies the list under the lock, so a caller can walk through it while further requests are
    // recorded.
    std::vector<TRequest> Requests()
    {
        std::lock_guard guard(iLock);
        return iRequests;
    }
    // Forgets the requests only; the stop settings and the deletion flags keep their values.
    void Clear()
    {
        std::lock_guard guard(iLock);
        iRequests.clear();
    }

    // Knows the single id 0x3000. The cast matters: with several base classes the MPttManager part
    // may lie at another address than the object, and a void pointer no longer carries the type
    // needed to correct that. On an unknown id aOut is left untouched.
    TInt QueryInterface(TInt aId, void** aOut) override
    {
        if (aId != 0x3000)
            return KErrNotSupported;
        *aOut = static_cast<MPttManager*>(this);
        return KErrNone;
    }
    CBase* GetBase() override { return this; }

    // Records first, so the request shows up even when the call then leaves. After that it takes
    // one of three ways: it leaves with KErrNoMemory if iStopLeaves is set, posts 2004 at once if
    // the delay is zero, or posts it from a second thread after the delay. A leave posts no
    // confirmation.
    void StopPttL(MEnvelopeHandler* aCaller) override
    {
        Record(2003, aCaller, "StopPttL");
        if (iStopLeaves)
            User::Leave(KErrNoMemory);
        if (iStopDelay.count() == 0) {
            aCaller->PostMsgL(2004, nullptr, 0, false, static_cast<CBase*>(nullptr));
            return;
        }
        // The thread is joined only in the destructor, and assigning over a joinable std::thread
        // ends the program, so a manager can take one delayed stop. aCaller is used after the
        // delay and has to live that long.
        iStopper = std::thread([aCaller, delay = iStopDelay] {
            std::this_thread::sleep_for(delay);
            aCaller->PostMsgL(2004, nullptr, 0, false, static_cast<CBase*>(nullptr));
        });
    }
    void GetContactsL(MEnvelopeHandler* c, const TDesC16& a) override
    {
        Record(2005, c, "GetContactsL", a);
    }
    void DeregisterL(MEnvelopeHandler* c) override { Record(2020, c, "DeregisterL"); }
    // The GUID is dereferenced for the record, here and in the other session operations that write
    // it, so those callers must pass a non-null pointer.
    void ClientInviteL(MEnvelopeHandler* c, const TGuid* g, RAddressList& l, const TDesC16& t,
                       TUint32 k) override
    {
        Record(2008, c, "ClientInviteL", *g, l, t, k);
    }
    void UserLeftSessionL(MEnvelopeHandler* c, const TGuid* g, TBool f, TUint32 v) override
    {
        Record(2015, c, "UserLeftSessionL", *g, f, v);
    }
    // Only the name is recorded, giving "SendDataMtSL()"; a test cannot see from the record which
    // arguments were passed. SendTextMsgL does the same.
    void SendDataMtSL(MEnvelopeHandler* c, const TGuid*, const TDesC16&, RAddressList&,
                      const TDesC16&, TUint32, TUint32, const TDesC16&, TUint32, const TDesC16&,
                      const TDesC8&) override
    {
        Record(2028, c, "SendDataMtSL");
    }
    void SendTextMsgL(MEnvelopeHandler* c, const TDesC16&, const TGuid*, RAddressList&) override
    {
        Record(2027, c, "SendTextMsgL");
    }
    void GetSessionsL(MEnvelopeHandler* c, TBool f) override { Record(2031, c, "GetSessionsL", f); }
    void SetVolumeL(MEnvelopeHandler* c, TInt32 v, TBool s) override
    {
        Record(2037, c, "SetVolumeL", v, s);
    }
    void GetVolumeL(MEnvelopeHandler* c) override { Record(2038, c, "GetVolumeL"); }
    void MuteAudioL(MEnvelopeHandler* c, TBool m) override { Record(2041, c, "MuteAudioL", m); }
    void InitializePttL(MEnvelopeHandler* c, TInt32 a, TInt32 b, TUint32 t, const TDesC16& t1,
                        const TDesC16& t2, const TDesC16& t3, const TDesC16& t4,
                        const TDesC16& t5, const TDesC16& t6) override
    {
        Record(2040, c, "InitializePttL", a, b, t, t1, t2, t3, t4, t5, t6);
    }
    void CancelServiceL(MEnvelopeHandler* c) override { Record(2042, c, "CancelServiceL"); }
    void SetAnswerFlagL(MEnvelopeHandler* c, TUint32 v) override
    {
        Record(2046, c, "SetAnswerFlagL", v);
    }
    void ServerInviteRspL(MEnvelopeHandler* c, const TGuid* g, TBool a, TUint32 v) override
    {
        Record(2019, c, "ServerInviteRspL", *g, a, v);
    }
    void SetAnsweringTimeoutL(MEnvelopeHandler* c, TUint32 t) override
    {
        Record(2048, c, "SetAnsweringTimeoutL", t);
    }
    void ChangePasswordL(MEnvelopeHandler* c, const TDesC16& o, const TDesC16& n) override
    {
        Record(2050, c, "ChangePasswordL", o, n);
    }
    void ResetL(MEnvelopeHandler* c) override { Record(2052, c, "ResetL"); }
    void SetAudioDirectionL(MEnvelopeHandler* c, TInt32 d) override
    {
        Record(2054, c, "SetAudioDirectionL", d);
    }
    void SetGsmCallStateL(MEnvelopeHandler* c, TInt32 s) override
    {
        Record(4041, c, "SetGsmCallStateL", s);
    }
    void SetIapL(MEnvelopeHandler* c, TUint32 a) override { Record(4039, c, "SetIapL", a); }
    void SetPresenceStatusL(MEnvelopeHandler* c, const TDesC16& a, TUint32 s) override
    {
        Record(2055, c, "SetPresenceStatusL", a, s);
    }
    void MakeGsmCallL(MEnvelopeHandler* c, const TDesC16& n) override
    {
        Record(2056, c, "MakeGsmCallL", n);
    }
    void DetachSessionL(MEnvelopeHandler* c, const TGuid* g) override
    {
        Record(2195, c, "DetachSessionL", *g);
    }
    void LoginProtocolServiceL(MEnvelopeHandler* c, const TDesC16& a, TBool f,
                               const TDesC16& p) override
    {
        Record(2064, c, "LoginProtocolServiceL", a, f, p);
    }
    void UserAcceptCertWithNamePasswL(MEnvelopeHandler* c, const TDesC16& p, TBool a) override
    {
        Record(2063, c, "UserAcceptCertWithNamePasswL", p, a);
    }
    void UserAcceptCertWithPinL(MEnvelopeHandler* c, const TDesC16& p) override
    {
        Record(2062, c, "UserAcceptCertWithPinL", p);
    }
    void ChangePinL(MEnvelopeHandler* c, const TDesC16& o, const TDesC16& n, TBool f) override
    {
        Record(2069, c, "ChangePinL", o, n, f);
    }
    void GetAddressL(MEnvelopeHandler* c) override { Record(2071, c, "GetAddressL"); }
    MHorlo* GetHorlo() override { return nullptr; }
    void NewAppVersionAvailableRspL(MEnvelopeHandler* c, TBool f) override
    {
        Record(2131, c, "NewAppVersionAvailableRspL", f);
    }
    void SendPingToServerL(MEnvelopeHandler* c) override { Record(2132, c, "SendPingToServerL"); }
    // Of the array only its presence is recorded, as true or false; its contents are not read.
    void SubscribeToNotificationsL(MEnvelopeHandler* c, TUint32 t, TUint32* m, TBool f) override
    {
        Record(2133, c, "SubscribeToNotificationsL", t, m != nullptr, f);
    }
    void GotBckgModeL(MEnvelopeHandler* c, TInt32 m) override { Record(2175, c, "GotBckgModeL", m); }
    void CheckConnectionL(MEnvelopeHandler* c) override { Record(2151, c, "CheckConnectionL"); }
    void ReservedRequestL(MEnvelopeHandler* c, TUint32) override { Record(0, c, "Reserved"); }
    void UserPreferencesMtSL(MEnvelopeHandler* c, TUint32 k, const TDesC16& a,
                             const TDesC16& b) override
    {
        Record(2188, c, "UserPreferencesMtSL", k, a, b);
    }
    // Gives the same answer for every address: user alice, host example.org, port 5060 and
    // success. Both texts are new buffers handed out through u and h. There is no handler to
    // record, so the caller is null.
    TBool CheckAddressL(const TDesC16& a, HBufC16** u, HBufC16** h, TUint16& p) override
    {
        Record(0, nullptr, "CheckAddressL", a);
        *u = CopyTextL(TPtrC16(u"alice"));
        *h = CopyTextL(TPtrC16(u"example.org"));
        p = 5060;
        return true;
    }
    void RegisterPushIdL(MEnvelopeHandler* c, const TDesC16& p) override
    {
        Record(2189, c, "RegisterPushIdL", p);
    }
    void CallHangUpC2SL(MEnvelopeHandler* c, const TGuid* g, TUint32 v) override
    {
        Record(2196, c, "CallHangUpC2SL", *g, v);
    }
    void GetKordelStatusL(MEnvelopeHandler* c) override { Record(2191, c, "GetKordelStatusL"); }
    void GetRecentListL(MEnvelopeHandler* c) override { Record(2206, c, "GetRecentListL"); }
    // Records the 64-bit id as two 32-bit halves, the lower one first: 0x100000002 appears as
    // "RecentListReadL(2, 1)".
    void RecentListReadL(MEnvelopeHandler* c, TUint64 i) override
    {
        Record(2208, c, "RecentListReadL", TUint32(i), TUint32(i >> 32));
    }
    void DeleteRecentItemL(MEnvelopeHandler* c, const CArrayFixFlat<TUint64>& i) override
    {
        Record(2209, c, "DeleteRecentItemL", i);
    }
    MOffMsg* GetOffMsg() override { return this; }
    // Returns whatever the test has put into iMemMsgBox, which is null unless set.
    IVoid* GetMemMsgBox() override { return iMemMsgBox; }
    MAttachmentTransfer* GetAttachmentTransfer() override { return this; }
    MKordelGps* GetKordelGps() override { return this; }
    MMissedEvents* GetMissedEvents() override { return this; }

    MOffMsgBox* GetOffMsgBox(MEnvelopeHandler*) override { return nullptr; }
    // Of the time only the year goes into the text, so a difference in the other parts does not
    // show in a comparison.
    void SendOffMsgL(MEnvelopeHandler* c, const RAddressList& r, const STimeData& t,
                     const TDesC16& b, const RAddressList& a, const TOffMsgIdList& i,
                     TUint32 s) override
    {
        Record(2082, c, "SendOffMsgL", r, t.iYear, b, a, i, s);
    }
    void DeleteOffMsgL(MEnvelopeHandler* c, const TOffMsgIdList& i, TBool q) override
    {
        Record(2084, c, "DeleteOffMsgL", i, q);
    }
    void SetOffMsgReadL(MEnvelopeHandler* c, TUint32 i) override
    {
        Record(2088, c, "SetOffMsgReadL", i);
    }
    void SetTokenPasswordL(MEnvelopeHandler* c, const TDesC16& p) override
    {
        Record(2094, c, "SetTokenPasswordL", p);
    }
    void GenerateTokenL(MEnvelopeHandler* c) override { Record(2095, c, "GenerateTokenL"); }
    void ImportTokenL(MEnvelopeHandler* c, const TDesC16& p) override
    {
        Record(2096, c, "ImportTokenL", p);
    }
    void ExportTokenL(MEnvelopeHandler* c, const TDesC16& p) override
    {
        Record(2097, c, "ExportTokenL", p);
    }
    void DeleteTokenL(MEnvelopeHandler* c) override { Record(2100, c, "DeleteTokenL"); }
    void SetTokenPinL(MEnvelopeHandler* c, const TDesC16& p) override
    {
        Record(2109, c, "SetTokenPinL", p);
    }
    void FindHwTokenL(MEnvelopeHandler* c) override { Record(2091, c, "FindHwTokenL"); }
    void VerifyOffMsgSignatureL(MEnvelopeHandler* c, TUint32 i) override
    {
        Record(2116, c, "VerifyOffMsgSignatureL", i);
    }
    // Shares envelope 2125 with GetCertificateByMsgIdL, so only the name in the text tells the two
    // apart. FindHwTokenL and InitOffMsgSecurityL share 2091 in the same way.
    void GetCertificateByRIDL(MEnvelopeHandler* c, TUint32 i, TBool f) override
    {
        Record(2125, c, "GetCertificateByRIDL", i, f);
    }
    void GetCertificateByMsgIdL(MEnvelopeHandler* c, TUint32 i, TBool f) override
    {
        Record(2125, c, "GetCertificateByMsgIdL", i, f);
    }
    void DeleteUnsendOffMsgL(MEnvelopeHandler* c, const TOffMsgIdList& i) override
    {
        Record(2150, c, "DeleteUnsendOffMsgL", i);
    }
    void InitOffMsgSecurityL(MEnvelopeHandler* c, const TDesC16&) override
    {
        Record(2091, c, "InitOffMsgSecurityL");
    }
    TInt ReservedQuery(MEnvelopeHandler*) override { return 0; }

    void UploadAttachmentL(MEnvelopeHandler* c, const TDesC16&, TUint32, TUint64) override
    {
        Record(2136, c, "UploadAttachmentL");
    }
    void DownloadAttachmentL(MEnvelopeHandler* c, TUint32 i, const TDesC16& p) override
    {
        Record(2141, c, "DownloadAttachmentL", i, p);
    }
    void DeleteAttachmentL(MEnvelopeHandler* c, TUint32 i) override
    {
        Record(2148, c, "DeleteAttachmentL", i);
    }
    void GpsDataL(MEnvelopeHandler* c, TInt32) override { Record(0, c, "GpsDataL"); }
    void GetMissedEventsL(MEnvelopeHandler* c) override { Record(2170, c, "GetMissedEventsL"); }
    void SetReadMissedEventsL(MEnvelopeHandler* c) override
    {
        Record(2172, c, "SetReadMissedEventsL");
    }
    void ClearMissedEventsL(MEnvelopeHandler* c) override
    {
        Record(2173, c, "ClearMissedEventsL");
    }

    IVoid* iMemMsgBox = nullptr;
    // Makes StopPttL leave after recording, for tests of a stop request that fails.
    bool iStopLeaves = false;
    // Set by DeleteRecording in place of a real deletion, so a test can still ask the manager
    // whether the root let go of it.
    bool iDeleted = false;
    // Whether the root still counted the engine as running when it deleted
    // the manager.
    bool iRunningAtDelete = false;
    // Not owned, and null until the fixture has built the root; code that reads it has to allow
    // for that.
    COmbrex* iRoot = nullptr;
    // Zero: the confirmation is posted at once, to be taken in a later turn.
    std::chrono::milliseconds iStopDelay{0};

private:
    // Texts are quoted, so an empty one shows as "" and a comma inside a text cannot be mistaken
    // for a separator.
    static void Put(std::ostream& aOut, const TDesC16& aText)
    {
        aOut << '"' << Utf16ToUtf8String(aText) << '"';
    }
    // TextL() returns a buffer that the caller must free, hence the unique_ptr. The GUID is
    // written without quotes.
    static void Put(std::ostream& aOut, const TGuid& aGuid)
    {
        const std::unique_ptr<HBufC16> text(aGuid.TextL());
        aOut << Utf16ToUtf8String(*text);
    }
    // Writes the addresses as [a@x,b@x], with no quotes and no space after the comma, and an empty
    // list as [].
    static void Put(std::ostream& aOut, const RAddressList& aList)
    {
        aOut << '[';
        for (TInt i = 0; i < aList.Count(); ++i)
            aOut << (i ? "," : "") << Utf16ToUtf8String(*aList[i]);
        aOut << ']';
    }
    template <typename T>
    static void Put(std::ostream& aOut, const CArrayFixFlat<T>& aIds)
    {
        aOut << '[';
        for (TInt i = 0; i < aIds.Count(); ++i)
            aOut << (i ? "," : "") << aIds[i];
        aOut << ']';
    }
    // For a bool this overload wins over the general template below, which would print 1 or 0.
    static void Put(std::ostream& aOut, bool aValue) { aOut << (aValue ? "true" : "false"); }
    // Takes whatever has no overload of its own, mainly numbers. The choice goes by the declared
    // type of the argument, so an object of a class derived from one handled above would end up
    // here unless it is passed as a reference to its base.
    template <typename T>
    static void Put(std::ostream& aOut, const T& aValue)
    {
        aOut << aValue;
    }

    // Builds the text by running through the arguments from left to right: each step writes the
    // separator, then the value, then clears first. SetVolumeL with 5 and true becomes
    // "SetVolumeL(5, true)", and a call without arguments keeps its empty brackets, as in
    // "ResetL()".
    template <typename... A>
    void Record(TInt aEnvelope, MEnvelopeHandler* aCaller, const char* aName, const A&... aArgs)
    {
        std::ostringstream out;
        out << aName << '(';
        bool first = true;
        ((out << (first ? "" : ", "), Put(out, aArgs), first = false), ...);
        out << ')';
        // Taken only once the text is finished, so the lock covers nothing but the append.
        std::lock_guard guard(iLock);
        iRequests.push_back({aEnvelope, out.str(), aCaller});
    }

    // Guards iRequests alone. The public settings have no lock, so a test should set them before
    // it starts anything that reads them.
    std::mutex iLock;
    std::vector<TRequest> iRequests;
    std::thread iStopper;
};

// A root over a recording manager; the test keeps the manager.
inline CRecordingManager* gManager = nullptr;

// Ignores its arguments and returns the double that the fixture has put into gManager. The root
// gets the two functions as plain pointers, with no room for a test object, so a global has to
// carry it. The cast picks the same base that DeleteRecording compares with.
inline IVoid* StartRecording(MEnvelopeHandler*, CQelUtility*)
{
    return static_cast<MPttManager*>(gManager);
}

// Deletes nothing, because the fixture owns the manager; it only notes that the root asked. A
// pointer that is not the current double, or a call after gManager was cleared, has no effect.
inline void DeleteRecording(IVoid* aManager)
{
    if (!gManager || aManager != static_cast<MPttManager*>(gManager))
        return;
    gManager->iDeleted = true;
    // Asks the root at the moment it gives up its manager, so the root must still be able to
    // answer then. If iRoot has not been set, the result is false.
    gManager->iRunningAtDelete = gManager->iRoot && gManager->iRoot->IsEngineRunning();
}

} // namespace omtest
