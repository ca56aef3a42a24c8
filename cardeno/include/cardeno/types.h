// Value types of the applet's commands.
#pragma once

#include "kvcommon/types.h"

namespace Cardeno {

// Which PIN a command concerns; sent to the card as it stands.
enum EPinType : TUint8
{
    EUserPin = 1,
    // No PIN: the object data commands send no verification.
    ENoPin = 255,
};

// A data object of the applet; the card defines the numbers.
enum EObjectID : TUint8
{
};

// Which Diffie-Hellman public parameter is set; the card defines the numbers.
enum EDHPublicParamType : TUint8
{
};

class TVersion
{
public:
    TVersion() = default;
    // Keeps the low byte of aMajor and aMinor and the low 16 bits of aBuild.
    TVersion(int aMajor, int aMinor, int aBuild);

    TUint8 iMajor = 0;
    TUint8 iMinor = 0;
    TUint16 iBuild = 0;
};

struct TAppletStatus
{
    TVersion iFirstVersion;
    TVersion iSecondVersion;
    bool iFlag = false;
    TUint32 iValue = 0;
};

} // namespace Cardeno
