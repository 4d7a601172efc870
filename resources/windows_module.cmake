# What the Windows build adds to the module PelvorLevelsCMYK, included by
# plugin_module/CMakeLists.txt when building for Windows:
#  - the resources (property list and manifest, language 1033) compiled in;
#  - EntryPointFunc exported undecorated, through a module-definition file,
#    and nothing else;
#  - the C and C++ runtimes linked in, so the module needs only system DLLs;
#  - after linking, code page 1252 written into the resource data entries,
#    where windres and ld leave 0.
enable_language(RC)

set(_pelvor_res ${PROJECT_SOURCE_DIR}/resources)
set(_pelvor_rc ${_pelvor_res}/PelvorLevelsCMYK.rc)

target_sources(PelvorLevelsCMYK PRIVATE ${_pelvor_rc} ${_pelvor_res}/PelvorLevelsCMYK.def)
# The .rc includes the property list and the manifest from its own folder.
set_source_files_properties(${_pelvor_rc} PROPERTIES
  INCLUDE_DIRECTORIES ${_pelvor_res}
  OBJECT_DEPENDS "${_pelvor_res}/pipl.rc;${_pelvor_res}/PelvorLevelsCMYK.manifest")
set_property(TARGET PelvorLevelsCMYK APPEND PROPERTY LINK_DEPENDS ${_pelvor_res}/PelvorLevelsCMYK.def)

target_link_options(PelvorLevelsCMYK PRIVATE -static -static-libgcc -static-libstdc++
                    -Wl,--exclude-all-symbols)

# The patcher runs on the build machine, so in a cross build it is compiled
# with the build machine's own C++ compiler, straight from its sources.
find_program(PELVOR_BUILD_MACHINE_CXX NAMES c++ g++ clang++ REQUIRED)
set(_pelvor_pe ${PROJECT_SOURCE_DIR}/tools/pe)
set(_pelvor_patch_sources
  ${_pelvor_pe}/pepatch_main.cpp ${_pelvor_pe}/pe_patch.cpp
  ${_pelvor_pe}/pe_image.cpp ${_pelvor_pe}/file_bytes.cpp)
set(_pelvor_patch_headers
  ${_pelvor_pe}/pe_patch.h ${_pelvor_pe}/pe_image.h ${_pelvor_pe}/file_bytes.h)
set(_pelvor_patcher
  ${PROJECT_BINARY_DIR}/build-machine/pelvor-pepatch${CMAKE_HOST_EXECUTABLE_SUFFIX})
add_custom_command(
  OUTPUT ${_pelvor_patcher}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/build-machine
  COMMAND ${PELVOR_BUILD_MACHINE_CXX} -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow
          -Wconversion -Wno-sign-conversion -Werror -I${PROJECT_SOURCE_DIR}
          ${_pelvor_patch_sources} -o ${_pelvor_patcher}
  DEPENDS ${_pelvor_patch_sources} ${_pelvor_patch_headers}
  COMMENT "Building pelvor-pepatch for the build machine"
  VERBATIM)
add_custom_target(pelvor_build_machine_pepatch DEPENDS ${_pelvor_patcher})
add_dependencies(PelvorLevelsCMYK pelvor_build_machine_pepatch)

add_custom_command(TARGET PelvorLevelsCMYK POST_BUILD
  COMMAND ${_pelvor_patcher} $<TARGET_FILE:PelvorLevelsCMYK> 1252
  COMMENT "Writing code page 1252 into the resource data entries of PelvorLevelsCMYK"
  VERBATIM)
