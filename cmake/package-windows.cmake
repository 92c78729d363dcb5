# make package-windows: the zip of tolvink-cli.exe, the DLL and data files it needs beside it,
# a short README and every licence. Run as a script:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DDEPS_DIR=... -DVERSION=... -DPROGRAM=... -DSTRIP=...
#         -P package-windows.cmake
set(name tolvink-cli-${VERSION}-windows-x64)
set(stage ${BUILD_DIR}/package-windows/${name})
file(REMOVE_RECURSE ${BUILD_DIR}/package-windows)
file(MAKE_DIRECTORY ${stage}/licenses)

file(COPY ${PROGRAM} ${DEPS_DIR}/bin/libcsv-3.dll DESTINATION ${stage})
execute_process(COMMAND ${STRIP} ${stage}/tolvink-cli.exe COMMAND_ERROR_IS_FATAL ANY)
file(GLOB vocabulary ${SOURCE_DIR}/share/vocabulary/*.txt)
file(COPY ${vocabulary} DESTINATION ${stage}/vocabulary)
file(GLOB profiles ${SOURCE_DIR}/share/profiles/*.txt)
file(COPY ${profiles} DESTINATION ${stage}/profiles)
file(COPY ${SOURCE_DIR}/share/workspace/references.txt DESTINATION ${stage}/workspace)
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE_DIR}/packaging/windows/README.txt.in ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)

# Ours; the MinGW-w64 runtime (CRT and winpthreads) and GCC's runtime (libstdc++, libgcc,
# under the GCC Runtime Library Exception), both linked in; and each library's.
configure_file(${SOURCE_DIR}/packaging/copyright ${stage}/licenses/tolvink.txt COPYONLY)
file(MAKE_DIRECTORY ${stage}/licenses/mingw-w64 ${stage}/licenses/gcc-runtime)
configure_file(/usr/share/doc/mingw-w64-x86-64-dev/copyright ${stage}/licenses/mingw-w64/copyright COPYONLY)
configure_file(/usr/share/doc/gcc-mingw-w64-base/copyright ${stage}/licenses/gcc-runtime/copyright COPYONLY)
foreach(library expat re2 libcsv)
  file(COPY ${DEPS_DIR}/share/licenses/${library} DESTINATION ${stage}/licenses)
endforeach()

# One source gives one zip: every entry with the same time, no owners or other extras.
find_program(ZIP zip REQUIRED)
file(REMOVE ${BUILD_DIR}/${name}.zip)
execute_process(COMMAND find ${name} -exec touch -h -d 2000-01-01T00:00:00Z {} +
                WORKING_DIRECTORY ${BUILD_DIR}/package-windows COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${ZIP} -q -X -r ${BUILD_DIR}/${name}.zip ${name}
                WORKING_DIRECTORY ${BUILD_DIR}/package-windows COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${BUILD_DIR}/${name}.zip")
