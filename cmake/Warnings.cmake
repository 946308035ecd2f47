# Warnings for our own targets only.
function(kordq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Link only the libraries a target really uses, and let the linker tidy the dynamic symbol
# tables it writes: both trim the start-up work of the dynamic loader.
add_link_options(LINKER:--as-needed LINKER:-O1)
