// bgm-extract: writes the eight tracks of the music data file as WAV or FLAC files.
#include "cli/console.h"
#include "run/extract.h"
#include "cli/options.h"
#include "cli/cover_file.h"
#include "platform/platform.h"
#include "cli/track_list.h"

namespace {

int run(const program_arguments &arguments)
{
    run_request settings;
    settings_refusal refusal;
    const settings_status status =
        read_settings(static_cast<int>(arguments.argv.size()), arguments.argv.data(), settings, &refusal);
    cover_picture cover;
    switch (status) {
    case settings_status::ok:
        // The cover is read once, before anything is written.
        if (settings.picture_path != nullptr) {
            const picture_load_result loaded = load_picture(settings.picture_path, cover);
            if (loaded.status != picture_status::ok) {
                say(picture_message(loaded, settings.picture_path));
                return EXIT_BAD_SETTING;
            }
            settings.picture = &cover;
        }
        say(summary_line(settings));
        return extract_tracks(settings);
    case settings_status::list:
        say(track_list(settings));
        return EXIT_DONE;
    case settings_status::help:
    case settings_status::version:
        say(settings_message(status));
        return EXIT_DONE;
    default:
        say(settings_message(status, refusal));
        return EXIT_BAD_SETTING;
    }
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
