/*
 * Creates the capture and play devices as a pair and picks the mode: voice capture when
 * CAudioCapDx10::NewL returns an object, wave when it returns null. A leave from it does not
 * select wave mode; it ends construction.
 */
#include "vocast/auxfactory.h"

#include "vocast/audiocap.h"
#include "vocast/audiocapdx.h"
#include "vocast/audioplay.h"

CAuxFactoryWin* CAuxFactoryWin::NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
{
    std::unique_ptr<CAuxFactoryWin> self(new CAuxFactoryWin(aUtility));
    self->ConstructL(aOwner, aUtility);
    return self.release();
}

void CAuxFactoryWin::ConstructL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
{
    iCapture.reset(CAudioCapDx10::NewL(aOwner, aUtility));
    if (iCapture) {
        iMode = EModeVoiceCapture;
        iPlay.reset(CAudioPlay::NewL(aOwner, aUtility));
    } else {
        iMode = EModeWave;
        iPlay.reset(CAudioPlay::NewL(aOwner, aUtility));
        iCapture.reset(CAudioCap::NewL(aOwner, aUtility));
    }
}

CAuxFactoryWin::~CAuxFactoryWin()
{
    iCapture.reset();
    iPlay.reset();
}
