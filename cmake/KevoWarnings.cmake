# Warnings for the project's own code; every warning is an error.
add_library(kevo_warnings INTERFACE)
target_compile_options(kevo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnon-virtual-dtor -Wold-style-cast
  -Wimplicit-fallthrough -Werror)
