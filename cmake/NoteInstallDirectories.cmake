# Run first by `cmake --install` (see InstallDirectories.cmake): the
# directories of readercardDirectories below the prefix, and their
# parents, that do not stand yet under DESTDIR are the ones this install
# makes. Those an earlier install below the same prefix made are kept in
# the list, so that installing twice still uninstalls clean.

# CPack's staging install runs without script mode: it leaves the list of
# the last `make install` alone, as it is of no use to an uninstall.
if(NOT DEFINED CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(made "")
if(EXISTS "${readercardDirectoryList}")
  file(STRINGS "${readercardDirectoryList}" earlier)
  foreach(directory IN LISTS earlier)
    string(FIND "${directory}/" "${CMAKE_INSTALL_PREFIX}/" at)
    if(at EQUAL 0)
      list(APPEND made "${directory}")
    endif()
  endforeach()
endif()

foreach(directory IN LISTS readercardDirectories)
  if(NOT IS_ABSOLUTE "${directory}")
    set(directory "${CMAKE_INSTALL_PREFIX}/${directory}")
  endif()
  while(NOT directory STREQUAL "/" AND NOT directory STREQUAL "")
    if(NOT EXISTS "$ENV{DESTDIR}${directory}")
      list(APPEND made "${directory}")
    endif()
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()

list(REMOVE_DUPLICATES made)
list(SORT made ORDER DESCENDING)
list(JOIN made "\n" text)
if(made)
  string(APPEND text "\n")
endif()
file(WRITE "${readercardDirectoryList}" "${text}")
