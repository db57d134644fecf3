/*
 * Keeps eight on/off options in memory and moves them to and from a text file of KEY=value lines.
 * The flag pointers, names, help texts and setting keys are parallel tables: the same row in each
 * belongs to the same option, so one row number links them all. loadglobals turns each stored text
 * into 0 or 1 through isOn, and saveglobals writes the flags back under the same keys.
 */
#include "methods/wtools.h"

#include <cstring>

#include "methods/dostools.h"
#include "pc/dos/dos.h"

// These starting values equal the defaults in kSettings, so the options are the same before
// loadglobals runs as after a load that finds no keys. Change a default in both places.
int16_t HD_fVerify = 1;
int16_t HD_fDirection = 1;
int16_t HD_fLastZeroPass = 0;
int16_t HD_fLogging = 1;
int16_t HD_fDODLog = 1;
int16_t HD_fAllowInterrupt = 1;
int16_t HD_fNoUserIntervention = 0;
int16_t HD_fAutoPause = 0;

// Pointers rather than values, so that a loop over rows writes to the named variables themselves.
// A new option needs a row at the same position here, in stroptions, in stroptionsdes and in
// kSettings.
int16_t* const HD_optionflags[HD_OPTIONCOUNT] = {
    &HD_fVerify, &HD_fDirection, &HD_fLastZeroPass, &HD_fLogging,
    &HD_fDODLog, &HD_fAllowInterrupt, &HD_fNoUserIntervention, &HD_fAutoPause};

const char* const stroptions[HD_OPTIONCOUNT] = {
    "Verify sanitizing",
    "Sanitize drive from back to front",
    "Perform a last sanitize with zeroes",
    "Generate sanitizing log (report) file",
    "Department of Defense style log file",
    "Allow the sanitizing process to be interrupted or paused",
    "Sanitize without requiring user intervention",
    "Automatically pause after a sanitize pass ends",
};

// The strings of one entry are joined by the compiler, and only a comma ends the entry. A lost
// comma would merge two help texts, move the later ones up a row and leave the last pointer null.
const char* const stroptionsdes[HD_OPTIONCOUNT] = {
    "If this option is selected, each sector that is sanitized will be\r\n"
    "verified to ensure that its data has been destroyed beyond recovery.\r\n"
    "This is accomplished by reading each sector back from disk and checking to ensure that the "
    "original disk data has been properly overwritten and destroyed.",

    "If this option is selected, the drive will be sanitized from back to\r\n"
    "front. The sectors located at the front of the drive (that usually\r\n"
    "contain important system files required by the operating system) will\r\n"
    "be the last to be sanitized. This will ensure that important data will\r\n"
    "be saved, in case the user changes his mind about sanitizing the drive.",

    "If this option is selected, the Sanitizer will perform a last sanitize\r\n"
    "pass with zeroes after all the passes of the current sanitize method\r\n"
    "have been performed. This way, after sanitizing a drive, all its\r\n"
    "contents will be filled with zeroes.",

    "If this option is selected, the Sanitizer will generate a sanitizing\r\n"
    "log (report) for each drive that is sanitized. The log will contain\r\n"
    "information about the drive, the time and date of sanitizing, any\r\n"
    "errors that occur while sanitizing, etc. Log files are saved in the\r\n"
    "LOGS subdirectory and they can also be sent to a printer.",

    "If this option is selected, the Sanitizer will also log extra\r\n"
    "information required by U.S. Dep. of Defense standards (such as the\r\n"
    "name of the person performing the sanitizing). The log file will also\r\n"
    "contain the exact contents of any sector that could not been sanitized. This helps the "
    "user determine if the data that remained on disk is too\r\n"
    "sensitive to permit the release of the media.",

    "If this option is selected, the sanitizing process can be interrupted\r\n"
    "at any time by pressing Alt+X or paused by pressing Alt+P. If this\r\n"
    "option is not selected, the user will not be able to interrupt or\r\n"
    "pause the sanitizing process until the entire drive is sanitized\r\n"
    "beyond recovery.",

    "If this option is selected, the sanitizing process will not require\r\n"
    "user intervention. After a drive has been sanitized, the Sanitizer will\r\n"
    "automatically start to sanitize the next selected drive. When an error\r\n"
    "occurs, it will not be displayed to the user and the sanitizing process\r\n"
    "will automatically continue.",

    "If this option is selected, the Sanitizer will automatically pause\r\n"
    "after performing each sanitize pass. This way you can use the built-in\r\n"
    "Sector Viewer to check if the sanitize pass was performed correctly.",
};

namespace {
constexpr const char* kSettingsFile = "sanit.ini";

// The key carries its '=' sign, and the default is text rather than a number because it goes
// through isOn just like a value from the file.
struct Setting {
    const char* key;
    const char* defaultValue;
};
constexpr Setting kSettings[HD_OPTIONCOUNT] = {
    {"VERIFY=", "1"},         {"DIRECTION=", "1"},      {"ZEROPASS=", "0"},
    {"REPORT=", "1"},         {"DODSTYLEREPORT=", "1"}, {"ALLOWINTERRUPT=", "1"},
    {"NOINTERVENTION=", "0"}, {"AUTOPAUSE=", "0"},
};

// A value is on when it is 1; blanks and tabs around it do not count, so
// that a stray blank typed after the digit does not turn an option off.
bool isOn(const char* value) {
    while (*value == ' ' || *value == '\t') ++value;
    // Steps past the digit, so that the rest can be checked: "10" passes here but fails at the end
    // because of its '0'. An empty value is off.
    if (*value++ != '1') return false;
    while (*value == ' ' || *value == '\t') ++value;
    return *value == 0;
}
}  // namespace

void loadglobals() {
    for (int row = 0; row < HD_OPTIONCOUNT; ++row) {
        // The text is used up within this pass of the loop and no pointer to it is kept.
        const char* v = getIniLikeValue(kSettingsFile, kSettings[row].key, kSettings[row].defaultValue);
        *HD_optionflags[row] = isOn(v) ? 1 : 0;
    }
}

void saveglobals() {
    // The old file goes first, so the new one holds nothing but the rows written below. The flags
    // in memory are the only source, so they must be loaded or set before this call.
    pc::dosRemove(kSettingsFile);
    for (int row = 0; row < HD_OPTIONCOUNT; ++row)
        putIniIntValue(kSettingsFile, kSettings[row].key, *HD_optionflags[row]);
}
