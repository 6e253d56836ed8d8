#include "formats/ogg_segment_levels.h"

#include "audio/pcm.h"
#include "formats/format_stream.h"

#include <algorithm>
#include <new>

namespace {

// The audio a block's measure is made of, one channel at a time: the
// file's frames, and for a segment's encoder the frames libvorbis
// extrapolates before its first.
struct block_reader {
    const audio_source &source;
    unsigned char *buffer;
    std::int64_t begin;                  // the encoder's first frame
    std::vector<float> before[CHANNELS]; // the frames before it, or none
    std::vector<float> samples[CHANNELS];
    line_meter meter;

    block_reader(const audio_source &s, unsigned char *b, std::int64_t first, const int block_size[2])
        : source(s), buffer(b), begin(first), meter(block_size)
    {
    }

    // Frames [from, from + n) into samples; false where they are not all
    // had (before the file or the extrapolation, after the file's end).
    bool read(std::int64_t from, int n)
    {
        const std::int64_t to = from + n;
        const std::int64_t extrapolated = before[0].empty() ? begin
                                                            : begin - static_cast<std::int64_t>(before[0].size());
        if (from < std::max<std::int64_t>(extrapolated, 0) || to > source.frames)
            return false;
        const std::int64_t real = std::max(from, begin);
        if (real < to && !source.reader->read(real, static_cast<std::size_t>(to - real), buffer))
            return false;
        for (int c = 0; c < CHANNELS; ++c) {
            samples[c].resize(static_cast<std::size_t>(n));
            for (std::int64_t f = from; f < to; ++f) {
                float &s = samples[c][static_cast<std::size_t>(f - from)];
                if (f < begin)
                    s = before[c][static_cast<std::size_t>(f - extrapolated)];
                else
                    s = static_cast<float>(load_sample(buffer + ((f - real) * CHANNELS + c) * BYTES_PER_SAMPLE)) /
                        32768.f;
            }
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
        block_reader segment(source, buffer, begin, block_size);
        if (begin + static_cast<std::int64_t>(EXTRAPOLATION_FED) <= source.frames &&
            source.reader->read(begin, EXTRAPOLATION_FED, buffer)) {
            std::vector<float> first(EXTRAPOLATION_FED);
            for (int c = 0; c < CHANNELS; ++c) {
                for (std::size_t f = 0; f < EXTRAPOLATION_FED; ++f)
                    first[f] = static_cast<float>(load_sample(buffer + (f * CHANNELS + static_cast<std::size_t>(c)) *
                                                                           BYTES_PER_SAMPLE)) /
                               32768.f;
                segment.before[c].resize(EXTRAPOLATED_FRAMES);
                extrapolate_before(first.data(), first.size(), segment.before[c].data(), EXTRAPOLATED_FRAMES);
            }
        }
        // A block of the segment's that is the file's, over audio both
        // read alike, measures the same.
        std::size_t i = 0;
        for (const segment_packet &b : own) {
            if (b.granule > seam)
                break;
            while (i < track.size() && track[i].granule < b.granule)
                ++i;
            const int n = block_size[b.header.long_block ? 1 : 0];
            if (i < track.size() && same_window(track[i], b) && b.granule - n / 2 >= begin)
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
