// What the object model's shared library exports; everything else in it is
// hidden.
#pragma once

#define OMBREX_EXPORT __attribute__((visibility("default")))

// Query ids of the object model's client interfaces.
enum TOmbrexInterfaceId : int
{
    KOmbrexInterfaceId = 0x2000,
    KOMTokenInterfaceId = 0x2001,
    KOMMsgBoxInterfaceId = 0x2002,
    KOMOffMsgActionInterfaceId = 0x2003,
    KOMMissedEventsInterfaceId = 0x2004,
    KOMTestInterfaceId = 0x2005,
    KOMContactListInterfaceId = 0x2300,
    KOMSessionManagerInterfaceId = 0x2400,
    KOMSessionInterfaceId = 0x2500,
};
