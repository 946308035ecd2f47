// KorLifErrorManager: the process's knowledge-engine error manager (installed by the host).
#ifndef KorLifErrorManager_h
#define KorLifErrorManager_h

#include "KorQuilErrorManagerBase.h"

class KOR_PLATFORM_API KorLifErrorManager {
 public:
  // The installed manager, or null. Thread-safe.
  static KorQuilErrorManagerBase* Instance();
  // Installs `manager` (not owned; null uninstalls) and returns the previous one.
  static KorQuilErrorManagerBase* SetInstance(KorQuilErrorManagerBase* manager);
};

#endif
