// What the method catalog costs with many method files of long names (each
// listed under a short alias): listing METHODS (WIPEM_loadmethods), then
// opening the middle method by its DOS name as the method list does (its
// NAME= line and its passes). The files lie in a temporary directory that
// stands in for the program's own. Prints seconds, the median of the runs.
//
// Usage: bench_catalog [files] [runs]   (default 10000 files, 3 runs)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "pc/dos/dos.h"
#include "timing.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (files < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_catalog [files] [runs]\n");
        return 2;
    }
    char pattern[] = "/tmp/dorvel-catalog-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directory(dir / "METHODS");
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "a-method-with-a-long-name-%05d.met", i);
        std::ofstream(dir / "METHODS" / name) << "NAME=Method " << i << "\nHEXA= 00\n";
    }
    pc::setProgramPath((dir / "dorvel").string());

    std::vector<double> listing, opening;
    int listed = 0;
    for (int r = 0; r < runs; ++r) {
        auto t = std::chrono::steady_clock::now();
        listed = WIPEM_loadmethods();
        listing.push_back(seconds(t));
        const std::string file = WIPEM_getmethodfile(int16_t((listed + 1) / 2));
        t = std::chrono::steady_clock::now();
        const std::string name = getIniLikeValue(file.c_str(), "NAME=", "?");
        const int passes = load_wipe_file(file.c_str());
        opening.push_back(seconds(t));
        if (name == "?" || passes != 1) {
            std::fprintf(stderr, "%s could not be opened\n", file.c_str());
            return 1;
        }
        release_wipe_file();
    }
    WIPEM_freemethods();
    fs::remove_all(dir);
    std::printf("%d method files of long names, %d listed\n", files, listed);
    std::printf("listing METHODS:        %8.3f s\n", median(listing));
    std::printf("opening one by its alias: %6.3f s\n", median(opening));
    return 0;
}
