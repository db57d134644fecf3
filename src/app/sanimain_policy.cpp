// The site's policy: asked of the depot at start-up when depot.ini holds
// the depot's public key, taken only when its signature verifies with it,
// and put on the lists and the option flags.
#include <cstring>
#include <string>

#include "app/sanimain.h"
#include "disk/int13ext.h"
#include "log/depotsend.h"
#include "log/policy.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"

cert::SitePolicy sitePolicy;
bool sitePolicyTaken = false;
bool sitePolicyCountdownDone = false;

namespace {

// The catalog's item of a method file's name, 0 when it has none.
int methodItem(const std::string& name) {
    for (int i = 1; i <= WIPEM_Count && WIPEM_files; ++i)
        if (name == WIPEM_files + 13 * (i - 1)) return i;
    return 0;
}

}  // namespace

std::string takeSitePolicy(int seconds) {
    sitePolicyTaken = false;
    sitePolicyCountdownDone = false;
    const cert::DepotSetting* depot = cert::depotInUse();
    if (!depot) return {};
    if (!depot->policyKeyWhy.empty()) return "The site's policy is IGNORED: " + depot->policyKeyWhy;
    if (!depot->hasPolicyKey) return {};
    std::string document, why;
    const int status = cert::fetchPolicy(*depot, seconds, document, why);
    if (status == 404) return "The depot hands out no policy: the operator chooses.";
    if (status != 200) {
        return "The site's policy is IGNORED: " +
               (status == 0 ? why : "the depot answered " + std::to_string(status));
    }
    cert::SitePolicy policy;
    if (!cert::verifyPolicy(document, depot->policyKey, policy, why)) return "The site's policy is IGNORED: " + why;
    if (!policy.method.empty() && methodItem(policy.method) == 0)
        return "The site's policy is IGNORED: its method " + policy.method + " is not in METHODS.";
    sitePolicy = policy;
    sitePolicyTaken = true;
    return policy.unattended ? "The site's policy starts the run by itself after a countdown."
                             : "The site's policy sets the method and options.";
}

bool applySitePolicy() {
    if (!sitePolicyTaken) return false;
    if (!sitePolicy.method.empty()) {
        methodsBox.setrange(WIPEM_Count);
        methodsBox.setcheck(methodItem(sitePolicy.method), 1);
    }
    const auto& keys = cert::policyOptionKeys();
    for (const auto& [key, on] : sitePolicy.options)
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) *HD_optionflags[i] = on ? 1 : 0;
    if (!sitePolicy.unattended) return false;
    // Every hard drive; a drive that cannot be sanitized refuses its mark.
    const int range = HD_floppy_no + std::min<int>(HD_hard_no, HD_MAX_HARD_DRIVES);
    drivesBox.setrange(range);
    for (int item = HD_floppy_no + 1; item <= range; ++item) drivesBox.setcheck(item, 1);
    return true;
}
