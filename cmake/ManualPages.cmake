# add_gzipped_file(<target> <input> <output>)
# Builds <output> as `gzip -9n` of <input> (no name or time inside, so the
# bytes are the same at every build) as part of the default build.
function(add_gzipped_file target input output)
  get_filename_component(outputDirectory "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${outputDirectory}"
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh "${input}" "${output}"
    DEPENDS "${input}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

# add_manual_page(<source> [LANGUAGE <ll>])
# Gzips a manual page at build time (as Debian wants it), installs it into
# share/man[/<ll>]/man<section> and lists its source for the lint test.
# The section is the source's last character: readercard.1 goes to man1.
function(add_manual_page source)
  cmake_parse_arguments(PARSE_ARGV 1 PAGE "" "LANGUAGE" "")
  get_filename_component(input "${source}" ABSOLUTE)
  get_filename_component(name "${source}" NAME)
  string(REGEX MATCH "[1-9]$" section "${name}")
  if(NOT section)
    message(FATAL_ERROR "add_manual_page: ${name} does not end in its section number")
  endif()

  set(directory "${CMAKE_INSTALL_MANDIR}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
  if(PAGE_LANGUAGE)
    set(directory "${directory}/${PAGE_LANGUAGE}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${PAGE_LANGUAGE}/${name}.gz")
  endif()
  string(MAKE_C_IDENTIFIER "man_${PAGE_LANGUAGE}_${name}" target)
  add_gzipped_file(${target} "${input}" "${output}")

  install(FILES "${output}" DESTINATION "${directory}/man${section}")
  set_property(GLOBAL APPEND PROPERTY MANUAL_PAGE_SOURCES "${input}")
endfunction()
