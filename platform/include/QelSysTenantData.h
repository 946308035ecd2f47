// QelSysTenantData: the tenant record of the running client, from its session.
#ifndef QelSysTenantData_h
#define QelSysTenantData_h

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

struct QelSysTenantData {
  KorUnicodeString TenantId;         // "id"
  KorUnicodeString PlatformUrl;      // "platformUrl": root of the platform's own services
  KorUnicodeString LoginServiceUrl;  // "loginServiceUrl"
  KorUnicodeString TavrelUrl;        // "tavrelUrl": the PLM server
  KorUnicodeString ArdentisUrl;      // "ardentisUrl": the analytics service
};

// Fill `data` from the session's "tenant" member; KOR_E_FAIL when the session has none.
KOR_PLATFORM_API KorHRESULT QelSysGetCurrentTenantData(QelSysTenantData& data);
// The same data, read without the central authentication round trip.
KOR_PLATFORM_API KorHRESULT QelSysGetCurrentTenantDataNoCAS(QelSysTenantData& data);

#endif
