// KorSession: the running client's state (tenant, start-up arguments, security, tickets).
//
// Read once from the JSON file named by the environment variable KOR_SESSION, unless a host
// hands a session over in memory first. A file that is not JSON, or a member of the wrong
// type, gives one line on standard error and reads as no session; an unknown member gives a
// warning (KorSessionWarnings). A file holding a ticket
// that group or others can read gives a warning (never the ticket).
#ifndef KorSession_h
#define KorSession_h

#include <string>
#include <vector>

#include "KorPlatformExport.h"
#include "KorResultCodes.h"
#include "KorTrace.h"

// Replaces the session with the given JSON text. KOR_E_INVALIDDATA (and no session) when it
// is not a valid session; `error` then receives the reason.
KOR_PLATFORM_API KorHRESULT KorSessionSetJSON(const std::string& json, std::string* error = nullptr);
// Reads a session file (as for KOR_SESSION) and makes it the session.
KOR_PLATFORM_API KorHRESULT KorSessionLoadFile(const char* path, std::string* error = nullptr);
// Forgets the session: every reader then sees none (and KOR_SESSION is not read again).
KOR_PLATFORM_API void KorSessionClear();
// The host's own command line: "-Name value" pairs that add to or override "args".
KOR_PLATFORM_API void KorSessionSetHostArgs(const std::vector<std::string>& args);
// The warnings of the session in force, one line each without a prefix: a member no reader takes,
// with the nearest known name ("http.caFle: unknown member; did you mean caFile?"); in "args",
// which a host may fill with arguments of its own, only a name that differs from one the
// library reads by letter case ("args.URL ... did you mean Url?"). None without a session.
// Each is also written, when the session is read, on KorSessionTrace(). KOR_E_OUTOFMEMORY (and
// `warnings` emptied) when they cannot be copied.
KOR_PLATFORM_API KorHRESULT KorSessionWarnings(std::vector<std::string>& warnings) noexcept;
// The session reader's trace channel, on when the environment variable "KorSessionTrace" or
// "KorDQTrace" is set: "[W] session file PATH: WARNING".
KOR_PLATFORM_API KorTrace& KorSessionTrace();
// The certificate authority bundle named by the session's "http": {"caFile": ...}, or empty.
KOR_PLATFORM_API std::string KorSessionHttpCAFile();

#endif
