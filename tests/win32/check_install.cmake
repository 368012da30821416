# Installs the Windows build into a fresh prefix and checks what a developer gets there:
# kevo.dll, kevokrnl.dll and kevoapi.dll, the public headers, and the import libraries with
# which a small host (install_consumer.c) and a C API program (API_CONSUMER, the native
# install test's round_trip.c) link and then run beside the DLLs.
# Usage: cmake -DBUILD=<build dir> -DPREFIX=<empty folder to be> -DCOMPILER=<C cross compiler>
#              -DCONSUMER=install_consumer.c -DAPI_CONSUMER=round_trip.c
#              -DEMULATOR=<how to run a Windows program, | apart> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(missing "")
foreach(file bin/kevo.dll bin/kevokrnl.dll bin/kevoapi.dll include/kevo/filter.h include/kevo/host_kernel.h
        include/kevo/kevo.h lib/libkevo.dll.a lib/libkevokrnl.dll.a lib/libkevoapi.dll.a)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
execute_process(COMMAND ${COMPILER} -std=c11 -Wall -Werror -static-libgcc -I${PREFIX}/include ${CONSUMER}
                        -L${PREFIX}/lib -lkevo.dll -lkevokrnl.dll -o ${PREFIX}/bin/consumer.exe
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer does not build against the installed headers and import libraries")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PREFIX}/bin/consumer.exe probe.kevo
                WORKING_DIRECTORY ${PREFIX}/bin OUTPUT_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT output MATCHES "^3 x 2 KEVO Proprietary")
  message(FATAL_ERROR "the installed consumer gave ${rc}: ${output}")
endif()
execute_process(COMMAND ${COMPILER} -std=c11 -Wall -Werror -static-libgcc -I${PREFIX}/include ${API_CONSUMER}
                        -L${PREFIX}/lib -lkevoapi -o ${PREFIX}/bin/round_trip.exe
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C API program does not build against kevo.h and libkevoapi.dll.a")
endif()
execute_process(COMMAND ${emulator} ${PREFIX}/bin/round_trip.exe
                WORKING_DIRECTORY ${PREFIX}/bin OUTPUT_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT output MATCHES "^3 x 2 at 300 dpi, 2 rows; not a KEVO file")
  message(FATAL_ERROR "the installed C API program gave ${rc}: ${output}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "win32 install ok")
