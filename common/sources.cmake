# Sources of the shared library, used by the regular build and the fuzzing build. Each platform
# part sits in a *_posix.cpp or *_windows.cpp file.
set(KAVORI_COMMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/atomic_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/file_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/media_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/utf8_paths.cpp
)
if(WIN32)
  list(APPEND KAVORI_COMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/atomic_file_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/crypto_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/folders_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/free_memory_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/system_error_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/wide_text_windows.cpp
  )
  # BCrypt for randomness and hashing, the shell for known folders, COM's allocator for its texts.
  set(KAVORI_COMMON_LIBRARIES bcrypt shell32 ole32)
else()
  list(APPEND KAVORI_COMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/atomic_file_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/crypto_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/folders_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/free_memory_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/system_error_posix.cpp
  )
  find_package(OpenSSL REQUIRED)
  set(KAVORI_COMMON_LIBRARIES OpenSSL::Crypto)
endif()
set(KAVORI_COMMON_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/include)
