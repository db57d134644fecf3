// quellor-check: the checker of a run's certificate and of the drive it names.
#include "check/quellor_check.h"

int main(int argc, char** argv) { return cert::quellorCheckMain(argc, argv); }
