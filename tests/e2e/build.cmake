# Programs that the end-to-end tests start in a pseudo-terminal.
add_executable(e2e_keyecho ${CMAKE_SOURCE_DIR}/tests/e2e/programs/keyecho.cpp)
target_link_libraries(e2e_keyecho PRIVATE dorvel_core)
add_executable(e2e_fatalstop ${CMAKE_SOURCE_DIR}/tests/e2e/programs/fatalstop.cpp)
target_link_libraries(e2e_fatalstop PRIVATE dorvel_core)
if(TARGET test_e2e)
  add_dependencies(test_e2e e2e_keyecho e2e_fatalstop)
  target_link_libraries(test_e2e PRIVATE util)
  target_compile_definitions(test_e2e PRIVATE KEYECHO_PROGRAM="$<TARGET_FILE:e2e_keyecho>"
                                              FATALSTOP_PROGRAM="$<TARGET_FILE:e2e_fatalstop>")
endif()
if(TARGET test_e2e AND TARGET dorvel)
  add_dependencies(test_e2e dorvel)
  target_compile_definitions(test_e2e PRIVATE DORVEL_PROGRAM="$<TARGET_FILE:dorvel>"
                                              DORVEL_BUILD_DIR="${CMAKE_BINARY_DIR}")
endif()
