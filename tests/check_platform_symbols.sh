#!/usr/bin/env bash
# Checks that the shipped platform exports none of the seams of its testing build: nothing that
# would let a program loading it replace its transport, record its exchanges (tickets
# included), capture its trace or inject failures, and nothing of its internal transport
# layer. The public functions must still be there (so that this is the right library).
#   check_platform_symbols.sh LIBRARY
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | c++filt)
status=0

for required in "KorFOpen(" "KorSessionSetJSON(" "KorGetHttpSettings()" "KorAsyncTasksServices_NG::StartAsyncTaskAndWait(" \
                "KorGetNlsString(" "KorTrace::TraPutLN("; do
  grep -q -F " T ${required}" <<<"$symbols" || { echo "missing: $required" >&2; status=1; }
done

# Testing-only names: the seams (platform/seams/) and what only they and the testing library use.
seams='Hook|FailNext|KorCore|KorSessionForget|KorNlsParseCatalogue|KorPlatformTesting|RecordedExchange|Seam|curl'
while read -r _ kind name; do
  [ -n "$name" ] || continue
  if grep -q -i -E "$seams" <<<"$name"; then echo "unexpected: $kind $name" >&2; status=1; continue; fi
  # The transport layer is internal; only the interface's type information is shared.
  if grep -q 'korhttp::' <<<"$name" && ! grep -q -E '^(typeinfo|typeinfo name|vtable) for korhttp::KorHttpTransport$' <<<"$name"; then
    echo "unexpected: $kind $name" >&2
    status=1
  fi
done <<<"$symbols"

[ $status -eq 0 ] && echo "$(wc -l <<<"$symbols") exported symbols, no seam among them"
exit $status
