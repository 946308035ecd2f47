# Warnings for our own targets only. CI builds with KORDQ_WERROR=ON (g++ and clang), so a new
# warning fails the build there.
option(KORDQ_WERROR "Treat warnings in our own code as errors" OFF)
function(kordq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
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

# Link only the libraries a target really uses, and let the linker tidy the dynamic symbol
# tables it writes: both trim the start-up work of the dynamic loader.
add_link_options(LINKER:--as-needed LINKER:-O1)
