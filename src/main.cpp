#include "interrupt.h"
#include "options.h"
#include "track_table.h"
#include "track_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// Exit statuses.
constexpr int EXIT_DONE = 0;          // every selected track written (or help shown)
constexpr int EXIT_BAD_SETTING = 1;   // a setting out of range; nothing opened
constexpr int EXIT_INCOMPLETE = 2;    // no data file, or a track not written

// The one transfer buffer: a second of audio, lent to every copy.
unsigned char transfer_buffer[BYTES_PER_SECOND];

bool is_directory(std::FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int main(int argc, char **argv)
{
    normalize_track_table();

    run_settings settings;
    const settings_status status = read_settings(argc, argv, settings);
    if (status != settings_status::ok) {
        print_settings_message(status);
        return status == settings_status::help ? EXIT_DONE : EXIT_BAD_SETTING;
    }

    std::printf("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", settings.first_track + 1,
                settings.track_end, settings.repeat, settings.fade, settings.fade_pattern);
    std::fflush(stdout);

    install_interrupt_handlers();
    std::FILE *data = std::fopen(DATA_FILE_NAME, "rb");
    if (data == nullptr) {
        std::printf("%s not found.", DATA_FILE_NAME);
        return EXIT_INCOMPLETE;
    }
    if (is_directory(data)) {
        std::printf("%s: %s\n", DATA_FILE_NAME, std::strerror(EISDIR));
        std::fclose(data);
        return EXIT_INCOMPLETE;
    }

    int exit_status = EXIT_DONE;
    for (int track = settings.first_track; track < settings.track_end; ++track) {
        if (!write_track(settings, track, data, transfer_buffer))
            exit_status = EXIT_INCOMPLETE;
        std::fflush(stdout);
    }
    if (std::fclose(data) != 0) {
        std::printf("cannot close %s: %s\n", DATA_FILE_NAME, std::strerror(errno));
        exit_status = EXIT_INCOMPLETE;
    }
    return exit_status;
}
