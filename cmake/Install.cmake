# What `make install` (cmake --install) puts where, below the prefix: the
# programs in bin, the manual pages in share/man (each page installs itself,
# see ManualPages.cmake), the users' README, the librarians' Russian one
# and the package's copyright and changelog in share/doc/readercard, and
# readercard-tool's bash completion where bash-completion looks for it. A
# new program adds its own install(TARGETS) beside its add_executable; a
# new destination is named in InstallDirectories.cmake too.
set(READERCARD_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/readercard")

install(TARGETS readercard matrixtrim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Debian keeps changelogs and long documents gzipped, like the manual pages.
set(changelogArchive "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
add_gzipped_file(changelog "${PROJECT_SOURCE_DIR}/packaging/changelog" "${changelogArchive}")
set(readmeArchive "${PROJECT_BINARY_DIR}/packaging/README.md.gz")
add_gzipped_file(readme "${PROJECT_SOURCE_DIR}/README.md" "${readmeArchive}")
set(russianReadmeArchive "${PROJECT_BINARY_DIR}/packaging/README.ru.md.gz")
add_gzipped_file(readme_ru "${PROJECT_SOURCE_DIR}/README.ru.md" "${russianReadmeArchive}")

install(FILES "${readmeArchive}" "${russianReadmeArchive}" packaging/copyright "${changelogArchive}"
        DESTINATION "${READERCARD_DOC_DIR}")

if(TARGET readercard-tool)
  install(FILES packaging/readercard-tool.bash-completion
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
          RENAME readercard-tool)
endif()
