# SPDX-License-Identifier: MIT
# Install rules and the three packages: the Debian package (`cpack -G DEB`), the Windows zip
# (`cpack -G ZIP` in a MinGW build folder) and the source archive
# (`cpack --config CPackSourceConfig.cmake`). Expects VEMOLOOP_PROGRAMS and <program>_MANUAL.
include(GNUInstallDirs)

set(VEMOLOOP_MAINTAINER "The vemoloop developers <maintainers@users.noreply.c-seed-6476fd30.example>")

if(WIN32)
  # One flat folder: the programs beside their documents.
  install(TARGETS ${VEMOLOOP_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
else()
  install(TARGETS ${VEMOLOOP_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The installed manual pages carry the project's version, stamped into the source named on
  # their .TH line (the source-tree pages name none, so they read the same from the tree), and are
  # installed compressed (gzip -n: no name or time stamp, so the same sources give the same
  # bytes); a program documented in another program's page gets a link to it.
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man_dir})
  set(man_files)
  set(pages)
  foreach(program IN LISTS VEMOLOOP_PROGRAMS)
    set(page ${${program}_MANUAL})
    if(page STREQUAL program)
      list(APPEND pages ${page})
    else()
      file(CREATE_LINK ${page}.1.gz ${man_dir}/${program}.1.gz SYMBOLIC)
    endif()
    list(APPEND man_files ${man_dir}/${program}.1.gz)
  endforeach()
  set(compressed_pages)
  foreach(page IN LISTS pages)
    file(READ man/${page}.1 text)
    string(REGEX REPLACE "(\n\\.TH [^\n]*)\"vemoloop\"" "\\1\"vemoloop ${PROJECT_VERSION}\"" stamped "${text}")
    if(stamped STREQUAL text)
      message(FATAL_ERROR "man/${page}.1: its .TH line names no source \"vemoloop\" to stamp the version on")
    endif()
    # Copied only when it changed, so an unchanged page is not compressed again.
    file(WRITE ${man_dir}/${page}.1.stamped "${stamped}")
    configure_file(${man_dir}/${page}.1.stamped ${man_dir}/${page}.1 COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1)
    add_custom_command(OUTPUT ${man_dir}/${page}.1.gz
      COMMAND ${GZIP_EXECUTABLE} -9nkf ${man_dir}/${page}.1
      DEPENDS ${man_dir}/${page}.1 VERBATIM)
    list(APPEND compressed_pages ${man_dir}/${page}.1.gz)
  endforeach()

  # Debian's changelog format, made from CHANGELOG.md.
  find_program(AWK_EXECUTABLE awk REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND sh -c "\"$1\" -v package=\"$2\" -v maintainer=\"$3\" -f \"$4\" \"$5\" \"$5\" > changelog && \"$6\" -9nf changelog"
            sh ${AWK_EXECUTABLE} ${PROJECT_NAME} ${VEMOLOOP_MAINTAINER} ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.awk
            ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${GZIP_EXECUTABLE}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.awk
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  # Shell completions for bash, zsh and fish, made by make-completions from the programs' own
  # tables and the templates in completions/. It must run where it is built, so a cross build
  # has none. bash-completion loads a command's file by its name: the other two are links.
  set(completion_files)
  if(NOT CMAKE_CROSSCOMPILING)
    set(completion_dir ${CMAKE_BINARY_DIR}/completions)
    file(MAKE_DIRECTORY ${completion_dir})
    set(completion_outputs ${completion_dir}/vemoloop ${completion_dir}/_vemoloop ${completion_dir}/vemoloop.fish
        ${completion_dir}/kaluloop.fish ${completion_dir}/wavloop.fish)
    add_custom_command(OUTPUT ${completion_outputs}
      COMMAND make-completions ${PROJECT_SOURCE_DIR}/completions ${completion_dir}
      DEPENDS make-completions ${PROJECT_SOURCE_DIR}/completions/vemoloop.bash
              ${PROJECT_SOURCE_DIR}/completions/vemoloop.zsh VERBATIM)
    file(CREATE_LINK vemoloop ${completion_dir}/kaluloop SYMBOLIC)
    file(CREATE_LINK vemoloop ${completion_dir}/wavloop SYMBOLIC)
    set(completion_files ${completion_outputs})
  endif()
  add_custom_target(documents ALL DEPENDS ${compressed_pages} ${CMAKE_BINARY_DIR}/changelog.gz ${completion_files})

  # The copyright file in Debian's machine-readable format, with the licence text of LICENSE.
  file(READ LICENSE licence)
  string(FIND "${licence}" "Permission is hereby granted" start)
  string(SUBSTRING "${licence}" ${start} -1 licence)
  string(STRIP "${licence}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${VEMOLOOP_MAINTAINER}

Files: *
Copyright: 2026 The vemoloop developers
License: Expat
Comment: The MIT licence (SPDX-License-Identifier: MIT).

License: Expat
 ${licence}
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

  install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(NOT CMAKE_CROSSCOMPILING)
    install(FILES ${completion_dir}/vemoloop ${completion_dir}/kaluloop ${completion_dir}/wavloop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    install(FILES ${completion_dir}/_vemoloop DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
    install(FILES ${completion_dir}/vemoloop.fish ${completion_dir}/kaluloop.fish ${completion_dir}/wavloop.fish
            DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The vemoloop developers")
set(CPACK_PACKAGE_CONTACT ${VEMOLOOP_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "render looping game music into stand-alone WAV files")
set(CPACK_PACKAGE_DESCRIPTION
"vemoloop and kaluloop turn game background music that is stored as an
introduction followed by a loop body into ordinary WAV files that play from
start to end in any player: the introduction, the loop body one to ten times
and an optional fade-out with one of four curves.
.
wavloop does the same for any 16-bit PCM WAV file, mono or stereo, that marks
its loop in a sampler (smpl) chunk, as game-audio tools and engines write them.
.
Outside the fade the audio is a byte-exact copy of the source, and the fade
gives the same bytes on every machine. vemoloop and kaluloop each carry their
own built-in track catalogue and read their 16-bit stereo source WAV files from
the current folder; wavloop writes each output beside its source.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEMOLOOP_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The source archive: the files git tracks (see cpack-options.cmake), under vemoloop-VERSION/.
# Without git, everything but build folders and editor leftovers.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_regex "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_regex}/\\.git(/|$)" "^${source_regex}/build[^/]*(/|$)"
    "~$" "\\.swp$" "/\\.#")
find_package(Git QUIET)
set(CPACK_VEMOLOOP_GIT "${GIT_EXECUTABLE}")
set(CPACK_VEMOLOOP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_VEMOLOOP_STAGE ${CMAKE_BINARY_DIR}/source-stage/${CPACK_SOURCE_PACKAGE_FILE_NAME})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-options.cmake)
include(CPack)
