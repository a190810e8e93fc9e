# `make package`: one Debian package, readercard, of everything installed.
# Its dependencies are computed from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME readercard)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The project's placeholder address (.example reaches nobody), said as such
# in the README; a packager who ships the package gives their own.
set(CPACK_PACKAGE_CONTACT "readercard maintainers <maintainers@users.noreply.c-seed-624db626.example>"
    CACHE STRING "Maintainer of the Debian package")
# One string: a list would lose the description's semicolons.
if(TARGET readercard-tool)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "card file of library readers with a command-line tool, and a matrix trimmer")
  set(CPACK_PACKAGE_DESCRIPTION "Three text-mode programs with all their texts in Russian.")
else()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "card file of library readers, and a random matrix trimmer")
  set(CPACK_PACKAGE_DESCRIPTION "Two interactive text-mode programs with all their texts in Russian.")
endif()
string(APPEND CPACK_PACKAGE_DESCRIPTION "
readercard keeps a card file of library readers: from a framed menu it
registers readers with their borrowed books, searches them by name, phone
or birth date, and lists the readers of pension age and the debtors.")
if(TARGET readercard-tool)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
readercard-tool checks, repairs, exports and imports the card file from
the command line.")
endif()
string(APPEND CPACK_PACKAGE_DESCRIPTION "
matrixtrim fills a random matrix and removes the largest elements of every
column whose sum is over a given maximum.
The interactive programs need a UTF-8 terminal of at least 80 columns and
10 rows; their files are in code page 866.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The same .deb from the same source: see ReproduciblePackage.cmake.
set(CPACK_READERCARD_CHANGELOG "${PROJECT_SOURCE_DIR}/packaging/changelog")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/ReproduciblePackage.cmake")

include(CPack)
