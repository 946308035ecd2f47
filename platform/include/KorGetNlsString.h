// KorGetNlsString: a message text from a catalogue shipped beside the libraries
// (nls/<catalogue>.CATNls: lines `Key = "Text";`). An unknown catalogue or key gives the
// readable fallback "<catalogue>.<key>".
#ifndef KorGetNlsString_h
#define KorGetNlsString_h

#include "KorUnicodeString.h"

KOR_PLATFORM_API KorUnicodeString KorGetNlsString(const char* catalogue, const char* key);

#endif
