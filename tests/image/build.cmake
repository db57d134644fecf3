# The boot stick's test: the image that scripts/image built, booted in an
# emulator beside disks on a PC's buses. Built and run by scripts/test-image
# (it needs the image and takes minutes), not by the rest of the suite.
if(VTERM_FOUND)
  add_executable(test_image_boot EXCLUDE_FROM_ALL
    ${CMAKE_SOURCE_DIR}/tests/image/boot/boot_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/image/boot/netboot_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/pty_session.cpp)
  target_include_directories(test_image_boot PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
  target_link_libraries(test_image_boot PRIVATE test_support GTest::gtest_main util PkgConfig::VTERM)
  add_dependencies(test_image_boot quellor-depot)  # the network boot's depot
endif()
