# Warnings for the project's own code. The presets make them errors
# (CMAKE_COMPILE_WARNING_AS_ERROR); a packager's newer compiler may warn of more and still build.
add_library(kevo_warnings INTERFACE)
target_compile_options(kevo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnon-virtual-dtor -Wold-style-cast
  -Wimplicit-fallthrough)
