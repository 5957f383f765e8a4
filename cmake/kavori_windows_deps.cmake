# What the Windows build takes from Debian's native packages: header-only nlohmann-json (seen
# through a folder of its own, so that no other native header reaches the cross compiler) and
# GoogleTest built from its sources with the cross compiler.
set(KAVORI_NLOHMANN_INCLUDE ${CMAKE_BINARY_DIR}/native-headers)
file(MAKE_DIRECTORY ${KAVORI_NLOHMANN_INCLUDE})
if(NOT EXISTS ${KAVORI_NLOHMANN_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${KAVORI_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KAVORI_NLOHMANN_INCLUDE})
set(nlohmann_json_FOUND TRUE)

set(KAVORI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${KAVORI_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Recent GoogleTest sources name their targets the way find_package(GTest) does; older ones not.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
