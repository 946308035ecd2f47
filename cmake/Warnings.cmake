# Warnings for our own targets only. CI builds with KORDQ_WERROR=ON (g++ and clang), so a new
# warning fails the build there.
option(KORDQ_WERROR "Treat warnings in our own code as errors" OFF)
# kordq_warnings(target [STRICT]): STRICT adds the conversion, shadowing and portability
# warnings the library and the platform hold to; third-party headers come in as SYSTEM
# includes, so only our own code answers for them.
function(kordq_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 _kordq "STRICT" "" "")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(_kordq_STRICT)
    target_compile_options(${target} PRIVATE -Wshadow -Wcast-qual -Wmissing-declarations -Wpedantic
      -Wconversion -Wsign-conversion -Wold-style-cast)
  endif()
  # GCC 12 at -O2/-O3 reports overlapping memcpy inside std::string's own inline code (a known
  # false positive of its restrict analysis), not in ours.
  # Under the sanitizers its flow analysis also reports std::function members inside std::regex
  # as maybe uninitialized.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
    if(KORDQ_SANITIZE)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
  if(KORDQ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
