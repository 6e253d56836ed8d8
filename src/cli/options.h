// The command line read into the request of one run, or into the reason
// it is refused, and the texts the program answers it with. The words and
// forms themselves are in option_table.cpp.
#pragma once

#include "cli/option_table.h"
#include "cli/request_status.h"
#include "plan/request.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a refusal is about, for the messages that name it: the argument
// (unknown_option) or the folder (bad_out_dir), and the error found; the
// tag's NAME (bad_tag_character, replaygain_tag).
struct request_refusal {
    const char *argument = nullptr;
    int error = 0;
    std::string_view tag_name;
};


// Fills request from the arguments after the program name and checks
// them; request is only meaningful when the status is ok or list. Only
// --out= looks at the file system: its folder must exist.
request_status read_request(int argc, const char *const *argv, run_request &request,
                            request_refusal *refusal = nullptr);

// The text for a status other than ok and list: one line, the usage for
// help, the program's name and version for version.
std::string request_message(request_status status, const request_refusal &refusal = {});

// The fade as the command line gives it: +seconds for a faded end,
// -seconds for a faded tail, 0 for none.
std::int32_t signed_fade(const run_request &request);

// "track=1-8 , repeat=2 , fade=0 , fade pattern=0" and a line break;
// with --length "length=10:00" in place of the repeat count.
std::string summary_line(const run_request &request);
