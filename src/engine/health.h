// A drive's health as smartctl reports it, read before the run: a short form
// for the report, the whole for the certificate.
#pragma once

#include <cstdint>
#include <string>

#include "log/json.h"

// The report's short form of smartctl's JSON: the overall assessment, the
// power-on hours, and the counts of reallocated, pending or uncorrectable
// sectors (ATA), media errors (NVMe) or grown defects (SCSI) it gives:
// "SMART overall-health passed, 12,345 power-on hours, 0 reallocated sectors".
// "" when it gives none of them.
std::string healthInBrief(const cert::Json& smart);

// Reads drive drv's health and writes it to the report ("Health (smartctl):
// ...", or why it was not read) and to its record in the certificate. Does
// nothing for a drive that is not a disk of this computer.
void HD_log_health(int16_t drv);
