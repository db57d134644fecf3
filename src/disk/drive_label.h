// What a drive is, as the screens name it beside its number and size: the
// model and serial number of a block device, the file of an image, from the
// drive table's facts (HD_GetDriveFacts). The report says the same at length.
//
// Every text here is one line of at most the columns asked for: a long model
// is cut, never the serial number; a long file name loses its middle, so
// that both its start and its end stay readable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A few words for the drive's row, at most `room` columns: "MODEL, S/N
// SERIAL" (the model cut first), the file name of an image, or the device
// path; "" when nothing is known or not even the serial number fits.
std::string driveRowIdentity(int16_t drv, int room);

// The lines of the details area of the current drive, each at most `width`
// columns: what the drive is ("Model: ...  Serial: ...", "Image file NAME"),
// then where it is (the device path, the image's directory), and for a
// drive whose identify data was read, after its path what that says
// (HD_drive_summary). Empty when nothing is known.
std::vector<std::string> driveDetailLines(int16_t drv, int width);

// s in at most n columns: whole when it fits, else its start and end around
// "...".
std::string cutMiddle(const std::string& s, int n);
