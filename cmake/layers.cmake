# The engine as one static library per subsystem, linked downward only.
#
# cmake/layers.txt names each subsystem (src/<name>/, library vantry_<name>)
# and the subsystems it may use. From that table:
#   - each library links the libraries of the subsystems it may use, so a call
#     into a subsystem above it finds no definition and fails to link;
#   - each library sees the headers of its own subsystem and of those it may
#     use, and no others: a subsystem's folder is reached through an include
#     root of its own in the build tree (<build>/layers/<name>/<name> is a link
#     to src/<name>), so `#include "shell/shell.h"` in src/ife/ does not compile.
# What the include roots cannot stop (a path that climbs out of the folder,
# "../shell/shell.h") the test test_layers finds by reading every include,
# and what a declaration written by hand would let through, the build finds
# in the libraries' symbol tables (cmake/check-layer-symbols.sh).
#
# vantry_engine links the whole stack and sees the whole source root, for the
# program, the tools, the tests, the benchmarks and the fuzz targets.

set(VANTRY_LAYER_TABLE ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTRY_LAYER_TABLE})

# Outside libraries of each subsystem.
find_package(Threads REQUIRED)
set(vantry_layer_libs_runtime SDL2::SDL2 ${CMAKE_DL_LIBS})
set(vantry_layer_libs_audio SDL2::SDL2 PkgConfig::VORBIS Threads::Threads)
set(vantry_layer_libs_texture PkgConfig::PNG)
set(vantry_layer_libs_vexel PkgConfig::ZSTD)
set(vantry_layer_libs_ife PkgConfig::FREETYPE PkgConfig::HARFBUZZ)
set(vantry_layer_libs_shell SDL2::SDL2 PkgConfig::PNG PkgConfig::IMGUI Threads::Threads)

file(STRINGS ${VANTRY_LAYER_TABLE} vantry_layer_lines REGEX "^[a-z_]+:")
set(VANTRY_LAYERS)
foreach(line ${vantry_layer_lines})
    string(REGEX MATCH "^([a-z_]+):(.*)$" matched "${line}")
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" uses)
    separate_arguments(uses UNIX_COMMAND "${uses}")
    if(name IN_LIST VANTRY_LAYERS)
        message(FATAL_ERROR "cmake/layers.txt: ${name} is listed twice")
    endif()
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${name})
        message(FATAL_ERROR "cmake/layers.txt: ${name} has no folder src/${name}/")
    endif()
    # A subsystem uses only subsystems listed above it in the table (so the
    # uses can never form a cycle), and with them everything they use.
    foreach(use ${uses})
        if(NOT use IN_LIST VANTRY_LAYERS)
            message(FATAL_ERROR "cmake/layers.txt: ${name} uses ${use}, which is not listed above it")
        endif()
        foreach(indirect ${vantry_layer_uses_${use}})
            if(NOT indirect IN_LIST uses)
                message(FATAL_ERROR "cmake/layers.txt: ${name} uses ${use}, which uses ${indirect}: list ${indirect} for ${name} too")
            endif()
        endforeach()
    endforeach()
    list(APPEND VANTRY_LAYERS ${name})
    set(vantry_layer_uses_${name} ${uses})
endforeach()

# Every folder of src/ is a subsystem of the table.
file(GLOB vantry_src_entries LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*)
foreach(entry ${vantry_src_entries})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${entry} AND NOT entry IN_LIST VANTRY_LAYERS)
        message(FATAL_ERROR "src/${entry}/ is in no layer: add it to cmake/layers.txt with the subsystems it may use")
    endif()
endforeach()

foreach(name ${VANTRY_LAYERS})
    set(root ${CMAKE_BINARY_DIR}/layers/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
    # Every source file of the folder; the program's main() is not the engine's.
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
    list(FILTER sources EXCLUDE REGEX ".*/src/shell/main\\.cpp$")
    add_library(vantry_${name} STATIC ${sources})
    target_include_directories(vantry_${name} PUBLIC ${root})
    foreach(use ${vantry_layer_uses_${name}})
        target_link_libraries(vantry_${name} PUBLIC vantry_${use})
    endforeach()
    target_link_libraries(vantry_${name} PUBLIC ${vantry_layer_libs_${name}})
endforeach()

# Every library's undefined symbols against the table: the build fails when
# a subsystem needs a function or object that only a subsystem it may not
# use defines, or one of a subsystem it may use that no header of that
# subsystem declares (reached through a declaration written by hand).
set(vantry_layer_libraries)
set(vantry_layer_headers)
foreach(name ${VANTRY_LAYERS})
    list(APPEND vantry_layer_libraries vantry_${name})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.h ${CMAKE_SOURCE_DIR}/src/${name}/*.inc)
    list(APPEND vantry_layer_headers ${headers})
endforeach()
set(vantry_layer_symbols_stamp ${CMAKE_BINARY_DIR}/layer_symbols.stamp)
add_custom_command(OUTPUT ${vantry_layer_symbols_stamp}
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check-layer-symbols.sh ${CMAKE_NM} ${VANTRY_LAYER_TABLE}
        ${CMAKE_BINARY_DIR}/${CMAKE_STATIC_LIBRARY_PREFIX}vantry_%${CMAKE_STATIC_LIBRARY_SUFFIX}
        ${CMAKE_SOURCE_DIR}/src/%
    COMMAND ${CMAKE_COMMAND} -E touch ${vantry_layer_symbols_stamp}
    DEPENDS ${vantry_layer_libraries} ${VANTRY_LAYER_TABLE} ${CMAKE_SOURCE_DIR}/cmake/check-layer-symbols.sh
        ${vantry_layer_headers}
    COMMENT "Checking the libraries' symbols against cmake/layers.txt"
    VERBATIM)
add_custom_target(vantry_layer_symbols ALL DEPENDS ${vantry_layer_symbols_stamp})

add_library(vantry_engine INTERFACE)
target_include_directories(vantry_engine INTERFACE ${CMAKE_SOURCE_DIR}/src)
set(vantry_layers_top_down ${VANTRY_LAYERS})
list(REVERSE vantry_layers_top_down)
foreach(name ${vantry_layers_top_down})
    target_link_libraries(vantry_engine INTERFACE vantry_${name})
endforeach()
target_link_libraries(vantry_engine INTERFACE SDL2::SDL2 PkgConfig::VORBIS PkgConfig::PNG PkgConfig::ZSTD
    ${CMAKE_DL_LIBS} Threads::Threads)
