# Warnings are errors for the project's own code; third-party headers come in as system includes.
function(velkor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Werror
    -Wno-error=deprecated-declarations)
endfunction()
