# Registers a GoogleTest executable with CTest. Natively every case is its own test; under an
# emulator (wine for the Windows build) the executable is one test, since starting it costs far
# more than a case.
#   kavori_add_gtest(<target> LABELS <label...> [TIMEOUT <seconds per case>]
#                    [ENVIRONMENT <VAR=value...>])
include(GoogleTest)

# Under wine, a first test making the prefix (about ten seconds), so that the tests started in
# parallel after it do not all try to make it at once.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME kavori_wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(kavori_wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
endif()

# The test files themselves at -O1: with their many cases they are the slowest files to compile
# at -O2, and what they exercise (the libraries) keeps the build's own optimisation.
function(kavori_test_optimisation target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

function(kavori_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  kavori_test_optimisation(${target})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    # The whole executable, under an emulator slower to start threads and sockets.
    set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 900
                                              FIXTURES_REQUIRED wine_prefix)
    if(ARG_ENVIRONMENT)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  else()
    set(properties LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
  endif()
endfunction()
