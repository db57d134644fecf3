# Benchmarks: built with everything, run by hand (never as tests). Each is
# bench_<what it measures>, from bench/<what>_bench.cpp; those that attach
# loop devices share the tests' helper, and those that wipe them with the
# engine against the peer tools share bench/loop_targets and bench/peers.
add_executable(bench_progress ${CMAKE_SOURCE_DIR}/bench/progress_bench.cpp)
target_link_libraries(bench_progress PRIVATE dorvel_core util pthread)
add_executable(bench_bios_disk ${CMAKE_SOURCE_DIR}/bench/bios_disk_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/loop_device.cpp)
target_include_directories(bench_bios_disk PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_bios_disk PRIVATE dorvel_core)
set(BENCH_LOOP_TARGETS ${CMAKE_SOURCE_DIR}/bench/loop_targets.cpp ${CMAKE_SOURCE_DIR}/bench/peers.cpp
                       ${CMAKE_SOURCE_DIR}/tests/support/loop_device.cpp ${CMAKE_SOURCE_DIR}/tests/support/tempdir.cpp)
add_executable(bench_wipe ${CMAKE_SOURCE_DIR}/bench/wipe_bench.cpp ${BENCH_LOOP_TARGETS})
target_include_directories(bench_wipe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_wipe PRIVATE dorvel_core util pthread)
add_executable(bench_wipe_all ${CMAKE_SOURCE_DIR}/bench/wipe_all_bench.cpp ${BENCH_LOOP_TARGETS})
target_include_directories(bench_wipe_all PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_wipe_all PRIVATE dorvel_core)
add_executable(bench_catalog ${CMAKE_SOURCE_DIR}/bench/catalog_bench.cpp)
target_link_libraries(bench_catalog PRIVATE dorvel_core)
add_executable(bench_check ${CMAKE_SOURCE_DIR}/bench/check_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/loop_device.cpp)
target_include_directories(bench_check PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_check PRIVATE dorvel_core)
# The boot stick from power-on to the intro screen in QEMU (bench_boot IMAGE).
if(VTERM_FOUND)
  add_executable(bench_boot ${CMAKE_SOURCE_DIR}/bench/boot_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/e2e/pty_session.cpp ${CMAKE_SOURCE_DIR}/tests/support/tempdir.cpp)
  target_include_directories(bench_boot PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_boot PRIVATE GTest::gtest util PkgConfig::VTERM)
endif()
# The depot: uploads per second and their latency with 200 senders on
# 127.0.0.1, on SQLite and PostgreSQL (bench_depot [uploads] [senders]).
add_executable(bench_depot ${CMAKE_SOURCE_DIR}/bench/depot_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/depot/depot_fixture.cpp ${CMAKE_SOURCE_DIR}/tests/depot/postgres_cluster.cpp)
target_include_directories(bench_depot PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/depot)
target_link_libraries(bench_depot PRIVATE test_support depot_core GTest::gtest)
# Firmware passes on the tests' fake NVMe and ATA devices over memory.
add_executable(bench_firmware ${CMAKE_SOURCE_DIR}/bench/firmware_bench.cpp ${BENCH_LOOP_TARGETS}
               ${CMAKE_SOURCE_DIR}/tests/support/fake_device.cpp)
target_include_directories(bench_firmware PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_firmware PRIVATE dorvel_core)
