// QelSysGetLoginTicketAuth: a login ticket for a server, from the platform.
#ifndef QelSysGetLoginTicketAuth_h
#define QelSysGetLoginTicketAuth_h

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

// Fills the ticket, the second and third outputs from the session's "loginTicketAuth"
// member ("ticket", "second", and its "code", returned). KOR_E_FAIL when there is none.
KOR_PLATFORM_API KorHRESULT QelSysGetLoginTicketAuth(const KorUnicodeString& serverUrl, const KorUnicodeString& userId,
                                                     const KorUnicodeString& authChoice,
                                                     const KorUnicodeString& tenantId, KorUnicodeString& ticket,
                                                     KorUnicodeString& second, KorUnicodeString& third);

#endif
