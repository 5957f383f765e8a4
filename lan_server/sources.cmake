# Sources of the LAN server library, shared by the regular build and the fuzzing build.
set(KAVORI_LAN_SERVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/wifi_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/json_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/json_slices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/published_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/throttling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/state_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/record_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/host_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/static_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/control.cpp
)
# The socket calls, one file per platform.
if(WIN32)
  list(APPEND KAVORI_LAN_SERVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/net_windows.cpp)
  set(KAVORI_LAN_SERVER_LIBRARIES ws2_32)
else()
  list(APPEND KAVORI_LAN_SERVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/net_posix.cpp)
  set(KAVORI_LAN_SERVER_LIBRARIES)
endif()
