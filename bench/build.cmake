# Benchmarks: built with everything, run by hand (never as tests).
add_executable(bench_progress ${CMAKE_SOURCE_DIR}/bench/progress_bench.cpp)
target_link_libraries(bench_progress PRIVATE dorvel_core util pthread)
add_executable(bios_disk_bench ${CMAKE_SOURCE_DIR}/bench/bios_disk_bench.cpp)
target_link_libraries(bios_disk_bench PRIVATE dorvel_core)
add_executable(bench_wipe ${CMAKE_SOURCE_DIR}/bench/wipe_bench.cpp)
target_link_libraries(bench_wipe PRIVATE dorvel_core util pthread)
