# The directories `make install` makes, for `make uninstall` to take back
# and no others. Included before every other install rule, so that its
# script runs first at install time: it notes which directories the
# install fills, and their parents, do not stand yet, and writes them to
# install_directories.txt beside CMake's install_manifest.txt (below the
# prefix, without DESTDIR, the deepest first). A new install destination
# is added to READERCARD_INSTALL_DIRECTORIES.
set(READERCARD_INSTALL_DIRECTORIES
    "${CMAKE_INSTALL_BINDIR}"
    "${CMAKE_INSTALL_MANDIR}/man1"
    "${CMAKE_INSTALL_MANDIR}/ru/man1"
    "${CMAKE_INSTALL_DATAROOTDIR}/doc/readercard"
    "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
set(READERCARD_INSTALL_DIRECTORY_LIST "${PROJECT_BINARY_DIR}/install_directories.txt")

install(CODE "set(readercardDirectories \"${READERCARD_INSTALL_DIRECTORIES}\")
set(readercardDirectoryList \"${READERCARD_INSTALL_DIRECTORY_LIST}\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/NoteInstallDirectories.cmake")
