// A throwaway PostgreSQL cluster for the depot's tests: made with initdb in
// a temporary directory, listening only on a Unix socket there (no TCP),
// run by an unprivileged user (nobody when the tests run as root, since
// PostgreSQL refuses root), stopped and removed at the end of its scope.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/tempdir.h"

class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Whether it runs; why not when it does not (no PostgreSQL installed).
    bool running() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    // A libpq URL of a new, empty database of the cluster.
    std::string newDatabase();

private:
    TempDir dir_;
    std::string bin_, why_, user_;
    pid_t pid_ = -1;
    int databases_ = 0;
};
