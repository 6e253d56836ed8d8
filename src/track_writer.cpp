#include "track_writer.h"

#include "fade_out.h"
#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Header fields that never change: PCM, two channels, 44,100 Hz, 16 bits.
constexpr std::uint32_t RIFF_SIZE_BEYOND_DATA = 36; // "WAVE" + fmt chunk (8 + 16) + data chunk header (8)
constexpr std::uint32_t FMT_CHUNK_SIZE = 16;        // the PCM format record
constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint32_t BYTE_RATE = BYTES_PER_SECOND;         // 44,100 frames x 4 bytes
constexpr std::uint16_t BLOCK_ALIGN = BYTES_PER_FRAME;        // 2 channels x 2 bytes
constexpr std::uint16_t BITS = BITS_PER_SAMPLE;

// The sampler chunk after the data chunk: one forward loop, played forever.
constexpr int SMPL_CHUNK_SIZE = 68;                  // chunk header (8) + SMPL_BODY_SIZE
constexpr std::uint32_t SMPL_BODY_SIZE = 60;         // nine 4-byte fields + one 24-byte loop record
constexpr std::uint32_t NO_MAKER = 0;                // manufacturer and product: no particular sampler
constexpr std::uint32_t SAMPLE_PERIOD_NS = 1000000000 / FRAMES_PER_SECOND; // 22,675 ns, cut to whole
constexpr std::uint32_t UNITY_NOTE = 60;             // MIDI middle C plays the audio at its own pitch
constexpr std::uint32_t NO_PITCH_FRACTION = 0;       // no fine tuning above the unity note
constexpr std::uint32_t NO_SMPTE = 0;                // SMPTE format and offset: none
constexpr std::uint32_t ONE_LOOP = 1;                // number of loop records
constexpr std::uint32_t NO_SAMPLER_DATA = 0;         // no bytes after the loop records
constexpr std::uint32_t CUE_POINT_ID = 0;            // the loop's id; no cue chunk refers to it
constexpr std::uint32_t LOOP_FORWARD = 0;            // loop type 0: forward
constexpr std::uint32_t NO_LOOP_FRACTION = 0;        // the loop ends on a whole frame
constexpr std::uint32_t PLAY_FOREVER = 0;            // play count 0: repeat without end

constexpr int TEMP_NAME_SIZE = NAME_SLOT_SIZE + 32;
constexpr int TEMP_NAME_ATTEMPTS = 100;

void put_tag(unsigned char *p, const char tag[4])
{
    std::memcpy(p, tag, 4);
}

void put_u16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xff);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

// Fills the smpl chunk that loops the last loop section of repeat passes,
// for one pass the track's own. Loop points are frame indices within the
// data chunk; the end names the last frame played, not the one after it.
void make_smpl_chunk(unsigned char *c, const track_entry &entry, std::int32_t repeat)
{
    const std::int64_t passes = passes_length(entry, repeat);
    const std::int64_t loop_bytes = entry.end - entry.loop_start;
    const auto first_frame = static_cast<std::uint32_t>((passes - loop_bytes) / BYTES_PER_FRAME);
    const auto last_frame = static_cast<std::uint32_t>(passes / BYTES_PER_FRAME - 1);
    put_tag(c + 0, "smpl");
    put_u32(c + 4, SMPL_BODY_SIZE);
    put_u32(c + 8, NO_MAKER);  // manufacturer
    put_u32(c + 12, NO_MAKER); // product
    put_u32(c + 16, SAMPLE_PERIOD_NS);
    put_u32(c + 20, UNITY_NOTE);
    put_u32(c + 24, NO_PITCH_FRACTION);
    put_u32(c + 28, NO_SMPTE); // format
    put_u32(c + 32, NO_SMPTE); // offset
    put_u32(c + 36, ONE_LOOP);
    put_u32(c + 40, NO_SAMPLER_DATA);
    put_u32(c + 44, CUE_POINT_ID);
    put_u32(c + 48, LOOP_FORWARD);
    put_u32(c + 52, first_frame);
    put_u32(c + 56, last_frame);
    put_u32(c + 60, NO_LOOP_FRACTION);
    put_u32(c + 64, PLAY_FOREVER);
}

// An output file being written under a temporary name beside its final one.
struct pending_file {
    char temp_name[TEMP_NAME_SIZE];
    std::FILE *stream;
};

// Opens a new, empty temporary file, never reusing or following an
// existing name, and marks it for removal on an interrupt. Mode 0666 less
// the umask, as a plain create of the final name would give.
int open_temp_file(const char *final_name, pending_file &file)
{
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        std::snprintf(file.temp_name, sizeof file.temp_name, ".%s.%ld-%d.tmp", final_name,
                      static_cast<long>(getpid()), attempt);
        const int fd = open(file.temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            remember_temp_file(file.temp_name);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes the temporary file, keeping errno.
void remove_temp_file(pending_file &file)
{
    const int saved = errno;
    hold_interrupts();
    unlink(file.temp_name);
    forget_temp_file();
    release_interrupts();
    errno = saved;
}

// Creates the temporary file in the current directory. An interrupt is
// held off from before the file exists until it is marked, so none can
// come between and leave it behind.
bool create_pending(const char *final_name, pending_file &file)
{
    hold_interrupts();
    const int fd = open_temp_file(final_name, file);
    const int saved = errno;
    release_interrupts();
    if (fd < 0) {
        errno = saved;
        return false;
    }
    file.stream = fdopen(fd, "wb");
    if (file.stream == nullptr) {
        const int fdopen_error = errno;
        close(fd);
        remove_temp_file(file);
        errno = fdopen_error;
        return false;
    }
    return true;
}

void discard_pending(pending_file &file)
{
    if (file.stream != nullptr)
        std::fclose(file.stream);
    file.stream = nullptr;
    remove_temp_file(file);
}

// Closes the temporary file and puts it in place of final_name. rename
// replaces a symlink at final_name rather than following it. Once renamed
// the file is no longer removed on an interrupt; the rename and the
// forgetting happen with interrupts held, so no handler runs between them.
bool finish_pending(const char *final_name, pending_file &file)
{
    std::FILE *stream = file.stream;
    file.stream = nullptr;
    if (std::fclose(stream) != 0) {
        remove_temp_file(file);
        return false;
    }
    hold_interrupts();
    const bool renamed = std::rename(file.temp_name, final_name) == 0;
    const int saved = errno;
    if (renamed)
        forget_temp_file();
    release_interrupts();
    if (!renamed) {
        remove_temp_file(file);
        errno = saved;
        return false;
    }
    return true;
}

void report_output_error(const char *name, int error)
{
    std::printf("cannot write %s: %s\n", name, std::strerror(error));
}

void report_copy_error(const copy_result &result, int track_index, const char *name)
{
    switch (result.status) {
    case copy_status::ok:
        break;
    case copy_status::read_error:
        std::printf("cannot read track %d from %s: %s\n", track_index + 1, DATA_FILE_NAME,
                    std::strerror(result.error));
        break;
    case copy_status::read_short:
        std::printf("cannot read track %d from %s: file ends early\n", track_index + 1,
                    DATA_FILE_NAME);
        break;
    case copy_status::write_error:
        report_output_error(name, result.error);
        break;
    }
}

// Size of the data file, or -1 with errno set.
std::int64_t data_file_size(std::FILE *data)
{
    struct stat st;
    if (fstat(fileno(data), &st) != 0)
        return -1;
    return st.st_size;
}

} // namespace

void make_wav_header(wav_header &header, std::int32_t data_length, std::int32_t chunks_after)
{
    unsigned char *h = header.bytes;
    const auto data_bytes = static_cast<std::uint32_t>(data_length);
    put_tag(h + 0, "RIFF");
    put_u32(h + 4, data_bytes + RIFF_SIZE_BEYOND_DATA + static_cast<std::uint32_t>(chunks_after));
    put_tag(h + 8, "WAVE");
    put_tag(h + 12, "fmt ");
    put_u32(h + 16, FMT_CHUNK_SIZE);
    put_u16(h + 20, FORMAT_PCM);
    put_u16(h + 22, CHANNELS);
    put_u32(h + 24, FRAMES_PER_SECOND);
    put_u32(h + 28, BYTE_RATE);
    put_u16(h + 32, BLOCK_ALIGN);
    put_u16(h + 34, BITS);
    put_tag(h + 36, "data");
    put_u32(h + 40, data_bytes);
}

std::int64_t passes_length(const track_entry &entry, std::int32_t repeat)
{
    return std::int64_t{entry.end - entry.start} +
           std::int64_t{repeat - 1} * (entry.end - entry.loop_start);
}

copy_result copy_span(std::FILE *data, std::FILE *out, unsigned char *buffer,
                      std::int64_t from, std::int64_t to, const fade_window *fade)
{
    for (std::int64_t position = from; position < to; position += BYTES_PER_SECOND) {
        const std::int64_t n = std::min<std::int64_t>(to - position, BYTES_PER_SECOND);
        const auto size = static_cast<std::size_t>(n);
        if (fseeko(data, static_cast<off_t>(position), SEEK_SET) != 0)
            return {copy_status::read_error, errno};
        if (std::fread(buffer, 1, size, data) != size) {
            if (std::ferror(data))
                return {copy_status::read_error, errno};
            return {copy_status::read_short, 0};
        }
        if (fade != nullptr) {
            fade_window window = *fade;
            window.first_frame += (position - from) / BYTES_PER_FRAME;
            apply_fade(buffer, n, window);
        }
        if (std::fwrite(buffer, 1, size, out) != size)
            return {copy_status::write_error, errno};
    }
    return {copy_status::ok, 0};
}

bool write_track(const run_settings &settings, int track_index, std::FILE *data,
                 unsigned char *buffer)
{
    const char *name = track_names[track_index];
    const track_entry &entry = track_table[track_index];
    std::printf("Create %s ...\n", name);
    std::fflush(stdout);

    // Every byte of the track must be there before anything is created;
    // a fade tail goes round the loop and never reads past the end.
    const std::int64_t size = data_file_size(data);
    if (size < 0) {
        std::printf("cannot read track %d from %s: %s\n", track_index + 1, DATA_FILE_NAME,
                    std::strerror(errno));
        return false;
    }
    if (size < entry.end) {
        std::printf("%s is too short for track %d: %lld bytes, the track ends at byte %d\n",
                    DATA_FILE_NAME, track_index + 1, static_cast<long long>(size), entry.end);
        return false;
    }
    struct stat existing;
    if (lstat(name, &existing) == 0 && S_ISDIR(existing.st_mode)) {
        report_output_error(name, EISDIR);
        return false;
    }

    const std::int64_t region = settings.fade != 0 ? fade_region_bytes(settings) : 0;
    const std::int64_t passes = passes_length(entry, settings.repeat);
    const std::int64_t declared = settings.fade < 0 ? passes + region : passes;
    // With a positive fade the passes stop where the faded region begins.
    const std::int64_t plain_end = settings.fade > 0 ? std::max<std::int64_t>(passes - region, 0) : passes;

    pending_file file = {};
    if (!create_pending(name, file)) {
        report_output_error(name, errno);
        return false;
    }

    wav_header header;
    make_wav_header(header, static_cast<std::int32_t>(declared), settings.loop_points ? SMPL_CHUNK_SIZE : 0);
    copy_result result = {copy_status::ok, 0};
    if (std::fwrite(header.bytes, 1, WAV_HEADER_SIZE, file.stream) != WAV_HEADER_SIZE)
        result = {copy_status::write_error, errno};

    std::int64_t written = 0; // audio bytes of the passes so far
    for (std::int32_t pass = 0; pass < settings.repeat && result.status == copy_status::ok; ++pass) {
        const std::int64_t from = pass == 0 ? entry.start : entry.loop_start;
        const std::int64_t to = std::min<std::int64_t>(entry.end, from + (plain_end - written));
        if (from < to)
            result = copy_span(data, file.stream, buffer, from, to);
        written += entry.end - from;
    }
    if (result.status == copy_status::ok && settings.fade != 0)
        result = write_fade_tail(settings, entry, data, file.stream, buffer);
    if (result.status == copy_status::ok && settings.loop_points) {
        unsigned char chunk[SMPL_CHUNK_SIZE];
        make_smpl_chunk(chunk, entry, settings.repeat);
        if (std::fwrite(chunk, 1, SMPL_CHUNK_SIZE, file.stream) != SMPL_CHUNK_SIZE)
            result = {copy_status::write_error, errno};
    }

    if (result.status != copy_status::ok) {
        report_copy_error(result, track_index, name);
        discard_pending(file);
        return false;
    }
    if (!finish_pending(name, file)) {
        report_output_error(name, errno);
        return false;
    }
    return true;
}
