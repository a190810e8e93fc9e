# Run by CPack after it has made the .deb (CPACK_POST_BUILD_SCRIPTS): CPack
# stamps its archives with the time of the build, so each package is
# rebuilt from its own unpacked tree by dpkg-deb, every time stamp set to
# the date of the changelog's last entry and the files in sorted order.
# The same source then gives the same .deb, wherever and whenever built.
execute_process(
  COMMAND dpkg-parsechangelog -l "${CPACK_READERCARD_CHANGELOG}" -STimestamp
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find "${tree}" -exec touch -h -d "@${epoch}" {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
