# Installs the Windows build into a fresh prefix and checks what a host's developer gets there:
# kevo.dll and kevokrnl.dll, the public headers, and the import libraries with which a small
# host (install_consumer.c) links and then runs beside the DLLs.
# Usage: cmake -DBUILD=<build dir> -DPREFIX=<empty folder to be> -DCOMPILER=<C cross compiler>
#              -DCONSUMER=install_consumer.c -DEMULATOR=<how to run a Windows program, | apart>
#              -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(missing "")
foreach(file bin/kevo.dll bin/kevokrnl.dll include/kevo/filter.h include/kevo/host_kernel.h
        lib/libkevo.dll.a lib/libkevokrnl.dll.a)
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
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "win32 install ok")
