// What every output format's module offers the track writer: a stream
// begun with the facts of the file's header, fed the audio, finished, and
// able to say what failed. Each module writes its bytes only into the
// sink it was opened on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tag_list.h"

struct cover_picture; // picture.h
class part_board;     // threads/part_board.h

// One encoder gains little past this many threads (its MD5 is serial).
constexpr int MAX_ENCODER_THREADS = 8;

// The facts a format may put before the audio, from the track plan.
struct stream_facts {
    std::int64_t data_length = 0;  // bytes of audio to come, whole frames
    std::string_view title;        // e.g. "Lantern Steps"
    int track_number = 0;          // 1-8
    int track_total = 0;           // 8
    bool loop_points = false;      // loop points asked for
    std::uint64_t loop_start = 0;  // the loop's first frame, from the start of the file
    std::uint64_t loop_length = 0; // frames
    double quality = 0;            // for an encoder that takes one (Ogg Vorbis: -1 to 10)
    std::vector<user_tag> user_tags = {}; // --tag, in the order given
    const cover_picture *picture = nullptr; // --picture, read once for every file
    const replaygain_values *replaygain = nullptr; // --replaygain, measured before any file begins
    // --replaygain, measured while the file is written: the values come
    // after finish(), through add_replaygain (replaygain is not read).
    bool replaygain_later = false;
    int threads = 1;               // for an encoder that can use more than one (FLAC)
    // The run's board, lent for an encoder that cuts its work into parts
    // (Ogg Vorbis in segments) to hand them out; null: the stream's own
    // thread does every part.
    part_board *board = nullptr;
};

// The program's own tags among the facts.
inline own_tags own_tags_of(const stream_facts &facts)
{
    return {facts.title,      facts.track_number, facts.track_total, facts.loop_points,
            facts.loop_start, facts.loop_length,  facts.replaygain};
}

// A file's audio for a stream that reads it itself (Ogg Vorbis in
// segments): read(context, frame, frames, pcm) gives frames [frame,
// frame + frames) of the file's audio as written (faded), 16-bit stereo
// little-endian; it may be called from several threads at once. False: a
// read failed, which the caller keeps.
struct audio_source {
    bool (*read)(void *context, std::int64_t frame, std::size_t frames, unsigned char *pcm) = nullptr;
    void *context = nullptr;
    std::int64_t frames = 0;                      // the file's audio frames
    int threads = 1;                              // the threads it may use, this one among them
    std::atomic<std::int64_t> *bytes_done = nullptr; // audio bytes encoded, for the progress line
};

// One file's audio on its way into its format. Destroyed unfinished, it
// writes nothing more; the sink's owner decides what becomes of it.
struct format_stream {
    virtual ~format_stream() = default;
    // Writes what comes before the audio.
    virtual bool begin(const stream_facts &facts) = 0;
    // Takes n bytes of audio (16-bit stereo little-endian), whole frames.
    virtual bool write(const unsigned char *pcm, std::size_t n) = 0;
    // After begin(): whether the stream would rather read its audio
    // itself, through write_from, in place of the writes.
    virtual bool reads_itself() const { return false; }
    // In place of every write, for a stream that reads itself: all the
    // file's audio, from the source.
    virtual bool write_from(const audio_source &) { return false; }
    // Writes what is held back and what comes after the audio. Begun with
    // replaygain_later, the file is complete only after add_replaygain.
    virtual bool finish() = 0;
    // After finish(), for a stream begun with replaygain_later: puts in
    // the ReplayGain tags of these values, the same tags in the same
    // place among the comments as when given at begin(). The sink the
    // stream was opened on and the cover (facts.picture) must be there
    // until it returns; the tags' texts are copied at begin(). A format
    // without such tags (WAV) has nothing to do but say whether the file
    // is whole; a stream that is no file (the loudness meter) has none.
    virtual bool add_replaygain(const replaygain_values &) { return true; }
    // Why the call that returned false failed, in a few words, e.g. "No
    // space left on device".
    virtual std::string error() const = 0;
};
