# Install rules and the Debian package.
#
# The installed layout, under any prefix:
#   bin/vantry, bin/vantry-tool           the programs, on the PATH
#   lib/vantry/modules/*.so               the modules they load by name
#   share/vantry/data, share/vantry/textures
#   share/applications/vantry.desktop, share/icons/hicolor/256x256/apps/vantry.png
#   share/man/man6/vantry.6.gz, share/man/man1/vantry-tool.1.gz
# The programs find modules and data relative to their own folder
# (src/runtime/base_binding.cpp), so the tree works wherever it is installed.

# The version, kept in one place (the project version), for --version.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/timeline.cpp
    PROPERTIES COMPILE_DEFINITIONS "VANTRY_VERSION=\"${PROJECT_VERSION}\"")

set(VANTRY_VERSION ${PROJECT_VERSION}) # filled into the man pages
set(VANTRY_INSTALL_MODULES lib/vantry/modules)
set(VANTRY_INSTALL_SHARE share/vantry)

# Man pages: the version filled in, compressed as Debian keeps them.
set(vantry_man_pages vantry.6 vantry-tool.1)
set(vantry_man_outputs)
foreach(page ${vantry_man_pages})
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    configure_file(${CMAKE_SOURCE_DIR}/dist/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/man/${page}
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
        VERBATIM)
    list(APPEND vantry_man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_target(vantry_man ALL DEPENDS ${vantry_man_outputs})

install(TARGETS vantry vantry-tool RUNTIME DESTINATION bin)
get_property(vantry_installed_modules GLOBAL PROPERTY VANTRY_MODULES)
install(TARGETS ${vantry_installed_modules} LIBRARY DESTINATION ${VANTRY_INSTALL_MODULES})
install(DIRECTORY ${VANTRY_STAGE}/data ${VANTRY_STAGE}/textures DESTINATION ${VANTRY_INSTALL_SHARE})
install(FILES ${CMAKE_SOURCE_DIR}/dist/vantry.desktop DESTINATION share/applications)
install(FILES ${VANTRY_STAGE}/icons/vantry.png DESTINATION share/icons/hicolor/256x256/apps)

# make package: a Debian package of the same tree under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vantry developers <vantry@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time 3D demo and the engine that plays it")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vantry plays a 96-second real-time 3D demo with its music: keyframe-animated\nscenes with lights, fog, particles and stencil shadows, 2D layers and\ncomposed render targets. It also renders the demo to PNG frames or a video.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time by name, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libglu1-mesa")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_STRIP_FILES ON)
include(CPack)
