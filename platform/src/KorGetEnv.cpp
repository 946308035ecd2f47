// KorGetEnv: the platform's only access to the environment.
#include "KorGetEnv.h"

#include <cstdlib>

const char* KorGetEnv(const char* name) { return name && *name ? std::getenv(name) : nullptr; }
