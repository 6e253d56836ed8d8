#include "data_file.h"
#include "options.h"
#include "output_file.h"
#include "pcm.h"
#include "track_plan.h"
#include "track_table.h"
#include "track_writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Exit statuses.
constexpr int EXIT_DONE = 0;          // every selected track written (or help shown)
constexpr int EXIT_BAD_SETTING = 1;   // a setting out of range; nothing opened
constexpr int EXIT_INCOMPLETE = 2;    // no data file, or a track not written

// The one transfer buffer: a second of audio, lent to every copy.
unsigned char transfer_buffer[BYTES_PER_SECOND];

// Messages go to standard output. One that cannot be written (the reader
// has gone, the device is full) is dropped: the tracks still get written.
void say(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *pattern, ...)
{
    char line[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    return line;
}

// With descriptor 0, 1 or 2 closed, the next file opened would take its
// number, and messages meant for standard output would go into it.
void keep_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

std::string open_failure(const data_open_result &opened)
{
    switch (opened.status) {
    case data_open_status::ok:
        break;
    case data_open_status::missing:
        return format("%s not found.", DATA_FILE_NAME);
    case data_open_status::directory:
        return format("%s: %s\n", DATA_FILE_NAME, std::strerror(EISDIR));
    case data_open_status::not_regular:
        return format("%s is not a regular file\n", DATA_FILE_NAME);
    case data_open_status::failed:
        return format("cannot open %s: %s\n", DATA_FILE_NAME, std::strerror(opened.error));
    }
    return {};
}

std::string outcome_line(const track_outcome &outcome, int track_index)
{
    switch (outcome.status) {
    case track_status::written:
        break;
    case track_status::read_failed:
        return format("cannot read track %d from %s: %s\n", track_index + 1, DATA_FILE_NAME,
                      std::strerror(outcome.error));
    case track_status::read_ended:
        return format("cannot read track %d from %s: file ends early\n", track_index + 1, DATA_FILE_NAME);
    case track_status::write_failed:
        return format("cannot write %s: %s\n", track_table[track_index].name, std::strerror(outcome.error));
    }
    return {};
}

// Announces and writes one track; false when it was not written.
bool extract_track(const run_settings &settings, int track_index, const data_file &data)
{
    const track_entry &track = track_table[track_index];
    say(format("Create %s ...\n", track.name));

    // Every byte of the track must be there before anything is created;
    // a faded tail goes round the loop and never reads past the end.
    const std::int64_t size = data_file_size(data);
    if (size < 0) {
        say(outcome_line({track_status::read_failed, errno}, track_index));
        return false;
    }
    if (size < track.end) {
        say(format("%s is too short for track %d: %lld bytes, the track ends at byte %d\n", DATA_FILE_NAME,
                   track_index + 1, static_cast<long long>(size), track.end));
        return false;
    }
    const track_outcome outcome =
        write_track(make_track_plan(settings, track), data, AT_FDCWD, transfer_buffer);
    say(outcome_line(outcome, track_index));
    return outcome.status == track_status::written;
}

} // namespace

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

    install_interrupt_handlers();
    data_file data;
    const data_open_result opened = open_data_file(DATA_FILE_NAME, data);
    if (opened.status != data_open_status::ok) {
        say(open_failure(opened));
        return EXIT_INCOMPLETE;
    }

    int exit_status = EXIT_DONE;
    for (int track = settings.first_track; track < settings.track_end; ++track) {
        if (!extract_track(settings, track, data))
            exit_status = EXIT_INCOMPLETE;
    }
    if (const int error = close_data_file(data); error != 0) {
        say(format("cannot close %s: %s\n", DATA_FILE_NAME, std::strerror(error)));
        exit_status = EXIT_INCOMPLETE;
    }
    return exit_status;
}
