# Install rules and the Debian package.
#
# The installed layout, under any prefix:
#   bin/vantry, bin/vantry-tool           the programs, on the PATH
#   lib/vantry/modules/*.so               the modules they load by name
#   share/vantry/data, share/vantry/textures
#   share/applications/vantry.desktop, share/icons/hicolor/256x256/apps/vantry.png
#   share/man/man6/vantry.6.gz, share/man/man1/vantry-tool.1.gz
#   share/doc/vantry/copyright, share/doc/vantry/changelog.gz
# The programs find modules and data relative to their own folder
# (src/runtime/base_binding.cpp), so the tree works wherever it is installed.

# The version, kept in one place (the project version), for --version.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/timeline.cpp
    PROPERTIES COMPILE_DEFINITIONS "VANTRY_VERSION=\"${PROJECT_VERSION}\"")

set(VANTRY_VERSION ${PROJECT_VERSION}) # filled into the changelog and the man pages
set(VANTRY_INSTALL_MODULES lib/vantry/modules)
set(VANTRY_INSTALL_SHARE share/vantry)

# Man pages: made from the reference's marked sections (docs/reference.md)
# by pandoc, behind a head of their own (dist/PAGE.md), and compressed as
# Debian keeps them.
find_program(PANDOC pandoc)
if(NOT PANDOC)
    message(FATAL_ERROR "pandoc is needed to make the manual pages (scripts/install-deps.sh installs it)")
endif()
set(vantry_man_pages vantry.6 vantry-tool.1)
set(vantry_man_outputs)
foreach(page ${vantry_man_pages})
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    string(REGEX REPLACE "\\.[0-9]$" "" name ${page})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}
        COMMAND ${CMAKE_COMMAND} -DPANDOC=${PANDOC} -DHEAD=${CMAKE_SOURCE_DIR}/dist/${page}.md
            -DREFERENCE=${CMAKE_SOURCE_DIR}/docs/reference.md -DPAGE=${name}
            -DVERSION=${PROJECT_VERSION} -DOUT=${CMAKE_BINARY_DIR}/man/${page}
            -P ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/dist/${page}.md ${CMAKE_SOURCE_DIR}/docs/reference.md
            ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
        VERBATIM)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/man/${page}
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
        VERBATIM)
    list(APPEND vantry_man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_target(vantry_man ALL DEPENDS ${vantry_man_outputs})

# The package's documents as Debian keeps them: the copyright file and the
# changelog, compressed, in share/doc/vantry.
configure_file(${CMAKE_SOURCE_DIR}/dist/changelog ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
add_custom_target(vantry_doc ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION share/doc/vantry)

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
set(CPACK_PACKAGE_CONTACT "vantry developers <maintainers@vantry.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time 3D demo and the engine that plays it")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vantry plays a 96-second real-time 3D demo with its music: keyframe-animated\nscenes with lights, fog, particles and stencil shadows, 2D layers and\ncomposed render targets. It also renders the demo to PNG frames or a video.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time by name, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libglu1-mesa")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_STRIP_FILES ON)
include(CPack)
