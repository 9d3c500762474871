# nvme_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary, its cases registered with CTest one by one, linked
# with the test-support library (testsupport/).
function(nvme_add_gtest name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests that check which source line a log line names read the sources.
  target_compile_definitions(${name} PRIVATE NVME_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
