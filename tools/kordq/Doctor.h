// kordq doctor: runs the discovery of the session's services and shows each exchange it made,
// one step a line: what was asked (method and URL, tickets masked), the HTTP status, the time,
// and for a failed step its cause and what to check (the session member, the CA file, the proxy
// variables). Then the cockpit resource, the TLS facts of each HTTPS host that verified
// (DoctorTls.h), and whether a KPI index URL came out of it all. The
// outcome fails when any step failed or no KPI index URL was found.
#ifndef KORDQ_DOCTOR_H
#define KORDQ_DOCTOR_H

#include "Commands.h"

namespace kordq_cli {

Outcome Doctor(Context& context);

}  // namespace kordq_cli

#endif
