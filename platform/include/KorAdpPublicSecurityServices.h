// KorAdpPublicSecurityServices: the user's security parameters.
#ifndef KorAdpPublicSecurityServices_h
#define KorAdpPublicSecurityServices_h

#include "KorResultCodes.h"
#include "KorString.h"

class KOR_PLATFORM_API KorAdpPublicSecurityServices {
 public:
  // Fills the four values of the session's "security" member (the user id, then the three
  // parts of the current security context). KOR_E_FAIL when the session has none; the
  // values are then empty.
  static KorHRESULT GetSecurityParameters(const char* request, KorString& first, KorString& second, KorString& third,
                                          KorString& fourth);
};

#endif
