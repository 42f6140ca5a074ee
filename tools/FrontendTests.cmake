# What test_frontend needs besides the common test setup: the tool's code, the tool itself, the
# minimal client and a stand-in driver that produces a synthetic image without any device.
add_library(kr5170-fake-driver SHARED ${PROJECT_SOURCE_DIR}/tests/frontend/fake/FakeDriver.cpp)
target_include_directories(kr5170-fake-driver PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(kr5170-fake-driver PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/frontend)

# test_frontend is made by tests/CMakeLists.txt, after this folder: wire it up once it exists.
function(kr5170_wire_frontend_tests)
  if(TARGET test_frontend)
    target_link_libraries(test_frontend PRIVATE KR5170ScanTool)
    add_dependencies(test_frontend kr5170-scan kr5170-fake-driver minimal_client)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kr5170_wire_frontend_tests)
