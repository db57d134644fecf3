// The site's policy the depot hands out to the PCs (GET /api/v1/policy),
// signed by the depot's own key: DIR/KEYS/signing.key, made on first use,
// its public half DIR/KEYS/signing.pub, the line a PC's depot.ini holds as
// POLICY_KEY=. The signed policy is DIR/policy.
#pragma once

#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace depot {

// The policy file of the depot in `dataDir`.
std::string policyPath(const std::string& dataDir);

// GET /api/v1/policy: the signed policy as DIR/policy holds it at the
// request (a policy set meanwhile is the one served), 404 when there is none.
void addPolicyRoute(httplib::Server& server, const std::string& dataDir);

// quellor-depot policy set|show|clear|key ...: `args` after "policy".
int policyMain(const std::vector<std::string>& args);

}  // namespace depot
