#!/usr/bin/env bash
# Checks the dynamic symbols a shared library defines: the exported classes' members, the
# trace channel, the marker function and template instances, and nothing else (nothing of
# curl or of the JSON library above all).
#   check_exported_symbols.sh LIBRARY
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | c++filt)
status=0
fail() { echo "unexpected: $*" >&2; status=1; }

for required in "KorDQSustainabilityTrace" "KorDQSustainabilityWrapperLoaded"; do
  grep -q -E "^[0-9a-f]+ [A-Za-z] ${required}\$" <<<"$symbols" || { echo "missing: $required" >&2; status=1; }
done

# The completion callback: a caller of the operations that take one creates it, reads it and
# releases it (the last Release runs the destructor), so these leave the library.
for required in "KorDQSustainabilityAsyncTaskCB::KorDQSustainabilityAsyncTaskCB()" \
                "KorDQSustainabilityAsyncTaskCB::~KorDQSustainabilityAsyncTaskCB()" \
                "KorDQSustainabilityAsyncTaskCB::GetAnswer()" "KorDQSustainabilityAsyncTaskCB::GetStatus()"; do
  grep -q -F " T ${required}" <<<"$symbols" || { echo "missing: $required" >&2; status=1; }
done

ours='^(KorDQSustainability[A-Za-z]*(::|$)|(typeinfo|typeinfo name|vtable|VTT|construction vtable) for KorDQSustainability|(non-)?virtual thunk to KorDQSustainability|guard variable for KorDQSustainability)'
while read -r _ kind name; do
  [ -n "$name" ] || continue
  if grep -qi -E 'curl|boost' <<<"$name"; then fail "$kind $name"; continue; fi
  # The callback is not registered and its handlers are the task service's business; the
  # request class stays inside the library.
  if grep -q -E 'KorDQSustainabilityAsyncTaskCB::(MetaObject|ClassName|ClassId|CreateItself|IsA|IsAKindOf|GetMetaObject|kordqMetaClass_|OnTask)' <<<"$name"; then
    fail "$kind $name"; continue
  fi
  if grep -q 'KorDQSustainabilityHttpRequest' <<<"$name"; then fail "$kind $name"; continue; fi
  if grep -q -E "$ours" <<<"$name"; then continue; fi
  case "$name" in _init|_fini|_edata|_end|__bss_start) continue ;; esac
  # Instrumentation that sanitizer builds add.
  case "$name" in __odr_asan*|__asan*|__ubsan*|__tsan*|__sancov*) continue ;; esac
  # Template instances the classes' inline members need, emitted weak.
  if [[ "$kind" == [WVu] ]] && [[ "$name" == *"<"* ]]; then continue; fi
  fail "$kind $name"
done <<<"$symbols"

[ $status -eq 0 ] && echo "$(wc -l <<<"$symbols") exported symbols, all expected"
exit $status
