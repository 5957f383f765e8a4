# Sources of the shared library, used by the regular build and the fuzzing build.
set(KAVORI_COMMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/atomic_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/file_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/media_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/text.cpp
)
set(KAVORI_COMMON_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/include)
