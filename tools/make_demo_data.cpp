// make-demo-data: writes a stand-in kvbgm_tr.dat into the current
// directory, laid out as the built-in track table says, so the extractor
// can be tried without the real data file. Every track is short generated
// music: a soft chordal introduction, then a loop section with bass and
// melody whose end runs into its start without a click.
#include "audio/pcm.h"
#include "platform/platform.h"
#include "plan/track_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Exit statuses.
constexpr int EXIT_WRITTEN = 0;      // the data file was written (or help shown)
constexpr int EXIT_NOT_WRITTEN = 1;  // a bad argument, or a data file is already there
constexpr int EXIT_WRITE_FAILED = 2; // the data file could not be written

constexpr double PI = 3.14159265358979323846;
constexpr double RATE = FRAMES_PER_SECOND;
constexpr int BEATS_PER_BAR = 4;
constexpr int STEPS_PER_BEAT = 2; // the melody moves in eighth notes
constexpr int CHORDS = 4;         // chords in the progression, one a bar
constexpr int MELODY_STEPS = 64;  // length of the melody before it repeats

// The scales, as semitones above the key note.
constexpr int MAJOR_SCALE[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int MINOR_SCALE[7] = {0, 2, 3, 5, 7, 8, 10};
// Chord roots as scale degrees: I-vi-IV-V in major, i-VI-III-VII in minor.
constexpr int MAJOR_CHORDS[CHORDS] = {0, 5, 3, 4};
constexpr int MINOR_CHORDS[CHORDS] = {0, 5, 2, 6};

// What makes each track its own piece: key note (MIDI number), mode,
// tempo, and the seed of its melody.
struct demo_piece {
    const char *key_name;
    int key_note;
    bool minor;
    int beats_per_minute;
    std::uint32_t seed;
};

constexpr demo_piece PIECES[TRACK_COUNT] = {
    {"C major", 60, false, 96, 11},
    {"A minor", 57, true, 84, 23},
    {"G major", 55, false, 132, 37},
    {"D minor", 62, true, 108, 41},
    {"F major", 53, false, 76, 59},
    {"E minor", 64, true, 120, 67},
    {"B flat major", 58, false, 100, 73},
    {"F sharp minor", 54, true, 144, 89},
};

constexpr const char USAGE[] =
    "usage: make-demo-data [--force]\n"
    "Writes a generated kvbgm_tr.dat with eight demo tracks into the current\n"
    "directory. An existing kvbgm_tr.dat is kept unless --force is given.\n";

// The timing and notes of one track, worked out from its piece and its
// place in the table.
struct piece_plan {
    const demo_piece *piece;
    std::int64_t intro_frames;
    std::int64_t loop_frames;
    double intro_bar;     // frames in a bar of the introduction
    double step;          // frames in a melody step of the loop section
    std::int64_t steps;   // melody steps in the loop section
    // Frequencies in Hz: the three notes of each chord, the bass note of
    // each chord, the melody, and the bell.
    double chord[CHORDS][3];
    double bass[CHORDS];
    double melody[MELODY_STEPS];
    double bell;
};

double note_frequency(double midi_note)
{
    return 440.0 * std::pow(2.0, (midi_note - 69.0) / 12.0);
}

// MIDI note of a scale degree (any integer; 7 is the octave above 0).
int degree_note(const demo_piece &piece, int degree)
{
    const int *scale = piece.minor ? MINOR_SCALE : MAJOR_SCALE;
    const int octave = degree >= 0 ? degree / 7 : -((6 - degree) / 7);
    return piece.key_note + 12 * octave + scale[degree - 7 * octave];
}

// A tone with its second and third harmonics, t seconds after it began:
// sin 2x = 2 sin x cos x and sin 3x = sin x (3 - 4 sin^2 x).
double tone(double frequency, double t)
{
    const double phase = 2.0 * PI * frequency * t;
    const double s = std::sin(phase);
    const double c = std::cos(phase);
    return s + 0.3 * (2.0 * s * c) + 0.1 * (s * (3.0 - 4.0 * s * s));
}

// Envelope of a plucked note of `length` frames at frame `at` of it: a
// quick rise, a decay, and a fade to exactly zero at both ends.
double pluck(double at, double length, double decay_seconds)
{
    const double rise = std::min(1.0, at / (0.005 * RATE));
    const double fall = std::min(1.0, (length - at) / (0.02 * RATE));
    return std::max(0.0, rise * fall) * std::exp(-at / (decay_seconds * RATE));
}

std::uint32_t next_random(std::uint32_t &state)
{
    state = state * 1664525u + 1013904223u; // the classic 32-bit LCG
    return state >> 16;
}

piece_plan plan_track(const demo_piece &piece, const track_entry &entry)
{
    piece_plan plan = {};
    plan.piece = &piece;
    plan.intro_frames = (entry.loop_start - entry.start) / BYTES_PER_FRAME;
    plan.loop_frames = (entry.end - entry.loop_start) / BYTES_PER_FRAME;
    const double beat = RATE * 60.0 / piece.beats_per_minute;
    // Whole bars fill the loop section exactly, so it repeats seamlessly;
    // the tempo bends a little to make them fit.
    const double bars = std::max(1.0, std::round(static_cast<double>(plan.loop_frames) / (beat * BEATS_PER_BAR)));
    plan.steps = static_cast<std::int64_t>(bars) * BEATS_PER_BAR * STEPS_PER_BEAT;
    plan.step = static_cast<double>(plan.loop_frames) / static_cast<double>(plan.steps);
    const double intro_bars =
        std::max(1.0, std::round(static_cast<double>(plan.intro_frames) / (beat * BEATS_PER_BAR)));
    plan.intro_bar = static_cast<double>(plan.intro_frames) / intro_bars;

    const int *roots = piece.minor ? MINOR_CHORDS : MAJOR_CHORDS;
    for (int c = 0; c < CHORDS; ++c) {
        for (int voice = 0; voice < 3; ++voice)
            plan.chord[c][voice] = note_frequency(degree_note(piece, roots[c] + 2 * voice));
        plan.bass[c] = note_frequency(degree_note(piece, roots[c]) - 24);
    }
    // A random walk over the scale, kept within an octave and a half.
    std::uint32_t state = piece.seed;
    int degree = 7;
    for (double &note : plan.melody) {
        degree += static_cast<int>(next_random(state) % 5) - 2;
        degree = std::clamp(degree, 4, 14);
        note = note_frequency(degree_note(piece, degree));
    }
    plan.bell = note_frequency(degree_note(piece, 14));
    return plan;
}

// The introduction: one soft swelling chord a bar, no beat, no melody.
void intro_frame(const piece_plan &plan, std::int64_t frame, double &left, double &right)
{
    const auto bar = static_cast<std::int64_t>(static_cast<double>(frame) / plan.intro_bar);
    const double at = static_cast<double>(frame) - static_cast<double>(bar) * plan.intro_bar;
    const double swell = std::sin(PI * at / plan.intro_bar); // zero at both ends of the bar
    const double *notes = plan.chord[bar % CHORDS];
    const double t = at / RATE;
    const double v = 0.18 * swell * swell * (tone(notes[0], t) + tone(notes[1], t) + tone(notes[2], t));
    left = v;
    right = v;
}

// The loop section: a bass note on every beat, the melody in eighth notes
// and a bell on the loop's first bar, so its restart is easy to hear.
// Every note falls to zero at its end, and the loop holds whole notes
// only, so the last frame of the loop leads smoothly into the first.
void loop_frame(const piece_plan &plan, std::int64_t frame, double &left, double &right)
{
    const auto step = std::min(static_cast<std::int64_t>(static_cast<double>(frame) / plan.step), plan.steps - 1);
    const double at = static_cast<double>(frame) - static_cast<double>(step) * plan.step;
    const std::int64_t beat_step = step - step % STEPS_PER_BEAT;
    const double beat_at = static_cast<double>(frame) - static_cast<double>(beat_step) * plan.step;
    const double beat_length = plan.step * STEPS_PER_BEAT;
    const std::int64_t bar = step / (BEATS_PER_BAR * STEPS_PER_BEAT);

    const double bass = 0.30 * pluck(beat_at, beat_length, 0.25) * tone(plan.bass[bar % CHORDS], beat_at / RATE);
    const double melody = 0.22 * pluck(at, plan.step, 0.18) * tone(plan.melody[step % MELODY_STEPS], at / RATE);
    double bell = 0.0;
    if (bar == 0) {
        const double t = static_cast<double>(frame);
        bell = 0.12 * pluck(t, beat_length * BEATS_PER_BAR, 0.6) * std::sin(2.0 * PI * plan.bell * t / RATE);
    }
    left = bass + 0.8 * melody + 0.4 * bell;
    right = bass + 0.5 * melody + 0.9 * bell;
}

void put_sample(unsigned char *p, double value)
{
    const double scaled = std::clamp(std::round(value * 32767.0), -32768.0, 32767.0);
    store_sample(p, static_cast<std::int16_t>(scaled));
}

// One second of data file being filled, and the file it goes to.
struct data_writer {
    pending_file file;
    unsigned char block[BYTES_PER_SECOND];
    std::int64_t used;
    bool failed;
    int error;
};

void flush_block(data_writer &w)
{
    const auto size = static_cast<std::size_t>(w.used);
    if (!w.failed && !write_file(w.file, w.block, size)) {
        w.failed = true;
        w.error = errno;
    }
    w.used = 0;
}

void put_byte(data_writer &w, unsigned char byte)
{
    w.block[w.used++] = byte;
    if (w.used == BYTES_PER_SECOND)
        flush_block(w);
}

void put_frame(data_writer &w, double left, double right)
{
    if (w.used + BYTES_PER_FRAME > BYTES_PER_SECOND)
        flush_block(w);
    put_sample(w.block + w.used, left);
    put_sample(w.block + w.used + BYTES_PER_SAMPLE, right);
    w.used += BYTES_PER_FRAME;
    if (w.used == BYTES_PER_SECOND)
        flush_block(w);
}

// Writes the whole data file: zero bytes up to each track, then the track.
void write_tracks(data_writer &w)
{
    std::int64_t position = 0;
    for (int i = 0; i < TRACK_COUNT && !w.failed; ++i) {
        const track_entry &entry = track_table[i];
        for (; position < entry.start; ++position)
            put_byte(w, 0);
        const piece_plan plan = plan_track(PIECES[i], entry);
        double left = 0.0;
        double right = 0.0;
        for (std::int64_t f = 0; f < plan.intro_frames && !w.failed; ++f) {
            intro_frame(plan, f, left, right);
            put_frame(w, left, right);
        }
        for (std::int64_t f = 0; f < plan.loop_frames && !w.failed; ++f) {
            loop_frame(plan, f, left, right);
            put_frame(w, left, right);
        }
        position = entry.end;
    }
    flush_block(w);
}

data_writer writer; // static: the block is a second of audio
const output_folder current_folder;

// Written in full, then put in place of the name; a failed or
// interrupted run leaves no partial file and an existing file untouched.
int write_data_file()
{
    if (!create_pending(current_folder, DATA_FILE_NAME, writer.file)) {
        std::printf("cannot write %s: %s\n", DATA_FILE_NAME, error_text(errno));
        return EXIT_WRITE_FAILED;
    }
    write_tracks(writer);
    if (!writer.failed && !finish_pending(writer.file)) {
        writer.failed = true;
        writer.error = errno;
    }
    if (writer.failed) {
        discard_pending(writer.file);
        std::printf("cannot write %s: %s\n", DATA_FILE_NAME, error_text(writer.error));
        return EXIT_WRITE_FAILED;
    }
    return EXIT_WRITTEN;
}

void report_written()
{
    std::printf("Wrote %s: %d bytes, eight demo tracks\n", DATA_FILE_NAME, track_table[TRACK_COUNT - 1].end);
    for (int i = 0; i < TRACK_COUNT; ++i) {
        const track_entry &e = track_table[i];
        std::printf("track %d: bytes %d to %d, loop from %d; %s, %d bpm\n", i + 1, e.start, e.end,
                    e.loop_start, PIECES[i].key_name, PIECES[i].beats_per_minute);
    }
}

} // namespace

int main(int argc, char **argv)
{
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--force") == 0) {
            force = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return EXIT_WRITTEN;
        } else {
            std::fputs(USAGE, stdout);
            return EXIT_NOT_WRITTEN;
        }
    }

    if (!force && path_exists(DATA_FILE_NAME)) {
        std::printf("%s already exists; use --force to replace it\n", DATA_FILE_NAME);
        return EXIT_NOT_WRITTEN;
    }

    install_interrupt_handlers();
    const int status = write_data_file();
    if (status == EXIT_WRITTEN)
        report_written();
    return status;
}
