// What the session-data tests see of their test module's session crypto
// objects: the session key each was given. Its token flips every byte with
// 0x5a both ways and fails on data that starts with 0xff.
#pragma once

#include <string>

inline constexpr unsigned char KTestDataMask = 0x5a;
inline constexpr unsigned char KTestDataFailure = 0xff;

class MTestSessionData
{
public:
    virtual std::string SessionKey() const = 0;

protected:
    ~MTestSessionData() = default;
};
