# SPDX-License-Identifier: MIT
# Read by cpack before it makes each package. Only the source archive has installed directories:
# in a git checkout it is made from a copy of exactly the tracked files, so no build output,
# local file or editor leftover can slip in.
if(CPACK_INSTALLED_DIRECTORIES AND CPACK_VEMOLOOP_GIT AND EXISTS "${CPACK_VEMOLOOP_SOURCE_DIR}/.git")
  execute_process(COMMAND "${CPACK_VEMOLOOP_GIT}" -c core.quotepath=off ls-files
                  WORKING_DIRECTORY "${CPACK_VEMOLOOP_SOURCE_DIR}"
                  OUTPUT_VARIABLE tracked RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "git ls-files failed in ${CPACK_VEMOLOOP_SOURCE_DIR}")
  endif()
  file(REMOVE_RECURSE "${CPACK_VEMOLOOP_STAGE}")
  string(REGEX REPLACE "\n$" "" tracked "${tracked}")
  string(REPLACE "\n" ";" tracked "${tracked}")
  list(REMOVE_DUPLICATES tracked)  # a file in conflict is listed once per side
  foreach(path IN LISTS tracked)
    if(path MATCHES "^\"")
      message(FATAL_ERROR "cannot archive the tracked file ${path}: its name needs quoting")
    endif()
    set(from "${CPACK_VEMOLOOP_SOURCE_DIR}/${path}")
    if(NOT EXISTS "${from}" AND NOT IS_SYMLINK "${from}")
      continue()  # deleted in the working tree
    endif()
    get_filename_component(folder "${CPACK_VEMOLOOP_STAGE}/${path}" DIRECTORY)
    file(COPY "${from}" DESTINATION "${folder}")
  endforeach()
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_VEMOLOOP_STAGE};/")
  set(CPACK_IGNORE_FILES "")
endif()
