#include "formats/vorbis_segments.h"

#include <algorithm>

// Walks both lists once in step, which requires granules in rising order in each. The default seam
// returned at the end has found false.
segment_seam find_segment_seam(const std::vector<segment_packet> &earlier, std::size_t earlier_from,
                               const std::vector<segment_packet> &later, std::int64_t nominal_cut,
                               std::int64_t search_end)
{
    segment_seam seam;
    std::size_t j = 0;
    // Packet 0 cannot end the earlier side: a decoder gives no audio for a stream's first packet,
    // which only prepares the overlap with the second.
    for (std::size_t i = std::max<std::size_t>(earlier_from, 1); i < earlier.size(); ++i) {
        const segment_packet &a = earlier[i];
        // The last packet's granule is trimmed to the end of the audio, so it does not mark a true
        // block boundary.
        if (a.last || a.granule >= search_end)
            break;
        if (a.granule < nominal_cut)
            continue;
        while (j < later.size() && later[j].granule < a.granule)
            ++j;
        // A seam needs a later packet after the matching one. As j only moves forward, no further
        // earlier packet could succeed either, so the search ends.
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
        // The packet at the seam comes from the earlier stream and its twin in the later one is
        // dropped. With i = 40 and j = 7, the earlier stream gives packets up to 40 and the later
        // one starts at 8.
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
    // At least 1, so that the division below is defined for a plan of zero length.
    const std::int64_t length = std::max<std::int64_t>(plan.segment_frames, 1);
    // As many segments as the nominal length makes, rounded, and all of
    // the same length, so that none is much longer than the others (each
    // is a part, and the longest ones end a run last).
    std::int64_t count = std::max<std::int64_t>(1, (total_frames + length / 2) / length);
    // For 1000 frames and a length of 300, (1000 + 150) / 300 gives 3 segments with cuts at 0, 333
    // and 666. A track of 0 frames still gets one, empty, span.
    for (std::int64_t k = 0; k < count; ++k) {
        // The start is rounded down: a cut at 100000 with a lead-in of 48000 gives 52000, which
        // becomes 25 * 2048 = 51200.
        segment_span s;
        s.cut = total_frames * k / count;
        // The same formula as the next span's cut, so neighbouring spans meet without gap or
        // overlap whatever the rounding.
        s.next_cut = total_frames * (k + 1) / count;
        // Down to the grid, so that the lead-in is at least the plan's.
        s.feed_begin = k == 0 ? 0 : std::max<std::int64_t>(0, s.cut - plan.lead_in_frames) / SEGMENT_GRID * SEGMENT_GRID;
        // The feed goes on past the next cut because the encoder holds frames back. Without the
        // look-ahead, packets late in the search window would not have come out when the seam is
        // sought.
        s.feed_end = k + 1 == count
                         ? total_frames
                         : std::min(total_frames, s.next_cut + plan.search_frames + SEGMENT_LOOK_AHEAD);
        spans.push_back(s);
    }
    return spans;
}
