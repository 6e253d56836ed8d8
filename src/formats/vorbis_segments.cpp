#include "formats/vorbis_segments.h"

#include "audio/pcm.h"
#include "formats/vorbis_segment_encoder.h"

#include <algorithm>
#include <new>

segment_seam find_segment_seam(const std::vector<segment_packet> &earlier, std::size_t earlier_from,
                               const std::vector<segment_packet> &later, std::int64_t nominal_cut,
                               std::int64_t search_end)
{
    segment_seam seam;
    std::size_t j = 0;
    for (std::size_t i = std::max<std::size_t>(earlier_from, 1); i < earlier.size(); ++i) {
        const segment_packet &a = earlier[i];
        if (a.last || a.granule >= search_end)
            break;
        if (a.granule < nominal_cut)
            continue;
        while (j < later.size() && later[j].granule < a.granule)
            ++j;
        if (j + 1 >= later.size())
            break;
        const segment_packet &b = later[j];
        const segment_packet &next = later[j + 1];
        if (b.granule != a.granule || b.last || b.header.long_block != a.header.long_block)
            continue;
        // The earlier packet's right half is windowed for the block after
        // it, the later stream's next packet's left half for the block
        // before it: both must be the blocks they now meet.
        if (a.header.long_block && a.header.next_long != next.header.long_block)
            continue;
        if (next.header.long_block && next.header.previous_long != a.header.long_block)
            continue;
        seam.found = true;
        seam.earlier_end = i + 1;
        seam.later_begin = j + 1;
        seam.frame = a.granule;
        return seam;
    }
    return seam;
}

std::vector<segment_span> plan_segments(std::int64_t total_frames, const segment_plan &plan)
{
    std::vector<segment_span> spans;
    const std::int64_t length = std::max<std::int64_t>(plan.segment_frames, 1);
    // As many segments as the nominal length makes, rounded, and all of
    // the same length, so that none is much longer than the others (each
    // is a part, and the longest ones end a run last).
    std::int64_t count = std::max<std::int64_t>(1, (total_frames + length / 2) / length);
    for (std::int64_t k = 0; k < count; ++k) {
        segment_span s;
        s.cut = total_frames * k / count;
        s.next_cut = total_frames * (k + 1) / count;
        // Down to the grid, so that the lead-in is at least the plan's.
        s.feed_begin = k == 0 ? 0 : std::max<std::int64_t>(0, s.cut - plan.lead_in_frames) / SEGMENT_GRID * SEGMENT_GRID;
        s.feed_end = k + 1 == count
                         ? total_frames
                         : std::min(total_frames, s.next_cut + plan.search_frames + SEGMENT_LOOK_AHEAD);
        spans.push_back(s);
    }
    return spans;
}

namespace {

constexpr std::size_t READ_FRAMES = 65536;

// Feeds frames [from, to) of the track to a scout.
bool scout_frames(vorbis_block_scout &scout, std::int64_t from, std::int64_t to, pcm_reader read, void *context,
                  std::vector<unsigned char> &buffer)
{
    for (std::int64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(READ_FRAMES)));
        if (!read(context, at, n, buffer.data()) || !scout.write(buffer.data(), n))
            return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

} // namespace

bool scout_track(const std::vector<segment_span> &spans, double quality, pcm_reader read, void *context,
                 std::vector<segment_packet> &blocks, std::string &error)
{
    blocks.clear();
    if (spans.size() < 2)
        return true;
    std::vector<unsigned char> buffer;
    vorbis_block_scout whole;
    try {
        buffer.resize(READ_FRAMES * BYTES_PER_FRAME);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    if (!whole.start(quality, 0) || !scout_frames(whole, 0, spans[spans.size() - 2].feed_end, read, context, buffer)) {
        error = whole.error().empty() ? "the audio could not be read" : whole.error();
        return false;
    }
    try {
        blocks = whole.blocks();
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    return true;
}

bool place_segment_start(std::vector<segment_span> &spans, std::size_t k, const segment_plan &plan, double quality,
                         const std::vector<segment_packet> &track_blocks, pcm_reader read, void *context,
                         std::string &error)
{
    if (k == 0 || k >= spans.size())
        return true;
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(READ_FRAMES * BYTES_PER_FRAME);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    const std::int64_t feed_end = spans[k - 1].feed_end;
    return shift_segment_start(spans[k], track_blocks, spans[k].cut + plan.search_frames,
                               [&](std::int64_t begin, const auto &judge) {
                                   vorbis_block_scout scout;
                                   if (!scout.start(quality, begin) ||
                                       !scout_frames(scout, begin, feed_end, read, context, buffer)) {
                                       error = scout.error().empty() ? "the audio could not be read" : scout.error();
                                       return false;
                                   }
                                   judge(scout.blocks());
                                   return true;
                               });
}

bool place_segment_starts(std::vector<segment_span> &spans, const segment_plan &plan, double quality,
                          pcm_reader read, void *context, std::string &error)
{
    std::vector<segment_packet> blocks;
    if (!scout_track(spans, quality, read, context, blocks, error))
        return false;
    for (std::size_t k = 1; k < spans.size(); ++k) {
        if (!place_segment_start(spans, k, plan, quality, blocks, read, context, error))
            return false;
    }
    return true;
}

namespace {
bool take_packets(const vorbis_segment_encoder &e, std::size_t from, std::size_t to, joined_stream &out)
{
    try {
        for (std::size_t i = from; i < to; ++i) {
            const segment_packet &p = e.packets()[i];
            joined_packet j;
            j.bytes.assign(e.packet_bytes(p), e.packet_bytes(p) + p.size);
            j.granule = p.granule;
            j.last = p.last;
            out.packets.push_back(std::move(j));
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}
} // namespace

bool join_segments(std::vector<std::unique_ptr<vorbis_segment_encoder>> &encoders,
                   const std::vector<segment_span> &spans, const segment_plan &plan, feed_more more,
                   void *context, joined_stream &out, std::string &error)
{
    if (encoders.empty() || encoders.size() != spans.size()) {
        error = "the segments do not match their plan";
        return false;
    }
    for (const std::unique_ptr<vorbis_segment_encoder> &e : encoders) {
        if (e == nullptr) {
            error = "a segment was not encoded";
            return false;
        }
        if (!e->error().empty()) {
            error = e->error();
            return false;
        }
    }
    for (int i = 0; i < 3; ++i)
        out.headers[i] = encoders[0]->header(i);
    std::size_t current = 0, from = 0;
    for (std::size_t k = 1; k < encoders.size(); ++k) {
        vorbis_segment_encoder &earlier = *encoders[current];
        const segment_seam seam = find_segment_seam(earlier.packets(), from, encoders[k]->packets(),
                                                    spans[k].cut, spans[k].cut + plan.search_frames);
        if (seam.found) {
            if (!take_packets(earlier, from, seam.earlier_end, out)) {
                error = "out of memory";
                return false;
            }
            out.seams.push_back(seam.frame);
            encoders[current].reset();
            current = k;
            from = seam.later_begin;
            continue;
        }
        // No seam: the earlier encoder goes on through this segment.
        out.uncut.push_back(spans[k].cut);
        const std::int64_t at = earlier.frames_fed();
        if (!more(context, at, spans[k].feed_end - at, earlier) ||
            (k + 1 == encoders.size() && !earlier.finish())) {
            error = earlier.error().empty() ? "the audio could not be read" : earlier.error();
            return false;
        }
        encoders[k].reset();
    }
    vorbis_segment_encoder &last = *encoders[current];
    if (!take_packets(last, from, last.packets().size(), out)) {
        error = "out of memory";
        return false;
    }
    encoders[current].reset();
    return true;
}
