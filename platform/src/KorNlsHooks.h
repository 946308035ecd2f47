// Seam of the message catalogues for the testing library: defined in platform/seams/ and
// exported by the testing build of the platform (KorPlatformForTests) only.
#ifndef KorNlsHooks_h
#define KorNlsHooks_h

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorPlatformExport.h"

// The entries that KorGetNlsString would find in a catalogue file holding `text`, sorted by
// key.
KOR_PLATFORM_API std::vector<std::pair<std::string, std::string>> KorNlsParseCatalogue(std::string_view text);

#endif
