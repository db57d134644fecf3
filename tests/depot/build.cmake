# The depot's browser test: Chromium headless through Selenium (Debian's
# chromium, chromium-driver and python3-selenium) against a depot on
# 127.0.0.1 that holds a run a helper writes.
add_executable(depot_write_run ${CMAKE_SOURCE_DIR}/tests/depot/programs/write_run.cpp
                               ${CMAKE_SOURCE_DIR}/tests/depot/depot_fixture.cpp
                               ${CMAKE_SOURCE_DIR}/tests/depot/postgres_cluster.cpp)
target_include_directories(depot_write_run PRIVATE ${CMAKE_SOURCE_DIR}/tests/depot)
target_link_libraries(depot_write_run PRIVATE test_support depot_core GTest::gtest)
add_test(NAME DepotBrowser.SignsInSearchesOpensTheDriveAndReadsItsPdf
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/depot/browser_test.py
                 $<TARGET_FILE:quellor-depot> $<TARGET_FILE:depot_write_run>)
set_tests_properties(DepotBrowser.SignsInSearchesOpensTheDriveAndReadsItsPdf PROPERTIES TIMEOUT 120
                     SKIP_RETURN_CODE 77)
if(TARGET test_depot)
  add_dependencies(test_depot depot_write_run)
endif()
