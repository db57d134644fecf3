// Taking an upload: a run's certificate (n.json) and its report (n.LOG) as
// a PC sends them. The certificate must be signed by a trusted key and is
// checked by the checker's own code; what the depot holds changes only for
// a sound certificate that is new or later than the one held, and only once
// it is committed is the upload acknowledged.
#pragma once

#include <string>

#include "depot/store.h"

namespace depot {

// At most this many bytes in one upload (413 beyond).
constexpr size_t kMaxUploadBytes = size_t(64) << 20;

// An HTTP answer: its status and its JSON body.
struct Answer {
    int status = 500;
    std::string json;
};

// An answer {"error": what, "reason": why} of `status`.
Answer refusal(int status, const std::string& what, const std::string& why);

// Checks and keeps one upload. `scratch` is a directory where the checker's
// files are laid for the time of the check. 201 with the drives taken for a
// run new or replaced, 200 for one already held (the same certificate, or
// an earlier one of a run whose later one is held), 4xx with the reason for
// anything refused, 500 when the store fails.
Answer takeUpload(Store& store, const std::string& scratch, const std::string& certificate,
                  const std::string& report);

// A progress note of a run the depot holds: the run (its key, start and
// report file as its certificate names them) and a line to show.
Answer takeProgress(Store& store, const std::string& publicKey, const std::string& start,
                    const std::string& reportFile, const std::string& progress);

}  // namespace depot
