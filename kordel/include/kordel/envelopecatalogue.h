// The one table of envelope ids: who posts each one to whom and what it
// carries. Handlers and tests look ids up here; nothing else repeats it.
#pragma once

#include <span>

#include "kordel/envelopeids.h"
#include "kvcommon/types.h"

// Poster and receiver; a few ids travel more than one way.
enum TEnvelopeDirection : TUint32
{
    EClientToManager = 0x0001,  // an MPttManager operation to 'PT00'
    EManagerToClient = 0x0002,  // manager, service or agent to the observer
    EManagerToManager = 0x0004, // the manager or a companion to 'PT00'
    ESipToManager = 0x0008,     // the SIP stack to 'PT00'
    ETimerToManager = 0x0010,   // the timer task to 'PT00'
    EVoiceToManager = 0x0020,   // the voice engine to its handler
    EVoiceToItself = 0x0040,    // a voice session's own commands
    EServiceToWorker = 0x0080,  // a service to the crypto worker 'KVCT'
    EWorkerToManager = 0x0100,  // the crypto worker to the request's sender
    EKeyGenerator = 0x0200,     // between 'RSAG', 'RSAT' and the owner
    EToSettings = 0x0400,       // any component to 'KD00'
    ESettingsToSender = 0x0800, // 'KD00' to the request's sender
    EClientToClient = 0x1000,   // the object model to its own handler
    EObjectModelOnly = 0x2000,  // handled by the object model, posted by nobody
};

// What the second parameter carries.
enum TEnvelopePayload : TUint8
{
    ENoPayload,          // neither payload nor integer
    EInteger,            // the integer parameter or second integer alone
    EPlainPointer,       // a pointer the receiver does not own
    EPayloadObject,      // an owned object of iPayloadClass
    ESipRecord,          // an owned record of a class of the SIP stack
    EOwnedText,          // an owned text buffer
    ETimerRecord,        // the timer task's record with the timer id
    EObjectModelPayload, // an object of the object model's own
};

struct TEnvelopeInfo
{
    TInt32 iId;
    const char* iName;
    TUint32 iDirections;
    TEnvelopePayload iPayload;
    // The payload class for EPayloadObject, else null.
    const char* iPayloadClass;
};

// Every id, in ascending order.
std::span<const TEnvelopeInfo> EnvelopeCatalogue() noexcept;
// The entry of aId, or null for an id that is not in the catalogue.
const TEnvelopeInfo* FindEnvelope(TInt32 aId) noexcept;
