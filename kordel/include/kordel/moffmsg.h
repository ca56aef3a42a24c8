// The manager's smaller client interfaces: offline messages and the message
// token (0x3001), attachment transfers (0x3002), position data (0x3003) and
// missed events (0x3004). Each operation posts one envelope to the manager,
// the caller's handler as sender, or answers at once.
#pragma once

#include "kordel/ivoid.h"
#include "kordel/mpttmanager.h"
#include "kvcommon/timedata.h"

class MOffMsgBox;

using TOffMsgIdList = CArrayFixFlat<TUint32>;

class MOffMsg : public IVoid
{
public:
    // Null without an offline-message box.
    virtual MOffMsgBox* GetOffMsgBox(MEnvelopeHandler* aCaller) = 0;
    virtual void SendOffMsgL(MEnvelopeHandler* aCaller, const RAddressList& aRecipients,
                             const STimeData& aSendTime, const TDesC16& aBody,
                             const RAddressList& aSecondList, const TOffMsgIdList& aIds,
                             TUint32 aStatus) = 0;
    // Ids the box holds go to the server's deletion; the others are
    // confirmed at once unless aQuiet.
    virtual void DeleteOffMsgL(MEnvelopeHandler* aCaller, const TOffMsgIdList& aIds,
                               TBool aQuiet) = 0;
    virtual void SetOffMsgReadL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId) = 0;
    virtual void SetTokenPasswordL(MEnvelopeHandler* aCaller, const TDesC16& aPassword) = 0;
    virtual void GenerateTokenL(MEnvelopeHandler* aCaller) = 0;
    virtual void ImportTokenL(MEnvelopeHandler* aCaller, const TDesC16& aPath) = 0;
    virtual void ExportTokenL(MEnvelopeHandler* aCaller, const TDesC16& aPath) = 0;
    virtual void DeleteTokenL(MEnvelopeHandler* aCaller) = 0;
    virtual void SetTokenPinL(MEnvelopeHandler* aCaller, const TDesC16& aPin) = 0;
    // Starts the security set-up as a login does, in the manager's name.
    virtual void FindHwTokenL(MEnvelopeHandler* aCaller) = 0;
    virtual void VerifyOffMsgSignatureL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId) = 0;
    virtual void GetCertificateByRIDL(MEnvelopeHandler* aCaller, TUint32 aCertificateId,
                                      TBool aFlag) = 0;
    virtual void GetCertificateByMsgIdL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId,
                                        TBool aFlag) = 0;
    virtual void DeleteUnsendOffMsgL(MEnvelopeHandler* aCaller, const TOffMsgIdList& aIds) = 0;
    // Starts the security set-up as an incoming call does, in the manager's
    // name.
    virtual void InitOffMsgSecurityL(MEnvelopeHandler* aCaller, const TDesC16& aText) = 0;
    virtual TInt ReservedQuery(MEnvelopeHandler* aCaller) = 0;

protected:
    ~MOffMsg() = default;
};

class MAttachmentTransfer : public IVoid
{
public:
    virtual void UploadAttachmentL(MEnvelopeHandler* aCaller, const TDesC16& aPath,
                                   TUint32 aValue, TUint64 aValue64) = 0;
    virtual void DownloadAttachmentL(MEnvelopeHandler* aCaller, TUint32 aAttachmentId,
                                     const TDesC16& aTargetPath) = 0;
    virtual void DeleteAttachmentL(MEnvelopeHandler* aCaller, TUint32 aAttachmentId) = 0;

protected:
    ~MAttachmentTransfer() = default;
};

class MKordelGps : public IVoid
{
public:
    // The value is accepted and discarded.
    virtual void GpsDataL(MEnvelopeHandler* aCaller, TInt32 aValue) = 0;

protected:
    ~MKordelGps() = default;
};

class MMissedEvents : public IVoid
{
public:
    virtual void GetMissedEventsL(MEnvelopeHandler* aCaller) = 0;
    virtual void SetReadMissedEventsL(MEnvelopeHandler* aCaller) = 0;
    virtual void ClearMissedEventsL(MEnvelopeHandler* aCaller) = 0;

protected:
    ~MMissedEvents() = default;
};
