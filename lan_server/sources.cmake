# Sources of the LAN server library, shared by the regular build and the fuzzing build.
set(KAVORI_LAN_SERVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/wifi_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/persistence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/static_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/control.cpp
)
