#include "formats/ogg_segment_levels.h"

#include "audio/pcm.h"
#include "formats/format_stream.h"

#include <algorithm>
#include <new>

namespace {

// The audio a block's measure is made of, one channel at a time: the
// file's frames from `begin` on.
struct block_reader {
    const audio_source &source;
    unsigned char *buffer;
    std::int64_t begin; // the first frame whose audio is the file's
    std::vector<float> samples[CHANNELS];
    line_meter meter;

    block_reader(const audio_source &s, unsigned char *b, std::int64_t first, const int block_size[2])
        : source(s), buffer(b), begin(first), meter(block_size)
    {
    }

    // Frames [from, from + n) into samples; false where they are not all
    // had (before begin, after the file's end).
    bool read(std::int64_t from, int n)
    {
        const std::int64_t to = from + n;
        if (from < begin || to > source.frames || !source.reader->read(from, static_cast<std::size_t>(n), buffer))
            return false;
        for (int c = 0; c < CHANNELS; ++c) {
            samples[c].resize(static_cast<std::size_t>(n));
            for (std::size_t f = 0; f < static_cast<std::size_t>(n); ++f)
                samples[c][f] = static_cast<float>(load_sample(buffer + (f * CHANNELS + static_cast<std::size_t>(c)) *
                                                                            BYTES_PER_SAMPLE)) /
                                32768.f;
        }
        return true;
    }
    // The block's measure, the louder channel's.
    block_level measure(const segment_packet &b, const int block_size[2])
    {
        const int n = block_size[b.header.long_block ? 1 : 0];
        block_level level;
        if (!read(b.granule - n / 2, n))
            return level;
        const int left = b.header.long_block ? block_size[b.header.previous_long ? 1 : 0] : n;
        const int right = b.header.long_block ? block_size[b.header.next_long ? 1 : 0] : n;
        level.known = true;
        for (int c = 0; c < CHANNELS; ++c)
            level.level = std::max(level.level, meter.level(samples[c].data(), n, left, right));
        return level;
    }
};

bool same_window(const segment_packet &a, const segment_packet &b)
{
    return a.granule == b.granule && a.header.long_block == b.header.long_block &&
           a.header.previous_long == b.header.previous_long && a.header.next_long == b.header.next_long;
}

} // namespace

ampmax_match match_segment(const audio_source &source, unsigned char *buffer,
                           const std::vector<segment_packet> &file_blocks, block_levels &file_levels,
                           const level_bounds &levels, std::int64_t begin, const std::vector<segment_packet> &own,
                           std::int64_t cut, std::int64_t seam, const int block_size[2])
{
    try {
        std::vector<segment_packet> track;
        std::vector<block_level> track_levels, own_levels;
        file_levels.levels.resize(file_blocks.size());
        file_levels.measured.resize(file_blocks.size());
        block_reader file(source, buffer, 0, block_size);
        for (std::size_t i = 0; i < file_blocks.size(); ++i) {
            if (file_blocks[i].granule < begin || file_blocks[i].granule > seam)
                continue;
            if (file_levels.measured[i] == 0) {
                file_levels.levels[i] = file.measure(file_blocks[i], block_size);
                file_levels.measured[i] = 1;
            }
            track.push_back(file_blocks[i]);
            track_levels.push_back(file_levels.levels[i]);
        }
        if (track.empty())
            return {};
        // libvorbis fills the frames before an encoder's first with zeros,
        // then, its first blocks taken, extrapolates from the audio after
        // them over the frames before and the first it was fed: the blocks
        // over those frames are of audio of the encoder's own.
        block_reader segment(source, buffer, begin + SEGMENT_OWN_AUDIO, block_size);
        // A block of the segment's that is the file's, over audio both
        // read alike, measures the same.
        std::size_t i = 0;
        for (const segment_packet &b : own) {
            if (b.granule > seam)
                break;
            while (i < track.size() && track[i].granule < b.granule)
                ++i;
            const int n = block_size[b.header.long_block ? 1 : 0];
            if (b.granule - n / 2 < segment.begin)
                own_levels.push_back({});
            else if (i < track.size() && same_window(track[i], b))
                own_levels.push_back(track_levels[i]);
            else
                own_levels.push_back(segment.measure(b, block_size));
        }
        std::vector<segment_packet> own_through(own.begin(),
                                                own.begin() + static_cast<std::ptrdiff_t>(own_levels.size()));
        return match_ampmax(track, track_levels, levels.carried_at(track.front().granule), own_through, own_levels,
                            cut, seam, block_size);
    } catch (const std::bad_alloc &) {
        return {};
    }
}
