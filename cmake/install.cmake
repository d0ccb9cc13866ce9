# Installs the program, the library, its header, an example program, the manual page, a CMake
# package (find_package(ovra) gives ovra::ovra) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(OVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovra)

# A C program linking the static library also needs the C++ runtime, the maths library and
# threads: pkg-config's plain --libs names them, a shared library only for --static.
if(BUILD_SHARED_LIBS)
    set(OVRA_PC_LIBS "-lovra")
    set(OVRA_PC_LIBS_PRIVATE "-lstdc++ -lm -pthread")
else()
    target_link_libraries(ovraenc INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)
    set(OVRA_PC_LIBS "-lovra -lstdc++ -lm -pthread")
    set(OVRA_PC_LIBS_PRIVATE "")
endif()

# The installed program finds a shared library beside its own prefix.
file(RELATIVE_PATH OVRA_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(ovra PROPERTIES INSTALL_RPATH "$ORIGIN/${OVRA_BIN_TO_LIB}")
install(TARGETS ovra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${OVRA_INSTALLED_LIBRARY} EXPORT ovraTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/source/ovra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ovraTargets NAMESPACE ovra:: DESTINATION ${OVRA_CMAKE_DIR})

# A small C program that encodes generated pictures through the library, with the CMake file that
# builds it against an installed copy.
install(FILES ${PROJECT_SOURCE_DIR}/tests/install/encode_pictures.c ${PROJECT_SOURCE_DIR}/tests/install/CMakeLists.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/example)

# The manual page is printed by the program from the option table that --help prints.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/ovra.1
    COMMAND sh -c "\"$<TARGET_FILE:ovra>\" --man-page > \"${PROJECT_BINARY_DIR}/ovra.1\""
    DEPENDS ovra VERBATIM)
add_custom_target(ovra_man ALL DEPENDS ${PROJECT_BINARY_DIR}/ovra.1)
install(FILES ${PROJECT_BINARY_DIR}/ovra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ovraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ovraConfig.cmake INSTALL_DESTINATION ${OVRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ovraConfig.cmake ${PROJECT_BINARY_DIR}/ovraConfigVersion.cmake
    DESTINATION ${OVRA_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH OVRA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OVRA_PC_TO_PREFIX "${OVRA_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ovra.pc.in ${PROJECT_BINARY_DIR}/ovra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ovra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
