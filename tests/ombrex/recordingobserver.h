// A client observer for the object model's tests: every call is recorded as
// text, with its arguments.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ombrex/ombrex.h"

namespace omtest {

// Turns the client callbacks into text of the form Name(arg, arg) and appends them to iCalls in
// order of arrival, so that a test can compare whole calls as strings. The callbacks hand their
// arguments to Record, which formats them through the Put overloads; byte strings pass through Str
// first. Handles are reduced to a null check and lists to their size, because addresses would
// differ from run to run. Sessions from invitations and missed events are also kept as raw
// pointers, for tests that go on working with the objects.
class TRecordingObserver final : public IMOMKordelObserver
{
public:
    std::vector<std::string> iCalls;
    // Grows with each response and is not freed here: the recorder has no destructor that deletes
    // these objects, and the same holds for the invited sessions below.
    std::vector<IMOMMissedEventStM*> iMissedEvents;
    std::vector<IMOMSession*> iInvitedSessions;

    void GetContactsServiceCnf(IMOMContactList* l) override
    {
        // The list must not be null, because its item count is read without a check.
        Record("GetContactsServiceCnf", l->ItemCount());
    }
    void Unused1() override { Record("Unused1"); }
    void BootKordelRsp(MCryptoHost* h) override { Record("BootKordelRsp", h != nullptr); }
    void ServerInviteInd(IMOMSession* s, TUint32 k, IMOMContactItem* i,
                         const std::string& n) override
    {
        iInvitedSessions.push_back(s);
        // With count 2, inviter a@x and session name talk this records ServerInviteInd(2, "a@x",
        // "a@x", "talk").
        Record("ServerInviteInd", k, i->GetAddress(), i->GetName(), n);
    }
    void Unused2(const std::string&, TUint32, TUint32) override { Record("Unused2"); }
    void ConnectionStateChangedInd(TUint32 a, TUint32 b, const std::string& t, TUint16 p,
                                   const std::string& u) override
    {
        Record("ConnectionStateChangedInd", a, b, t, p, u);
    }
    void PttCardStateInd(TUint32 a) override { Record("PttCardStateInd", a); }
    void Unused3() override { Record("Unused3"); }
    void Unused4() override { Record("Unused4"); }
    void GetVolumeCnf(TUint32 a) override { Record("GetVolumeCnf", a); }
    void SetControlFlagsInd(TUint32 a, bool b, const std::string& t) override
    {
        Record("SetControlFlagsInd", a, b, t);
    }
    void ChangePasswordCnf(TUint32 a, TUint32 b) override { Record("ChangePasswordCnf", a, b); }
    void LoginProtocolServiceCnf(const std::string& t, TUint32 a, TUint32 b,
                                 const std::string& u) override
    {
        Record("LoginProtocolServiceCnf", t, a, b, u);
    }
    void UserAcceptCertWithNamePasswInd(const TByteString& a, const TByteString& b,
                                        const TByteString& c, const TByteString& d,
                                        const std::string& l, const std::string& v,
                                        MCryptoHost* h) override
    {
        // The fourth byte string goes in by length alone, the first three with their contents.
        Record("UserAcceptCertWithNamePasswInd", Str(a), Str(b), Str(c), d.size(), l, v,
               h != nullptr);
    }
    void UserAcceptCertWithPinInd(TUint32 a) override { Record("UserAcceptCertWithPinInd", a); }
    void ChangePinCnf(TUint32 a, TUint32 b) override { Record("ChangePinCnf", a, b); }
    void GetAddressCnf(TUint32 a, TUint32 b, const std::string& t) override
    {
        Record("GetAddressCnf", a, b, t);
    }
    void SendOffMsgCnf(TUint32 a, TUint32 b, TUint32 c, TUint32 d) override
    {
        Record("SendOffMsgCnf", a, b, c, d);
    }
    void DeleteOffMsgCnf(const std::vector<TUint32>& i, TUint32 a, TUint32 b) override
    {
        // Writes the first id, or 0 when the list is empty, then the number of ids. Ids {4, 5}
        // with codes 1 and 0 give DeleteOffMsgCnf(4, 2, 1, 0).
        Record("DeleteOffMsgCnf", i.size() ? i[0] : 0, i.size(), a, b);
    }
    void DeliverOffMsgInd(TUint32 a) override { Record("DeliverOffMsgInd", a); }
    void StatusReportOffMsgStMInd(TUint32 a, TUint32 b) override
    {
        Record("StatusReportOffMsgStMInd", a, b);
    }
    void GetOffMsgInd(TUint32 a, TUint32 b, TUint32 c, bool d) override
    {
        Record("GetOffMsgInd", a, b, c, d);
    }
    void OffMsgsTokenStateInd(TUint32 a, TUint32 b) override
    {
        Record("OffMsgsTokenStateInd", a, b);
    }
    void VerifyOffMsgSignatureCnf(TUint32 a, TUint32 b) override
    {
        Record("VerifyOffMsgSignatureCnf", a, b);
    }
    void GetCertificateByMsgIdCnf(TUint32 a, const TByteString& b, const TByteString& c,
                                  const TByteString& d) override
    {
        Record("GetCertificateByMsgIdCnf", a, Str(b), Str(c), Str(d));
    }
    void GetCertificateByRIDCnf(const TByteString& a, const TByteString& b, const TByteString& c,
                                TUint32 d) override
    {
        Record("GetCertificateByRIDCnf", Str(a), Str(b), Str(c), d);
    }
    void NewAppVersionAvailableInd(const std::string& t) override
    {
        Record("NewAppVersionAvailableInd", t);
    }
    void UnsendAddMsgInd(TUint32 a) override { Record("UnsendAddMsgInd", a); }
    void RemoveUnsendOffMsgInd(TUint32 a) override { Record("RemoveUnsendOffMsgInd", a); }
    void UpdateAttachmentsInd(const std::vector<TUint32>& i, TUint32 a, TUint32 b,
                              IVoid* aAttachment) override
    {
        Record("UpdateAttachmentsInd", i.size(), a, b);
        // The observer disposes of the attachment it is handed, so a test can't look at it after
        // the callback. It leaves no trace in the recorded text.
        DeleteAttachment(aAttachment);
    }
    void MissedEventsChangedInd(TUint32 a) override { Record("MissedEventsChangedInd", a); }
    void GetMissedEventsRsp(const std::vector<IMOMMissedEventStM*>& e) override
    {
        // Appends instead of replacing, so the events of several responses stand one after the
        // other.
        iMissedEvents.insert(iMissedEvents.end(), e.begin(), e.end());
        // The check for an empty list must stay, since e[0] may not be read there; such a response
        // is recorded as (0, 0).
        Record("GetMissedEventsRsp", e.size(), e.empty() ? 0 : e[0]->GetId());
    }
    void MyPresenceStatusStMInd(TUint32 a) override { Record("MyPresenceStatusStMInd", a); }
    void BckgModeNtfInd(TUint32 a, TUint32 b) override { Record("BckgModeNtfInd", a, b); }
    void ServerSignalInd() override { Record("ServerSignalInd"); }
    void DeregisterByServerInd(TUint32 a, const std::string& t) override
    {
        Record("DeregisterByServerInd", a, t);
    }
    void RegisterPushIdCnf(TUint32 a, TUint32 b) override { Record("RegisterPushIdCnf", a, b); }
    void AcquireWakelockInd(TUint32 a) override { Record("AcquireWakelockInd", a); }
    void ReleaseWakelockInd(TUint32 a) override { Record("ReleaseWakelockInd", a); }
    void GetRecentListInd(bool f, const std::vector<IMOMRecentListItem*>& i) override
    {
        Record("GetRecentListInd", f, i.size());
    }
    void DeleteRecentItemCnf(TUint32 a, TUint32 b) override
    {
        Record("DeleteRecentItemCnf", a, b);
    }

private:
    static std::string Str(const TByteString& aBytes)
    {
        // Copies byte for byte, including zero bytes, so the result takes the quoting Put
        // overload.
        return std::string(aBytes.begin(), aBytes.end());
    }
    // Quotes inside the text are not escaped: a value that contains them shows up with bare inner
    // quotes.
    static void Put(std::ostream& aOut, const std::string& aText) { aOut << '"' << aText << '"'; }
    // Without this overload a bool would fall to the template and print as 1 or 0.
    static void Put(std::ostream& aOut, bool aValue) { aOut << (aValue ? "true" : "false"); }
    // Takes the numbers. For strings and bools the plain overloads above win, as a non-template
    // function is preferred when both match equally well.
    template <typename T>
    static void Put(std::ostream& aOut, const T& aValue)
    {
        aOut << aValue;
    }
    template <typename... A>
    void Record(const char* aName, const A&... aArgs)
    {
        std::ostringstream out;
        out << aName << '(';
        // The fold below runs left to right, so arguments keep their order, and clears this flag
        // after the first one to put ", " before the others. Without arguments the fold is empty
        // and the result is, for example, Unused1().
        bool first = true;
        ((out << (first ? "" : ", "), Put(out, aArgs), first = false), ...);
        out << ')';
        iCalls.push_back(out.str());
    }
};

} // namespace omtest
