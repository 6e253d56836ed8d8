// bgm-plan: prints, for the request given as to bgm-extract, the plan of
// each selected track's files in a form for scripts: one line a file,
// tab-separated: the file name, the bytes of audio, and the spans of the
// data file it is made of as FROM:TO, comma-separated, in order. The
// benchmark builds its copy baseline from it.
#include "cli/options.h"
#include "plan/track_plan.h"
#include "plan/track_table.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    run_request request;
    const request_status status = read_request(argc, argv, request);
    if (status != request_status::ok) {
        std::fputs(request_message(status).c_str(), stderr);
        return 1;
    }
    for (int i = request.first_track; i < request.past_last_track; ++i) {
        for (const track_plan &plan : make_track_files(request, track_table[i])) {
            std::string spans;
            for (const plan_span &span : plan.spans) {
                if (!spans.empty())
                    spans += ',';
                spans += std::to_string(span.from) + ':' + std::to_string(span.to);
            }
            std::printf("%s\t%lld\t%s\n", plan.file_name.c_str(), static_cast<long long>(plan.data_length),
                        spans.c_str());
        }
    }
    return 0;
}
