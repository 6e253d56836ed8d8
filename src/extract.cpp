#include "extract.h"

#include "console.h"
#include "data_file.h"
#include "output_file.h"
#include "pcm.h"
#include "track_plan.h"
#include "track_table.h"
#include "track_writer.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>

namespace {

// The one transfer buffer: a second of audio, lent to every copy.
unsigned char transfer_buffer[BYTES_PER_SECOND];

std::string open_failure(const data_open_result &opened, const char *path)
{
    switch (opened.status) {
    case data_open_status::ok:
        break;
    case data_open_status::missing:
        return format("%s not found.", path);
    case data_open_status::directory:
        return format("%s: %s\n", path, std::strerror(EISDIR));
    case data_open_status::not_regular:
        return format("%s is not a regular file\n", path);
    case data_open_status::failed:
        return format("cannot open %s: %s\n", path, std::strerror(opened.error));
    }
    return {};
}

// The output file as messages name it: with its folder when one is given.
std::string output_label(const run_settings &settings, const char *name)
{
    if (settings.out_dir == nullptr)
        return name;
    std::string label = settings.out_dir;
    if (label.empty() || label.back() != '/')
        label += '/';
    return label + name;
}

std::string outcome_line(const run_settings &settings, const track_outcome &outcome, int track_index)
{
    const char *data_path = settings.data_path;

    switch (outcome.status) {
    case track_status::written:
        break;
    case track_status::read_failed:
        return format("cannot read track %d from %s: %s\n", track_index + 1, data_path,
                      std::strerror(outcome.error));
    case track_status::read_ended:
        return format("cannot read track %d from %s: file ends early\n", track_index + 1, data_path);
    case track_status::write_failed:
        return "cannot write " + output_label(settings, track_table[track_index].name) + ": " +
               std::strerror(outcome.error) + "\n";
    }
    return {};
}

// Announces and writes one track; false when it was not written.
bool extract_track(const run_settings &settings, int track_index, const data_file &data, int dir_fd)
{
    const track_entry &track = track_table[track_index];
    say("Create " + output_label(settings, track.name) + " ...\n");

    // Every byte of the track must be there before anything is created;
    // a faded tail goes round the loop and never reads past the end.
    const std::int64_t size = data_file_size(data);
    if (size < 0) {
        say(outcome_line(settings, {track_status::read_failed, errno}, track_index));
        return false;
    }
    if (size < track.end) {
        say(format("%s is too short for track %d: %lld bytes, the track ends at byte %d\n",
                   settings.data_path, track_index + 1, static_cast<long long>(size), track.end));
        return false;
    }
    const track_outcome outcome =
        write_track(make_track_plan(settings, track), data, dir_fd, transfer_buffer);
    say(outcome_line(settings, outcome, track_index));
    return outcome.status == track_status::written;
}

} // namespace

int extract_tracks(const run_settings &settings)
{
    install_interrupt_handlers();
    data_file data;
    const data_open_result opened = open_data_file(settings.data_path, data);
    if (opened.status != data_open_status::ok) {
        say(open_failure(opened, settings.data_path));
        return EXIT_INCOMPLETE;
    }

    output_folder folder;
    if (settings.out_dir != nullptr && !open_output_folder(settings.out_dir, folder)) {
        say(format("cannot write into %s: %s\n", settings.out_dir, std::strerror(errno)));
        return EXIT_INCOMPLETE;
    }

    int exit_status = EXIT_DONE;
    for (int track = settings.first_track; track < settings.track_end; ++track) {
        if (!extract_track(settings, track, data, folder.fd))
            exit_status = EXIT_INCOMPLETE;
    }
    if (const int error = close_data_file(data); error != 0) {
        say(format("cannot close %s: %s\n", settings.data_path, std::strerror(error)));
        exit_status = EXIT_INCOMPLETE;
    }
    return exit_status;
}
