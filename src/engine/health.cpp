/*
 * Turns a drive's smartctl JSON into a line for the report and a record for the certificate.
 * HD_log_health fetches and parses the text, hands the whole to the log in canonical form, then
 * logs the short form built by healthInBrief. The lookups beneath it give null or -1 for what is
 * absent, so one path serves ATA, NVMe and SCSI drives. No failure is passed back to the caller:
 * it becomes a report line or nothing.
 */
#include "engine/health.h"

#include <initializer_list>

#include "disk/int13ext_media.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "methods/wtools.h"

namespace {

// The member at the path of names, null when any is missing.
const cert::Json* at(const cert::Json& j, std::initializer_list<const char*> path) {
    const cert::Json* v = &j;
    for (const char* name : path)
        if (!(v = v->member(name))) return nullptr;
    return v;
}

// An ATA attribute's raw value by its number, -1 when the table has none.
int64_t ataAttribute(const cert::Json& smart, int64_t id) {
    const cert::Json* table = at(smart, {"ata_smart_attributes", "table"});
    if (!table || table->kind != cert::Json::Kind::array) return -1;
    for (const cert::Json& a : table->items) {
        const cert::Json* n = a.member("id");
        const cert::Json* raw = at(a, {"raw", "value"});
        // An entry with the right number but no integer raw value is passed over, and the search
        // goes on.
        if (n && n->kind == cert::Json::Kind::integer && n->integer == id && raw &&
            raw->kind == cert::Json::Kind::integer)
            return raw->integer;
    }
    return -1;
}

// A value of another kind counts as missing too, giving -1.
int64_t integerAt(const cert::Json& smart, std::initializer_list<const char*> path) {
    const cert::Json* v = at(smart, path);
    return v && v->kind == cert::Json::Kind::integer ? v->integer : -1;
}

}  // namespace

std::string healthInBrief(const cert::Json& smart) {
    std::string s;
    const auto add = [&](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
    const auto count = [&](int64_t n, const char* what) {
        // Zero is a finding and is shown ("0 pending sectors"); the lookups' -1 is left out.
        if (n >= 0) add(HD_group_digits(uint64_t(n)) + " " + what);
    };
    // Without a boolean verdict nothing is said, so a missing one is never reported as FAILED.
    if (const cert::Json* passed = at(smart, {"smart_status", "passed"});
        passed && passed->kind == cert::Json::Kind::boolean)
        add(passed->boolean ? "SMART overall-health passed" : "SMART overall-health FAILED");
    count(integerAt(smart, {"power_on_time", "hours"}), "power-on hours");
    count(ataAttribute(smart, 5), "reallocated sectors");
    count(ataAttribute(smart, 197), "pending sectors");
    count(ataAttribute(smart, 198), "uncorrectable sectors");
    count(integerAt(smart, {"nvme_smart_health_information_log", "media_errors"}), "media errors");
    count(integerAt(smart, {"scsi_grown_defect_list"}), "grown defects");
    return s;
}

void HD_log_health(int16_t drv) {
    if (!HD_fLogging) return;
    std::string text, error;
    if (!HD_drive_health(drv, text, error)) {
        // Matched by its exact wording: if HD_drive_health worded it differently, such drives
        // would gain a report line.
        if (error != "not a disk of this computer") log_driveline(("Health (smartctl): not read: " + error).c_str());
        return;
    }
    cert::Json smart;
    if (!cert::parseJson(text, smart, error)) {
        log_driveline(("Health (smartctl): not read: its output is not JSON (" + error + ")").c_str());
        return;
    }
    // Comes before the short form, so the certificate gets the JSON even when brief is empty.
    log_drivehealth(cert::canonicalJson(smart).c_str());
    std::string brief = healthInBrief(smart);
    if (brief.empty()) {
        // smartctl says why it has nothing, in its messages.
        const cert::Json* messages = at(smart, {"smartctl", "messages"});
        // The emptiness check must precede items[0].
        const cert::Json* first = messages && !messages->items.empty() ? messages->items[0].member("string") : nullptr;
        brief = "the drive reports none" + (first && first->kind == cert::Json::Kind::string ? " (" + first->string + ")"
                                                                                         : std::string());
    }
    log_driveline(("Health (smartctl): " + brief).c_str());
}
