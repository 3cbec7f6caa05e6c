# Install rules for native builds: the engine as a library other projects use.
#
#   <prefix>/lib/libquillet_engine.a
#   <prefix>/include/quillet/*.h           (#include <quillet/uFormion.h>)
#   <prefix>/bin/quillet
#   <prefix>/lib/cmake/Quillet/            (find_package(Quillet CONFIG): Quillet::engine)
#   <prefix>/lib/pkgconfig/quillet.pc
#   <prefix>/share/doc/Quillet/{engine,language,functions}.md
#
# The version is the project's product version (QUILLET_PRODUCT_VERSION, from
# project(VERSION) in the top CMakeLists.txt).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers a user's code sees through uFormion.h; the compiler's, the
# scanner's and the decoded program's stay private.
set(QUILLET_PUBLIC_HEADERS
    uBuildInTable.h uBuildIns.h uErrors.h uFormion.h uFunctions.h uLaneState.h uNameIndex.h uPlatform.h
    uPositionIterator.h uResult.h uRows.h uValues.h uVariables.h)
list(TRANSFORM QUILLET_PUBLIC_HEADERS PREPEND "${PROJECT_SOURCE_DIR}/engine/")

set(QUILLET_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quillet")

install(TARGETS quillet_engine EXPORT QuilletTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES ${QUILLET_PUBLIC_HEADERS} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quillet")
if(TARGET quillet)
    install(TARGETS quillet RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
# The C++ guide with the references it links to.
install(FILES "${PROJECT_SOURCE_DIR}/docs/engine.md" "${PROJECT_SOURCE_DIR}/docs/language.md"
    "${PROJECT_SOURCE_DIR}/docs/functions.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

install(EXPORT QuilletTargets NAMESPACE Quillet:: FILE QuilletTargets.cmake DESTINATION "${QUILLET_CMAKE_DIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/QuilletConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/QuilletConfig.cmake" INSTALL_DESTINATION "${QUILLET_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/QuilletConfigVersion.cmake"
    VERSION "${QUILLET_PRODUCT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/QuilletConfig.cmake" "${PROJECT_BINARY_DIR}/QuilletConfigVersion.cmake"
    DESTINATION "${QUILLET_CMAKE_DIR}")

# pkg-config: paths relative to the .pc file, so the tree can be installed
# under any prefix (cmake --install --prefix) or moved afterwards.
set(QUILLET_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH QUILLET_PC_TO_PREFIX "/root/${QUILLET_PC_DIR}" "/root")
string(REGEX REPLACE "/$" "" QUILLET_PC_TO_PREFIX "${QUILLET_PC_TO_PREFIX}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/quillet.pc.in" "${PROJECT_BINARY_DIR}/quillet.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/quillet.pc" DESTINATION "${QUILLET_PC_DIR}")
