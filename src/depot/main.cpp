// quellor-depot: the server that collects, checks and keeps the runs' certificates.
#include "depot/server.h"

int main(int argc, char** argv) { return depot::depotMain(argc, argv); }
