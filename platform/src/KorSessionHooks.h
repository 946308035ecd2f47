// Seam of the session for the testing library: defined in platform/seams/ and exported by the
// testing build of the platform (KorPlatformForTests) only.
#ifndef KorSessionHooks_h
#define KorSessionHooks_h

#include "KorPlatformExport.h"

// Forgets the session and the fact that KOR_SESSION was read: the next reader reads it again.
KOR_PLATFORM_API void KorSessionForget();

#endif
