#include "KorFOpen.h"
