# Every symbol a shipped library exports is a name of the toolkit's (the entry points, the
# library entry point, the host kernel's operations), one of this project's own names that take
# the toolkit's form (the module's two Group 4 entry points of filter.h, the two palette extras
# of kernel_extras.h), or carries the project's prefix, `kevo` and a capital: a helper or a
# runtime symbol that leaks out of a library is caught here, whatever the version script or
# .def file let through. A name added to the lists below is one more that a later toolkit
# could take for itself.
# Usage: cmake -DTOOL=nm|objdump -DPROGRAM=path -DLIBRARIES="a;b;c" -P exported_symbols.cmake
#   nm       the dynamic symbols a shared object defines (nm -D --defined-only)
#   objdump  the names in a DLL's export table (objdump -p); a DLL exports by ordinal too, but
#            an ordinal without a name cannot collide with anything
cmake_minimum_required(VERSION 3.25)

set(toolkit_names fltInfo fltLoad fltSave DllMain
    hostOpen hostClose hostRead hostSeek hostWrite hostAllocate hostFree hostCreatePalette)
set(own_names fltLoadG4 fltSaveG4 hostPaletteOf hostReleasePalette)

set(failures "")
foreach(library IN LISTS LIBRARIES)
  if(TOOL STREQUAL "nm")
    execute_process(COMMAND ${PROGRAM} -D --defined-only ${library} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  else()
    execute_process(COMMAND ${PROGRAM} -p ${library} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} could not read ${library}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(TOOL STREQUAL "nm")
      # "address type name[@version]"; the version nodes themselves are type A.
      if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND names ${CMAKE_MATCH_2})
      endif()
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(in_names AND NOT line MATCHES "^\t")
      set(in_names FALSE)
    endif()
  endforeach()
  if(names STREQUAL "")
    list(APPEND failures "${library}: no exported symbol found (is it the right tool?)")
  endif()
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^kevo[A-Z]" AND NOT name IN_LIST toolkit_names AND NOT name IN_LIST own_names)
      list(APPEND failures "${library} exports ${name}")
    endif()
  endforeach()
  list(LENGTH names count)
  message(STATUS "${library}: ${count} exported symbols")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "exported symbols without the project's prefix:\n  ${text}")
endif()
