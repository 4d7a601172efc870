# The Debian packages: pelvor-levels-cmyk with every installed target (pelvor-render, pelvor-farm, the
# plug-in module, the frei0r filter, the GEGL operation, the GIMP plug-in,
# the OpenFX bundle, the editors' descriptions) and, beside them, the man
# pages made from the programs' own --help, bash completion for both
# programs, and the copyright file and changelog; and python3-pelvor with the
# Python module, so that python3 and NumPy come only with the module.
#   cmake --build BUILD --target package   ->  BUILD/pelvor-levels-cmyk_<version>_amd64.deb
#                                              BUILD/python3-pelvor_<version>_amd64.deb
# Dependencies come from dpkg-shlibdeps. BUILD is configured with
# -DPELVOR_STATIC_TIFF=OFF: Debian wants libtiff and its codecs shared, not
# copied into the programs.

set(PELVOR_PACKAGE_NAME pelvor-levels-cmyk)
set(_doc share/doc/${PELVOR_PACKAGE_NAME})

# Man pages, remade whenever a program changes, so that they say what its
# --help says. help2man runs the built program.
find_program(PELVOR_HELP2MAN help2man)
find_program(PELVOR_GZIP gzip)
if(PELVOR_HELP2MAN AND PELVOR_GZIP)
  set(_man_pages "")
  foreach(entry "pelvor-render|run images and image sequences through the CMYK levels plug-in"
                "pelvor-farm|render a frame sequence with pelvor-render on a Slurm cluster"
                "pelvor-ofx|an OpenFX host for checking plug-in bundles")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(_page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(
      OUTPUT ${_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${PELVOR_HELP2MAN} -DGZIP=${PELVOR_GZIP}
              -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} -DSUMMARY=${summary}
              -DVERSION=${PROJECT_VERSION} -DOUT=${_page}
              -P ${PROJECT_SOURCE_DIR}/cmake/make_man_page.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/make_man_page.cmake
              ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
      COMMENT "Man page ${program}(1) from ${program} --help"
      VERBATIM)
    list(APPEND _man_pages ${_page})
  endforeach()
  add_custom_target(pelvor_man_pages ALL DEPENDS ${_man_pages})
  install(FILES ${_man_pages} DESTINATION share/man/man1)
else()
  message(WARNING "help2man or gzip not found: the package gets no man pages "
                  "(scripts/install-deps.sh installs help2man)")
endif()

# Bash completion, each file named after its program (tests read them here).
set(PELVOR_COMPLETION_DIR ${PROJECT_BINARY_DIR}/completions)
configure_file(${PROJECT_SOURCE_DIR}/tools/render/pelvor-render.bash-completion
               ${PELVOR_COMPLETION_DIR}/pelvor-render COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/tools/farm/pelvor-farm.bash-completion
               ${PELVOR_COMPLETION_DIR}/pelvor-farm COPYONLY)
install(FILES ${PELVOR_COMPLETION_DIR}/pelvor-render ${PELVOR_COMPLETION_DIR}/pelvor-farm
        DESTINATION share/bash-completion/completions)

# The changelog compressed as Debian wants it: gzip -9n, no name, no time.
set(_changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
add_custom_command(
  OUTPUT ${_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
  COMMAND ${CMAKE_COMMAND} -DGZIP=${PELVOR_GZIP} -DIN=${PROJECT_SOURCE_DIR}/cmake/debian/changelog
          -DOUT=${_changelog} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  VERBATIM)
add_custom_target(pelvor_changelog ALL DEPENDS ${_changelog})
install(FILES ${_changelog} DESTINATION ${_doc})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${_doc})
if(TARGET pelvor)
  install(FILES ${_changelog} ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
          DESTINATION share/doc/python3-pelvor COMPONENT python)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PELVOR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Each package's description: its first line is the synopsis, CPack indents
# each line of the rest. No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put
# that one synopsis before both.
set(CPACK_DEBIAN_MAIN_DESCRIPTION
    "CMYK levels and ink-window threshold effect for video and images\n"
    "Adjusts images in CMYK terms: per-ink levels (a black and a white level\n"
    "for cyan, magenta, yellow and key), or a threshold matte that keeps the\n"
    "pixels whose four inks lie inside their windows, at 8-bit, 16-bit and\n"
    "32-bit float.\n"
    ".\n"
    "This package holds the effect as a frei0r filter (ffmpeg, MLT, GStreamer,\n"
    "with controls for Kdenlive and Shotcut), a GEGL operation and GIMP plug-in,\n"
    "an OpenFX bundle, the command-line programs pelvor-render and\n"
    "pelvor-farm, which render images and frame sequences through the effect's\n"
    "plug-in module, and a preview page for the browser, where the effect runs\n"
    "in WebAssembly. The Python module is in python3-pelvor.")
string(REPLACE ";" "" CPACK_DEBIAN_MAIN_DESCRIPTION "${CPACK_DEBIAN_MAIN_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "PelvorLevelsCMYK developers <developers@pelvor-levels-cmyk.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# One package per component group: the Python module's component is a group
# of its own, every other component (the default one too) goes to the main
# package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
include(CPackComponent)
cpack_add_component_group(main)
foreach(component ${CPACK_COMPONENTS_ALL})
  if(NOT component STREQUAL "python")
    cpack_add_component(${component} GROUP main)
  endif()
endforeach()
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${PELVOR_PACKAGE_NAME})
if(TARGET pelvor)
  cpack_add_component_group(python)
  cpack_add_component(python GROUP python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pelvor)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${PELVOR_PYTHON_DEPENDS}")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "CMYK levels and ink-window threshold effect on NumPy arrays\n"
      "The Python module pelvor: levels_cmyk() runs RGB and RGBA arrays of\n"
      "uint8, uint16 and float32 through per-ink levels or a threshold matte\n"
      "in CMYK terms, with the same results as pelvor-render, on several\n"
      "threads, in place if asked. The effect's programs and plug-ins for\n"
      "other hosts are in pelvor-levels-cmyk.")
  string(REPLACE ";" "" CPACK_DEBIAN_PYTHON_DESCRIPTION "${CPACK_DEBIAN_PYTHON_DESCRIPTION}")
endif()
include(CPack)
