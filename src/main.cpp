// bgm-extract: writes the eight tracks of the music data file as WAV,
// FLAC or Ogg Vorbis files. The command line is read into a request, the
// request made into the run's plan, and the plan carried out.
#include "cli/console.h"
#include "cli/options.h"
#include "cli/progress_reporter.h"
#include "cli/cover_file.h"
#include "cli/run_messages.h"
#include "cli/track_json.h"
#include "cli/track_list.h"
#include "formats/picture.h"
#include "plan/run_plan.h"
#include "platform/platform.h"
#include "run/run.h"

#include <algorithm>

namespace {

// Writes the plan's tracks; the exit status.
int write_files(const run_plan &plan)
{
    run_files files;
    if (const files_outcome opened = open_run_files(plan, files); opened.status != files_status::ok) {
        print_message(files_message(plan, opened));
        return EXIT_INCOMPLETE;
    }
    run_progress progress;
    bool all_written;
    {
        run_printer printer(plan, print_message);
        const progress_reporter reporter(plan, progress);
        const std::vector<track_result> results = write_tracks(plan, files, progress, printer);
        all_written =
            std::all_of(results.begin(), results.end(), [](const track_result &r) { return r.written(); });
    }
    if (const files_outcome closed = close_run_files(files); closed.status != files_status::ok) {
        print_message(files_message(plan, closed));
        return EXIT_INCOMPLETE;
    }
    return all_written ? EXIT_DONE : EXIT_INCOMPLETE;
}

int run(const program_arguments &arguments)
{
    run_request request;
    request_refusal refusal;
    const request_status status =
        read_request(static_cast<int>(arguments.argv.size()), arguments.argv.data(), request, &refusal);
    if (status == request_status::help || status == request_status::version) {
        print_message(request_message(status));
        return EXIT_DONE;
    }
    const bool listed = status == request_status::list || status == request_status::list_json;
    if (status != request_status::ok && !listed) {
        print_message(request_message(status, refusal));
        return EXIT_BAD_SETTING;
    }
    // The cover is read once, before anything is written.
    cover_picture cover;
    if (status == request_status::ok && request.picture_path != nullptr) {
        const picture_load_result loaded = load_picture(request.picture_path, cover);
        if (loaded.status != picture_status::ok) {
            print_message(picture_message(loaded, request.picture_path));
            return EXIT_BAD_SETTING;
        }
    }
    const bool has_cover = status == request_status::ok && request.picture_path != nullptr;
    const run_plan plan =
        make_run_plan(request, has_cover ? &cover : nullptr, {processor_count(), is_path_separator});
    if (listed) {
        print_message(status == request_status::list_json ? track_json(plan) : track_list(plan));
        return EXIT_DONE;
    }
    print_message(summary_line(request));
    return write_files(plan);
}

} // namespace

int main(int argc, char **argv)
{
    keep_standard_descriptors();
    // Before the first byte is written: a reader of standard output that
    // has gone already must not end the run (SIGPIPE is ignored).
    install_interrupt_handlers();

    const program_arguments arguments = utf8_arguments(argc, argv);
    const int status = run(arguments);
    hold_console_window();
    return status;
}
