// Writes the depot tests' run (two drives, signed) into the program
// directory DIR (DIR/LOGS/1.json and 1.LOG) and prints its key's
// trusted-key line, for the browser test.
#include <cstdio>

#include "depot_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: depot_write_run DIR\n");
        return 2;
    }
    const depot_test::WrittenRun run = depot_test::writeRun(argv[1]);
    if (run.publicKey.size() != 64) return 1;
    std::printf("%s\n", depot_test::keyLine(run, "browser test").c_str());
    return 0;
}
