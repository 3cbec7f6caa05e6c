# release/ in a Windows build tree: the files the packages ship (tools/package.sh), made
# from the build's own binaries, which the tests keep using unchanged.
#
#   release/Quillet.dll, release/QuilletDemo.exe   stripped of their debug information,
#                                                   each with a debug link to ...
#   release/Quillet.dll.debug, ...exe.debug         ... the debug information, beside it
#   release/Quillet.sxs.manifest                    the registration-free assembly manifest
#   release/version.txt                             the product version (file names, MSI)
#
# A debugger that finds the .debug file beside the binary (its debug link names it and
# carries its checksum) shows the same symbols and lines as for the unstripped build.

if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy of the MinGW-w64 binutils not found (apt-get install binutils-mingw-w64)")
endif()

set(QUILLET_RELEASE_DIR "${CMAKE_BINARY_DIR}/release")

# quillet_release_binary(<target> <file name>): release/<file name> and its .debug file.
function(quillet_release_binary target name)
    set(binary "${QUILLET_RELEASE_DIR}/${name}")
    set(debug "${binary}.debug")
    add_custom_command(
        OUTPUT "${binary}" "${debug}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${QUILLET_RELEASE_DIR}"
        COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "${debug}"
        COMMAND "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=${debug}" "$<TARGET_FILE:${target}>" "${binary}"
        DEPENDS ${target}
        COMMENT "release/${name}: stripped, debug information in ${name}.debug"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY QUILLET_RELEASE_FILES "${binary}" "${debug}")
endfunction()

quillet_release_binary(Quillet Quillet.dll)
quillet_release_binary(QuilletDemo QuilletDemo.exe)

add_custom_command(
    OUTPUT "${QUILLET_RELEASE_DIR}/Quillet.sxs.manifest"
    COMMAND "${CMAKE_COMMAND}" -E copy "${QUILLET_SXS_MANIFEST}" "${QUILLET_RELEASE_DIR}/Quillet.sxs.manifest"
    DEPENDS "${QUILLET_SXS_MANIFEST}"
    VERBATIM)
file(CONFIGURE OUTPUT "${QUILLET_RELEASE_DIR}/version.txt" CONTENT "@QUILLET_PRODUCT_VERSION@\n" @ONLY)

get_property(QUILLET_RELEASE_FILES GLOBAL PROPERTY QUILLET_RELEASE_FILES)
add_custom_target(quillet_release ALL
    DEPENDS ${QUILLET_RELEASE_FILES} "${QUILLET_RELEASE_DIR}/Quillet.sxs.manifest")
add_dependencies(quillet_release quillet_sxs_manifest)
