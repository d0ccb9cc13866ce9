# Installs the program, the library, its header, a CMake package (find_package(ovra) gives
# ovra::ovra) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(OVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovra)

# A C program linking the static library also needs the C++ runtime and threads.
if(NOT BUILD_SHARED_LIBS)
    target_link_libraries(ovraenc INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)
endif()

# The installed program finds a shared library beside its own prefix.
file(RELATIVE_PATH OVRA_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(ovra PROPERTIES INSTALL_RPATH "$ORIGIN/${OVRA_BIN_TO_LIB}")
install(TARGETS ovra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ovraenc EXPORT ovraTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/source/ovra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The manual page is printed by the program from the option table that --help prints.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ovra.1
    COMMAND sh -c "\"$<TARGET_FILE:ovra>\" --man-page > \"${CMAKE_BINARY_DIR}/ovra.1\""
    DEPENDS ovra VERBATIM)
add_custom_target(ovra_man ALL DEPENDS ${CMAKE_BINARY_DIR}/ovra.1)
install(FILES ${CMAKE_BINARY_DIR}/ovra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(EXPORT ovraTargets NAMESPACE ovra:: DESTINATION ${OVRA_CMAKE_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ovraConfig.cmake.in
    ${CMAKE_BINARY_DIR}/ovraConfig.cmake INSTALL_DESTINATION ${OVRA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ovraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ovraConfig.cmake ${CMAKE_BINARY_DIR}/ovraConfigVersion.cmake
    DESTINATION ${OVRA_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH OVRA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OVRA_PC_TO_PREFIX "${OVRA_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ovra.pc.in ${CMAKE_BINARY_DIR}/ovra.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ovra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
