# The number of each source file of the console and of the two interactive
# programs, which a fatal stop reports with the line of the failed step
# ("Runtime error NNN at XXXX:YYYY."). The run-time's table is written from
# this list, and check_source_numbers() refuses to configure a target with
# a source that has no number, so that no stop ever names file 0. The
# manual pages' DIAGNOSTICS tables list these numbers too (tests/docs).
set(PROJECT_SOURCE_NUMBERS
  console/console.cpp       0001
  files/files.cpp           0002
  console/runtime.cpp       0003
  console/terminal.cpp      0004
  files/journal.cpp         0005
  files/locks.cpp           0006
  files/text_files.cpp      0007
  console/command_line.cpp  0008
  console/cp866.cpp         0009
  console/editor.cpp        000A
  console/keys.cpp          000B
  files/ownership.cpp       000C
  console/input.cpp         000D
  console/screen.cpp        000E
  console/view.cpp          000F
  readercard/main.cpp       0010
  readercard/menu.cpp       0011
  readercard/checks.cpp     0012
  readercard/readers.cpp    0013
  readercard/reader_record.cpp 0014
  readercard/reader_forms.cpp  0015
  readercard/data_file.cpp     0016
  readercard/field_readers.cpp 0017
  files/mapped_scan.cpp        0018
  matrixtrim/main.cpp       0020
  matrixtrim/matrix.cpp     0021
)

# The table's rows, for console/runtime.cpp to include.
function(write_source_numbers file)
  set(rows "")
  list(LENGTH PROJECT_SOURCE_NUMBERS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET PROJECT_SOURCE_NUMBERS ${i} name)
    list(GET PROJECT_SOURCE_NUMBERS ${j} number)
    string(APPEND rows "{\"${name}\", 0x${number}},\n")
  endforeach()
  file(CONFIGURE OUTPUT "${file}" CONTENT "${rows}")
endfunction()

# Every source of each target given has a number.
function(check_source_numbers)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(directory ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${directory}/${source}")
      list(FIND PROJECT_SOURCE_NUMBERS "${name}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${name} has no number in cmake/SourceNumbers.cmake")
      endif()
    endforeach()
  endforeach()
endfunction()
