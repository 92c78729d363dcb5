# Manual pages written by help2man from a program's own --help and --version, so that the
# page and the help never disagree. Built with the program; installed into section 1.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)

function(tolvink_man_page target summary)
  if(NOT HELP2MAN OR NOT GZIP)
    message(NOTICE "help2man or gzip is missing: no manual page for ${target} (scripts/install-deps.sh installs them)")
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary} --output=${page} $<TARGET_FILE:${target}>
    # -n: no name or time stamp in the archive, so that one source gives one package.
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
  include(GNUInstallDirs)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
