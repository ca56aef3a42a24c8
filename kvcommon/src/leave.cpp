/*
 * Throws a TLeave carrying the error code and the file and line in aWhere, so control does not
 * return.
 */
#include "kvcommon/leave.h"

namespace User {

void Leave(TInt aCode, std::source_location aWhere)
{
    throw TLeave(aCode, aWhere.file_name(), aWhere.line());
}

} // namespace User
