# Shared settings and helpers of the build.

# Warnings for our own code; third-party headers come in as system includes.
add_library(kestrivane_warnings INTERFACE)
target_compile_options(kestrivane_warnings INTERFACE -Wall -Wextra)

if(KESTRIVANE_SANITIZE)
    # vptr checks need the type information of every base class, which system libraries such as
    # glslang are built without.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# Fuzz targets need coverage instrumentation in everything they link.
if(KESTRIVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KESTRIVANE_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# TinyXML 2.6 as Debian ships it (its header turns on the STL interface itself).
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(TinyXml::TinyXml UNKNOWN IMPORTED)
set_target_properties(TinyXml::TinyXml PROPERTIES
    IMPORTED_LOCATION ${TINYXML_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${TINYXML_INCLUDE_DIR})

# kestrivane_module(target): common settings of every deliverable and test binary.
function(kestrivane_module target)
    target_link_libraries(${target} PRIVATE kestrivane_warnings)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# kestrivane_plugin(target file_name): a plug-in library, a shared object named exactly file_name
# (such as "Brel.fx") in the output folder.
function(kestrivane_plugin target file_name)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${file_name})
    kestrivane_module(${target})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Subdirs.cmake)
