# What the Windows build adds (cmake/mingw-w64.cmake cross-builds it): libcsv as a DLL, expat
# linked in, and each program's DLL and data files beside it, where it looks for them.

# expat is linked in: its header must not ask for a DLL.
add_compile_definitions(XML_STATIC)

# libcsv is under the LGPL: a DLL beside the programs, linked through its import library.
set(TOLVINK_CSV_DLL ${TOLVINK_WINDOWS_DEPS}/bin/libcsv-3.dll)
add_library(csv SHARED IMPORTED GLOBAL)
set_target_properties(csv PROPERTIES
  IMPORTED_LOCATION ${TOLVINK_CSV_DLL}
  IMPORTED_IMPLIB ${TOLVINK_WINDOWS_DEPS}/lib/libcsv.dll.a
  INTERFACE_INCLUDE_DIRECTORIES ${TOLVINK_WINDOWS_DEPS}/include)

# tolvink_windows_data(target): libcsv's DLL, the vocabulary, the workspace reference
# places and the de-identification profiles beside target's executable,
# as the zip lays them out.
function(tolvink_windows_data target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOLVINK_CSV_DLL} $<TARGET_FILE_DIR:${target}>
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/share/tolvink/vocabulary
            $<TARGET_FILE_DIR:${target}>/vocabulary
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/share/tolvink/workspace
            $<TARGET_FILE_DIR:${target}>/workspace
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/share/tolvink/profiles
            $<TARGET_FILE_DIR:${target}>/profiles
    VERBATIM)
endfunction()

# make package-windows: build-windows/tolvink-cli-VERSION-windows-x64.zip.
find_program(TOLVINK_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DDEPS_DIR=${TOLVINK_WINDOWS_DEPS} -DVERSION=${PROJECT_VERSION} -DPROGRAM=$<TARGET_FILE:tolvink-cli>
          -DSTRIP=${TOLVINK_MINGW_STRIP} -P ${CMAKE_SOURCE_DIR}/cmake/package-windows.cmake
  DEPENDS tolvink-cli
  VERBATIM)
