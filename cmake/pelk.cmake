# Helpers shared by every subsystem's CMakeLists.txt.

# Strict warnings on our own targets only.
function(pelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# pelk_add_library(<name> SOURCES <files...> [DEPS <targets...>])
# One static library per subsystem; its public headers live in its folder and are included
# as "<subsystem>/<header>.hpp" from src/.
function(pelk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  pelk_warnings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# pelk_add_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>] [ONE_PROCESS])
# A GoogleTest binary registered with ctest, one ctest entry per test case. Label "unit" for
# pure tests (the default), "integration" for tests that start processes or simulators.
# ONE_PROCESS: one ctest entry running every case in one process, for suites whose cases share
# a costly set-up (SetUpTestSuite).
function(pelk_add_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  pelk_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

include(GoogleTest)

# pelk_add_subsystem_tests(<subsystem> [DEPS <extra targets...>])
# The suites of tests/<subsystem>/: *_test.cpp become <subsystem>_tests (label unit), *_itest.cpp
# <subsystem>_itests (label integration, linked with every command, built after the headless
# host and the simulators they start). Nothing is added while pelk_<subsystem> does not exist.
function(pelk_add_subsystem_tests subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT TARGET pelk_${subsystem})
    return()
  endif()
  file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB integration_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_itest.cpp)
  if(unit_sources)
    pelk_add_test(${subsystem}_tests SOURCES ${unit_sources} DEPS pelk_${subsystem} ${ARG_DEPS})
  endif()
  if(integration_sources)
    pelk_add_test(${subsystem}_itests SOURCES ${integration_sources} DEPS pelk_${subsystem} pelk_app ${ARG_DEPS}
                  LABELS integration)
    foreach(dep pelk-headless pelk-tool-sim pelk_tool_sim_runtime pelk-device-sim)
      if(TARGET ${dep})
        add_dependencies(${subsystem}_itests ${dep})
      endif()
    endforeach()
  endif()
endfunction()

# pelk_add_benchmark(<name> <library>): bench/<name>.cpp against <library>, into build/bench/.
function(pelk_add_benchmark name library)
  if(NOT TARGET ${library})
    return()
  endif()
  add_executable(${name} ${name}.cpp)
  pelk_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${library} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE PELK_BUILD_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# pelk_add_subsystem_library(<subsystem> DEPS <targets...>)
# pelk_<subsystem> from every *.cpp of src/<subsystem>/ and its linux/ folder.
function(pelk_add_subsystem_library subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  pelk_add_library(pelk_${subsystem} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()
