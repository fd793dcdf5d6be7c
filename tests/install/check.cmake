# Installs the build into a fresh prefix and checks what a user gets there:
# the program, which runs and prints its help, and the man pages.
#   cmake -DBUILD_DIR=build -DPREFIX=dir -DCONFIG=Release -DPROGRAM_NAME=grizzen
#         "-DPAGES=man/grizzen.1;man/grizzen-check.1" [-DEMULATOR="command words"] -P check.cmake
# EMULATOR runs the installed program of a cross build.
file(REMOVE_RECURSE ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${result}):\n${out}")
endif()

set(program ${PREFIX}/bin/${PROGRAM_NAME})
if(NOT EXISTS ${program})
  message(FATAL_ERROR "not installed: ${program}\n${out}")
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${program} -h
  RESULT_VARIABLE result
  OUTPUT_VARIABLE help)
if(NOT result EQUAL 0 OR NOT help MATCHES "^grizzen version ")
  message(FATAL_ERROR "${program} -h gave status ${result} and:\n${help}")
endif()

foreach(source IN LISTS PAGES)
  get_filename_component(name ${source} NAME)
  set(page ${PREFIX}/share/man/man1/${name})
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "not installed: ${page}\n${out}")
  endif()
  file(READ ${page} installed)
  file(READ ${source} text)
  if(NOT installed STREQUAL text)
    message(FATAL_ERROR "${page} differs from ${source}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
