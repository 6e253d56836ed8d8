// bgm-extract: writes the eight tracks of the music data file as WAV files.
#include "console.h"
#include "extract.h"
#include "options.h"

int main(int argc, char **argv)
{
    keep_standard_descriptors();

    run_settings settings;
    const settings_status status = read_settings(argc, argv, settings);
    if (status != settings_status::ok) {
        say(settings_message(status));
        return status == settings_status::help ? EXIT_DONE : EXIT_BAD_SETTING;
    }
    say(summary_line(settings));
    return extract_tracks(settings);
}
