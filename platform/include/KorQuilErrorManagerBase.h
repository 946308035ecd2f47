// KorQuilErrorManagerBase: what the knowledge engine installs to receive raised errors.
#ifndef KorQuilErrorManagerBase_h
#define KorQuilErrorManagerBase_h

#include "KorPlatformExport.h"

class KorQuilError;

class KOR_PLATFORM_API KorQuilErrorManagerBase {
 public:
  virtual ~KorQuilErrorManagerBase();
  // Receives a raised error; returns normally. The error lives only during the call: keep a
  // Clone to hold on to it.
  virtual void ErrorThrow(const KorQuilError* error) = 0;
};

#endif
