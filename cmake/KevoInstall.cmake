# Install rules. Linux: the kevo tool, the module's shared library and the POSIX host kernel, the
# C API's library (libkevoapi.so), the public headers (with kevo/version.h, which the build
# makes), the man page, the ImageMagick and GraphicsMagick delegates, the desktop's MIME type
# and thumbnailer, bash completion, a CMake package (find_package(kevo) gives kevo::kevo,
# kevo::kevo_kernel and kevo::kevo_api) and pkg-config files (kevo.pc for the module, kevoapi.pc
# for the C API). Windows: kevo.dll, kevokrnl.dll and kevoapi.dll, the public headers and the
# import libraries of the three DLLs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(TARGET kevo AND TARGET kevo_kernel AND NOT WIN32)
set(KEVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kevo)
# The module finds the kernel installed beside it, wherever the prefix is.
set_target_properties(kevo PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kevo kevo_kernel EXPORT kevoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET kevo_api)
  # The C API carries its own copy of the module and kernel: it needs no other kevo library.
  install(TARGETS kevo_api EXPORT kevoTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kevo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(FILES ${KEVO_GENERATED_INCLUDE_DIR}/kevo/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kevo
  COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

if(TARGET kevo_cli)
  # The installed tool finds the libraries whatever the prefix.
  set_target_properties(kevo_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS kevo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/man/kevo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  # ImageMagick 6 and GraphicsMagick read and write .kevo through the tool with these delegates,
  # installed where each reads them by itself (under the prefix /usr): ImageMagick merges
  # share/ImageMagick-6/*.xml with /etc/ImageMagick-6; GraphicsMagick takes the first
  # delegates.mgk it finds, its share folder before its lib folder, so kevo's includes its own.
  install(FILES ${PROJECT_SOURCE_DIR}/share/ImageMagick-6/delegates.xml ${PROJECT_SOURCE_DIR}/share/ImageMagick-6/magic.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/ImageMagick-6 COMPONENT magick)
  set(kevo_gm_version 1.3.40) # Debian 12's
  find_program(KEVO_GM gm)
  if(KEVO_GM)
    execute_process(COMMAND ${KEVO_GM} version OUTPUT_VARIABLE kevo_gm_banner ERROR_QUIET)
    if(kevo_gm_banner MATCHES "GraphicsMagick ([0-9]+\\.[0-9]+\\.[0-9]+)")
      set(kevo_gm_version ${CMAKE_MATCH_1})
    endif()
  endif()
  set(KEVO_GRAPHICSMAGICK_VERSION ${kevo_gm_version} CACHE STRING "The GraphicsMagick whose folders the delegates are for")
  set(KEVO_GRAPHICSMAGICK_OWN_CONFIG /usr/lib/GraphicsMagick-${KEVO_GRAPHICSMAGICK_VERSION}/config CACHE PATH
    "Where GraphicsMagick's own delegates.mgk is")
  set(kevo_gm_config_dir ${CMAKE_INSTALL_DATADIR}/GraphicsMagick-${KEVO_GRAPHICSMAGICK_VERSION}/config)
  cmake_path(RELATIVE_PATH KEVO_GRAPHICSMAGICK_OWN_CONFIG BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${kevo_gm_config_dir}
    OUTPUT_VARIABLE kevo_gm_own_relative)
  set(KEVO_GRAPHICSMAGICK_OWN_DELEGATES ${kevo_gm_own_relative}/delegates.mgk)
  configure_file(${PROJECT_SOURCE_DIR}/share/GraphicsMagick/delegates.mgk.in ${CMAKE_CURRENT_BINARY_DIR}/delegates.mgk @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/delegates.mgk DESTINATION ${kevo_gm_config_dir} COMPONENT magick)
  # file(1) and libmagic: the magic as text, and compiled (in the machine's byte order) where
  # file is installed, in share/file as Debian's file asks of packages. Debian 12's file reads
  # only /etc/magic (its own configuration file) and its compiled database: it reads these when
  # named (file -m, or MAGIC).
  find_program(KEVO_FILE file)
  set(kevo_magic_files ${PROJECT_SOURCE_DIR}/share/file/kevo-libmagic)
  if(KEVO_FILE)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kevo-libmagic.mgc
      COMMAND ${KEVO_FILE} -C -m ${PROJECT_SOURCE_DIR}/share/file/kevo-libmagic
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DEPENDS ${PROJECT_SOURCE_DIR}/share/file/kevo-libmagic
      COMMENT "Compiling the magic of file(1)")
    add_custom_target(kevo_libmagic ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kevo-libmagic.mgc)
    list(APPEND kevo_magic_files ${CMAKE_CURRENT_BINARY_DIR}/kevo-libmagic.mgc)
  endif()
  install(FILES ${kevo_magic_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/file COMPONENT libmagic)
  # The desktop: the MIME type image/x-kevo (update-mime-database PREFIX/share/mime makes it
  # known), the thumbnailer that runs `kevo thumbnail` for file managers, and bash completion.
  install(FILES ${PROJECT_SOURCE_DIR}/share/mime/packages/kevo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/share/thumbnailers/kevo.thumbnailer
    DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/completions/kevo
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
endif()

install(EXPORT kevoTargets NAMESPACE kevo:: DESTINATION ${KEVO_CMAKE_DIR} COMPONENT development)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kevoConfig.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/kevoTargets.cmake")
check_required_components(kevo)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/kevoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kevoConfig.cmake INSTALL_DESTINATION ${KEVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kevoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kevoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kevoConfigVersion.cmake
  DESTINATION ${KEVO_CMAKE_DIR} COMPONENT development)

# pkg-config: the module and the kernel it calls (a host calls the kernel directly too). The
# prefix is found from the file's own place, so the install can go to any --prefix.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
  OUTPUT_VARIABLE KEVO_PC_TO_PREFIX)
string(REGEX REPLACE "/$" "" KEVO_PC_TO_PREFIX "${KEVO_PC_TO_PREFIX}")
set(KEVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(KEVO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kevo.pc.in [=[
prefix=${pcfiledir}/@KEVO_PC_TO_PREFIX@
libdir=@KEVO_PC_LIBDIR@
includedir=@KEVO_PC_INCLUDEDIR@

Name: kevo
Description: @PROJECT_DESCRIPTION@
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lkevo -lkevo_kernel
Cflags: -I${includedir}
]=])
configure_file(${CMAKE_CURRENT_BINARY_DIR}/kevo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kevo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kevo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

if(TARGET kevo_api)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kevoapi.pc.in [=[
prefix=${pcfiledir}/@KEVO_PC_TO_PREFIX@
libdir=@KEVO_PC_LIBDIR@
includedir=@KEVO_PC_INCLUDEDIR@

Name: kevoapi
Description: In-memory C API of kevo (kevo/kevo.h): probe, decode and encode from bytes
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lkevoapi
Cflags: -I${includedir}
]=])
configure_file(${CMAKE_CURRENT_BINARY_DIR}/kevoapi.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kevoapi.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kevoapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
endif()
endif()

if(WIN32 AND TARGET kevo AND TARGET kevokrnl)
  install(TARGETS kevo kevokrnl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The C API: kevoapi.dll and its import library, libkevoapi.dll.a.
  install(TARGETS kevo_api RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kevo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development FILES_MATCHING PATTERN "*.h")
  install(FILES ${KEVO_GENERATED_INCLUDE_DIR}/kevo/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kevo
    COMPONENT development)
  install(FILES $<TARGET_PROPERTY:kevo_module_imports,KEVO_IMPORT_LIBRARY>
                $<TARGET_PROPERTY:kevo_kernel_imports,KEVO_IMPORT_LIBRARY>
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
