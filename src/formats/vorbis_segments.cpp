/*
 * Encodes a Vorbis stream in separately encoded stretches and splices their packets into a single
 * stream. plan_segments sets the cuts and feed ranges, and place_segment_starts may then move the
 * starts by running scouts, which go through block choice without encoding. An encoder started at
 * its span's feed_begin and fed up to its feed_end collects packets together with their parsed
 * window flags. join_segments compares those flags and granules to find the seams and copies the
 * chosen packets out. Encoder and scout share one order of calls, start, write, finish, and keep
 * their first failure, after which write and finish refuse to run.
 */
#include "formats/vorbis_segments.h"

#include "audio/pcm.h"
#include "formats/vorbis_state.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A Vorbis packet's bits, each byte's lowest bit first.
struct bit_reader {
    // Borrowed, not copied: the packet must outlive the reader.
    const unsigned char *data;
    std::size_t size;
    // Position in bits from the start of data. It stays at or below size * 8, which the
    // subtraction in skip relies on.
    std::size_t bit = 0;
    // Stays set once a read or skip goes past the end, so a caller can take several fields and
    // test it once afterwards.
    bool overrun = false;

    // The first bit read becomes the lowest bit of the value: from the byte 0x0D (binary 1101),
    // read(3) gives 5 and the following read(1) gives 1. Reading 0 bits gives 0 and moves nothing.
    // Past the end the partial value is dropped and 0 returned, so a 0 may mean missing data until
    // overrun is checked. bits must not exceed 32.
    std::uint32_t read(int bits)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            if (bit >= size * 8) {
                overrun = true;
                return 0;
            }
            const unsigned b = (data[bit / 8] >> (bit % 8)) & 1u;
            value |= static_cast<std::uint32_t>(b) << i;
            ++bit;
        }
        return value;
    }
    void skip(std::uint64_t bits)
    {
        // Compares with the bits left rather than adding to the position, so a huge count cannot
        // wrap round. With 2 bytes and bit at 10, skipping 6 succeeds and skipping 7 overruns.
        if (bits > size * 8 - std::min<std::uint64_t>(bit, size * 8)) {
            overrun = true;
            // Moves to the end so that later reads of one or more bits fail too, instead of
            // picking up bits from inside the skipped part.
            bit = size * 8;
            return;
        }
        bit += static_cast<std::size_t>(bits);
    }
};

// The bits needed to hold v: 0 for 0, 1 for 1, 2 for 2 and 3, ...
int ilog(std::uint32_t v)
{
    int n = 0;
    for (; v != 0; v >>= 1)
        ++n;
    return n;
}

// The largest r with r^dimensions <= entries: the values of a lookup
// table of type 1.
std::uint64_t lookup1_values(std::uint32_t entries, std::uint32_t dimensions)
{
    // Tries r + 1 and returns r at the first power above entries. For 81 entries and 4 dimensions,
    // 3^4 = 81 still fits and 4^4 = 256 does not, so the result is 3. dimensions must not be 0,
    // since the power would then stay 1 and the loop would not end; skip_codebook rejects that
    // beforehand.
    std::uint64_t r = 0;
    for (;;) {
        std::uint64_t power = 1;
        bool over = false;
        for (std::uint32_t d = 0; d < dimensions && !over; ++d) {
            // Cannot wrap: before the step power is at most entries and r + 1 at most entries + 1,
            // so the product fits 64 bits. The loop stops as soon as power passes entries.
            power *= r + 1;
            over = power > entries;
        }
        if (over)
            return r;
        ++r;
    }
}

// Leaves the reader at the first field after the type byte and the six letters. A packet too short
// for them fails as well, because the zeros read past the end match none of the expected values.
bool header_start(bit_reader &in, unsigned type)
{
    if (in.read(8) != type)
        return false;
    for (const char c : {'v', 'o', 'r', 'b', 'i', 's'}) {
        if (in.read(8) != static_cast<unsigned char>(c))
            return false;
    }
    return true;
}

// The setup header gives no lengths for its parts, so this and the other skip functions must
// consume exactly the bits of their part. One bit too many or too few would make everything after
// it read wrongly, the modes included.
bool skip_codebook(bit_reader &in)
{
    if (in.read(24) != 0x564342)
        return false;
    const std::uint32_t dimensions = in.read(16);
    const std::uint32_t entries = in.read(24);
    if (dimensions == 0) // no vectors; their lookup table would have no end
        return false;
    if (in.read(1) == 0) { // lengths one by one
        const bool sparse = in.read(1) != 0;
        // The overrun test matters here: entries can be close to 2^24, and a truncated header
        // would otherwise keep the loop running on zeros.
        for (std::uint32_t e = 0; e < entries && !in.overrun; ++e) {
            // In a sparse book a presence bit comes before each entry, and an absent entry has no
            // length field. A dense book has no presence bits, so none may be read.
            if (!sparse || in.read(1) != 0)
                in.read(5);
        }
    } else { // lengths in runs
        std::uint32_t length = in.read(5) + 1;
        for (std::uint32_t e = 0; e < entries && !in.overrun;) {
            // The width of the run field shrinks with the entries left: with 10 left it is 4 bits,
            // and after a run of 6 leaves 4 it is 3 bits.
            const std::uint32_t run = in.read(ilog(entries - e));
            e += run;
            // A run may not pass the last entry, and lengths end at 32. Since length grows on each
            // pass, even runs of 0 cannot keep the loop going.
            if (e > entries || length++ > 32)
                return false;
        }
    }
    const std::uint32_t lookup = in.read(4);
    if (lookup == 1 || lookup == 2) {
        in.read(32); // minimum
        in.read(32); // delta
        const std::uint32_t value_bits = in.read(4) + 1;
        in.read(1); // sequence flag
        // Type 1 stores one shared set of values, type 2 a value for each dimension of each entry.
        // For 81 entries of 4 dimensions that is 3 values against 324.
        const std::uint64_t values = lookup == 1 ? lookup1_values(entries, dimensions)
                                                 : std::uint64_t{entries} * dimensions;
        in.skip(values * value_bits);
    } else if (lookup != 0) {
        return false;
    }
    // Missing bits read as 0 and can pass the checks above, so truncation has to be tested at the
    // end.
    return !in.overrun;
}

bool skip_floor(bit_reader &in)
{
    const std::uint32_t type = in.read(16);
    if (type == 0) {
        in.read(8);                                  // order
        in.read(16);                                 // rate
        in.read(16);                                 // bark map size
        in.read(6);                                  // amplitude bits
        in.read(8);                                  // amplitude offset
        in.skip(std::uint64_t{in.read(4) + 1} * 8); // books
        return !in.overrun;
    }
    if (type != 1)
        return false;
    const std::uint32_t partitions = in.read(5);
    // A 5-bit count is at most 31, so the array holds every partition.
    std::uint32_t partition_class[32];
    std::uint32_t classes = 0;
    for (std::uint32_t p = 0; p < partitions; ++p) {
        partition_class[p] = in.read(4);
        // Classes are described up to the highest number used, even those no partition names:
        // partitions of classes 0, 2 and 0 mean 3 class descriptions follow.
        classes = std::max(classes, partition_class[p] + 1);
    }
    // Class numbers have 4 bits, so there are at most 16.
    std::uint32_t class_dimensions[16];
    for (std::uint32_t c = 0; c < classes; ++c) {
        class_dimensions[c] = in.read(3) + 1;
        const std::uint32_t subclasses = in.read(2);
        if (subclasses != 0)
            in.read(8); // master book
        // There are 2^subclasses books of 8 bits: 1 book for the value 0, 8 books for 3.
        in.skip(std::uint64_t{1u << subclasses} * 8);
    }
    in.read(2); // multiplier
    const int range_bits = static_cast<int>(in.read(4));
    // Each partition holds as many positions as its class has dimensions, each range_bits wide.
    // The classes had to be kept until here because the width comes after them.
    for (std::uint32_t p = 0; p < partitions; ++p)
        in.skip(std::uint64_t{class_dimensions[partition_class[p]]} * static_cast<std::uint64_t>(range_bits));
    return !in.overrun;
}

bool skip_residue(bit_reader &in)
{
    if (in.read(16) > 2)
        return false;
    in.read(24); // begin
    in.read(24); // end
    in.read(24); // partition size
    const std::uint32_t classifications = in.read(6) + 1;
    in.read(8); // class book
    std::uint32_t books = 0;
    for (std::uint32_t c = 0; c < classifications; ++c) {
        std::uint32_t cascade = in.read(3);
        // The low 3 bits come first, and the high 5 only if the flag between them is set.
        if (in.read(1) != 0)
            cascade |= in.read(5) << 3;
        // Each set bit stands for one book number stored later. A low part of 5 and a high part of
        // 1 give 8 + 5 = 13, which has 3 bits set, so 3 books or 24 bits.
        for (; cascade != 0; cascade >>= 1)
            books += cascade & 1u;
    }
    in.skip(std::uint64_t{books} * 8);
    return !in.overrun;
}

// channels must be at least 1, because channels - 1 would wrap below; read_vorbis_modes checks it
// first.
bool skip_mapping(bit_reader &in, std::uint32_t channels)
{
    if (in.read(16) != 0)
        return false;
    const std::uint32_t submaps = in.read(1) != 0 ? in.read(4) + 1 : 1;
    if (in.read(1) != 0) {
        const std::uint32_t steps = in.read(8) + 1;
        // A coupling step names two channels, each in just enough bits for the highest channel
        // number: 1 bit each for stereo, 3 bits each for 6 channels.
        in.skip(std::uint64_t{steps} * 2 * static_cast<std::uint64_t>(ilog(channels - 1)));
    }
    if (in.read(2) != 0)
        return false;
    // The channels' submap numbers are stored only when there is more than one submap to choose
    // from.
    if (submaps > 1)
        in.skip(std::uint64_t{channels} * 4);
    in.skip(std::uint64_t{submaps} * 24); // time, floor, residue
    return !in.overrun;
}

} // namespace

// Walks through the whole setup header because the modes come last in it. The result may be partly
// filled when this returns false, as the block sizes are set before the setup header is read, so
// modes is usable only after true.
bool read_vorbis_modes(const unsigned char *identification, std::size_t identification_size,
                       const unsigned char *setup, std::size_t setup_size, vorbis_modes &modes)
{
    bit_reader id{identification, identification_size};
    if (!header_start(id, 1) || id.read(32) != 0)
        return false;
    const std::uint32_t channels = id.read(8);
    id.skip(32 * 4); // rate, bitrates
    // The two reads run from left to right, as the declarators are sequenced, so the short size is
    // taken from the first 4 bits.
    const std::uint32_t small = id.read(4), large = id.read(4);
    // The sizes are powers of two from 2^6 = 64 to 2^13 = 8192, the short one not above the long
    // one. The single bit read first is the framing bit, which must be 1.
    if (id.read(1) != 1 || id.overrun || channels == 0 || small < 6 || large > 13 || small > large)
        return false;
    modes.block_size[0] = 1 << small;
    modes.block_size[1] = 1 << large;

    bit_reader in{setup, setup_size};
    if (!header_start(in, 5))
        return false;
    // Counts are stored less one, so there is at least one of each part.
    for (std::uint32_t n = in.read(8) + 1; n > 0; --n) {
        if (!skip_codebook(in))
            return false;
    }
    for (std::uint32_t n = in.read(6) + 1; n > 0; --n) {
        if (in.read(16) != 0) // time domain transforms: placeholders
            return false;
    }
    for (std::uint32_t n = in.read(6) + 1; n > 0; --n) {
        if (!skip_floor(in))
            return false;
    }
    for (std::uint32_t n = in.read(6) + 1; n > 0; --n) {
        if (!skip_residue(in))
            return false;
    }
    for (std::uint32_t n = in.read(6) + 1; n > 0; --n) {
        if (!skip_mapping(in, channels))
            return false;
    }
    const std::uint32_t count = in.read(6) + 1;
    modes.long_block.assign(count, false);
    for (std::uint32_t m = 0; m < count; ++m) {
        modes.long_block[m] = in.read(1) != 0;
        if (in.read(16) != 0 || in.read(16) != 0) // window and transform types
            return false;
        in.read(8); // mapping
    }
    // The framing bit must follow the last mode directly, so this also catches most cases where a
    // skip above consumed the wrong number of bits.
    return in.read(1) == 1 && !in.overrun;
}

bool read_audio_packet_header(const vorbis_modes &modes, const unsigned char *packet, std::size_t size,
                              audio_packet_header &header)
{
    bit_reader in{packet, size};
    // The test for an empty table must come first, since size() - 1 would wrap below. A first bit
    // of 1 marks a header packet, not audio.
    if (modes.long_block.empty() || in.read(1) != 0)
        return false;
    // With one mode the number takes no bits, with two modes 1 bit, with five 3 bits. Three bits
    // can name modes up to 7, hence the range check that follows.
    const std::uint32_t mode = in.read(ilog(static_cast<std::uint32_t>(modes.long_block.size() - 1)));
    if (in.overrun || mode >= modes.long_block.size())
        return false;
    header.mode = static_cast<int>(mode);
    header.long_block = modes.long_block[mode];
    // A short block's header carries no window flags, so they are left false instead of being read
    // from the audio data.
    header.previous_long = header.next_long = false;
    if (header.long_block) {
        header.previous_long = in.read(1) != 0;
        header.next_long = in.read(1) != 0;
    }
    return !in.overrun;
}

// libvorbis's state for a segment's encoder or a scout, and whether the
// end of its audio was given.
struct vorbis_segment_state {
    vorbis_state vorbis;
    bool finished = false;
};

// Constructor and destructor are defined here because the unique_ptr needs the complete
// vorbis_segment_state to delete it, and the header only declares that type.
vorbis_segment_encoder::vorbis_segment_encoder() = default;
vorbis_segment_encoder::~vorbis_segment_encoder() = default;

// Keeps the first reason, since later failures are often its consequences, and returns false so
// that callers can return the call itself.
bool vorbis_segment_encoder::fail(const char *why)
{
    if (failure.empty())
        failure = why;
    return false;
}

bool vorbis_segment_encoder::start(double quality, std::int64_t first_frame)
{
    first = first_frame;
    state.reset(new (std::nothrow) vorbis_segment_state);
    if (state == nullptr)
        return fail("out of memory");
    vorbis_state &s = state->vorbis;
    // As ogg_stream.cpp sets the encoder up, so that the codebooks are its.
    if (const char *why = s.start(quality))
        return fail(why);
    ogg_packet h[3];
    if (vorbis_analysis_headerout(&s.dsp, &s.comment, &h[0], &h[1], &h[2]) != 0)
        return fail("the Vorbis encoder could not make its headers");
    try {
        // The packets point into memory that libvorbis owns, so the bytes are copied to last as
        // long as the encoder object.
        for (int i = 0; i < 3; ++i)
            headers[i].assign(h[i].packet, h[i].packet + h[i].bytes);
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    }
    // The mode table must be ready before audio is fed, because take_blocks parses each packet's
    // header with it.
    if (!read_vorbis_modes(headers[0].data(), headers[0].size(), headers[2].data(), headers[2].size(),
                           mode_table))
        return fail("the Vorbis encoder's headers could not be read");
    s.grow_buffer();
    return true;
}

// Analyses every block the audio so far makes and keeps its packet.
bool vorbis_segment_encoder::take_blocks()
{
    vorbis_state &s = state->vorbis;
    while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
        // vorbis_analysis gets no packet because the block goes through libvorbis's bitrate
        // management, and the flush below hands out the finished packets.
        if (vorbis_analysis(&s.block, nullptr) != 0 || vorbis_bitrate_addblock(&s.block) != 0)
            return fail("the Vorbis encoder failed on a block");
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&s.dsp, &packet) == 1) {
            segment_packet p;
            // An offset rather than a pointer, as bytes may move when it grows.
            p.offset = bytes.size();
            p.size = static_cast<std::size_t>(packet.bytes);
            // libvorbis counts from the first frame it was fed. With first at 10240, its position
            // 1024 becomes 11264 on the track, which makes granules from different encoders
            // comparable.
            p.granule = packet.granulepos + first;
            p.last = packet.e_o_s != 0;
            if (!read_audio_packet_header(mode_table, packet.packet, p.size, p.header))
                return fail("the Vorbis encoder made a packet that could not be read");
            try {
                // Bytes go in before their record. If push_back then fails, the extra bytes are
                // referred to by no packet.
                bytes.insert(bytes.end(), packet.packet, packet.packet + packet.bytes);
                audio.push_back(p);
            } catch (const std::bad_alloc &) {
                return fail("out of memory");
            }
        }
    }
    return true;
}

bool vorbis_segment_encoder::write(const unsigned char *pcm, std::size_t frames)
{
    if (state == nullptr || state->finished || !failure.empty())
        return fail("the Vorbis encoder is not ready");
    const char *why = state->vorbis.feed(pcm, frames, [&](int chunk) {
        // Counted as each chunk goes in, so that frames_fed() gives the track frame at which
        // join_segments must resume feeding.
        fed += chunk;
        return take_blocks();
    });
    // A null result is success. An empty message still returns false but records nothing, so a
    // reason already set by take_blocks stands.
    return why == nullptr || (*why != '\0' && fail(why));
}

bool vorbis_segment_encoder::finish()
{
    if (state == nullptr || state->finished || !failure.empty())
        return fail("the Vorbis encoder is not ready");
    state->finished = true;
    // Zero frames tell libvorbis that the audio has ended. It then releases the blocks it was
    // holding back and marks the last one, so take_blocks must run once more.
    if (vorbis_analysis_wrote(&state->vorbis.dsp, 0) != 0)
        return fail("the Vorbis encoder refused the end of the audio");
    return take_blocks();
}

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
    // is a task, and the longest ones end a run last).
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

vorbis_block_scout::vorbis_block_scout() = default;
vorbis_block_scout::~vorbis_block_scout() = default;

bool vorbis_block_scout::fail(const char *why)
{
    if (failure.empty())
        failure = why;
    return false;
}

// Sets up libvorbis as the encoder's start does, at the same quality, since the scouted blocks
// stand for the encoder's. No headers are made because no packet is parsed.
bool vorbis_block_scout::start(double quality, std::int64_t first_frame)
{
    first = first_frame;
    state.reset(new (std::nothrow) vorbis_segment_state);
    if (state == nullptr)
        return fail("out of memory");
    vorbis_state &s = state->vorbis;
    if (const char *why = s.start(quality))
        return fail(why);
    s.grow_buffer();
    return true;
}

bool vorbis_block_scout::take_blocks()
{
    vorbis_state &s = state->vorbis;
    // Blocks are taken out but not analysed, which saves the cost of encoding. Their size and
    // neighbours are already decided at this point.
    while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
        // offset, size and mode keep their zeros, so these records must not be used to look up
        // packet bytes.
        segment_packet p;
        p.granule = s.block.granulepos + first;
        p.last = s.block.eofflag != 0;
        p.header.long_block = s.block.W != 0;
        // Flags are set for long blocks only, as read_audio_packet_header does, so
        // find_segment_seam can treat scouted and encoded blocks alike.
        p.header.previous_long = p.header.long_block && s.block.lW != 0;
        p.header.next_long = p.header.long_block && s.block.nW != 0;
        try {
            found.push_back(p);
        } catch (const std::bad_alloc &) {
            return fail("out of memory");
        }
    }
    return true;
}

bool vorbis_block_scout::write(const unsigned char *pcm, std::size_t frames)
{
    if (state == nullptr || state->finished || !failure.empty())
        return fail("the Vorbis encoder is not ready");
    const char *why = state->vorbis.feed(pcm, frames, [&](int) { return take_blocks(); });
    return why == nullptr || (*why != '\0' && fail(why));
}

bool vorbis_block_scout::finish()
{
    if (state == nullptr || state->finished || !failure.empty())
        return fail("the Vorbis encoder is not ready");
    state->finished = true;
    if (vorbis_analysis_wrote(&state->vorbis.dsp, 0) != 0)
        return fail("the Vorbis encoder refused the end of the audio");
    return take_blocks();
}

namespace {

// Frames read at a time. The buffer given to scout_frames must hold this many frames.
constexpr std::size_t READ_FRAMES = 65536;

// Feeds frames [from, to) of the track to a scout.
bool scout_frames(vorbis_block_scout &scout, std::int64_t from, std::int64_t to, pcm_reader read, void *context,
                  std::vector<unsigned char> &buffer)
{
    for (std::int64_t at = from; at < to;) {
        // The last read is cut to what remains: 150000 frames go as 65536, 65536 and 18928.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(READ_FRAMES)));
        // When the reader is what fails, the scout's error stays empty; callers use that to tell
        // which of the two went wrong.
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
    // A single segment starts at frame 0 and has no start to place, so the track is not read at
    // all.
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
    // The last cut is the end of the last span but one, whose feed_end already covers the search
    // window after it. The rest of the track is not needed, and the scout is not finished, so its
    // blocks have no trimmed end.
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

// Changes only spans[k] and, on failure, error. The first span and an index past the end are left
// as they are, with success.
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
    // The previous span ends at this segment's cut, so its feed_end includes the search window and
    // look-ahead needed here.
    const std::int64_t feed_end = spans[k - 1].feed_end;
    return shift_segment_start(spans[k], track_blocks, spans[k].cut + plan.search_frames,
                               [&](std::int64_t begin, const auto &judge) {
                                   // A new scout for each shift, because the block choice depends
                                   // on the frame where feeding began.
                                   vorbis_block_scout scout;
                                   if (!scout.start(quality, begin) ||
                                       !scout_frames(scout, begin, feed_end, read, context, buffer)) {
                                       error = scout.error().empty() ? "the audio could not be read" : scout.error();
                                       return false;
                                   }
                                   // judge gets a reference to the scout's own list, so it must
                                   // run before the scout goes out of scope.
                                   judge(scout.blocks());
                                   return true;
                               });
}

bool place_segment_starts(std::vector<segment_span> &spans, const segment_plan &plan, double quality,
                          pcm_reader read, void *context, std::string &error)
{
    std::vector<segment_packet> blocks;
    // One pass over the track serves all the segments, since the blocks it finds do not depend on
    // their starts.
    if (!scout_track(spans, quality, read, context, blocks, error))
        return false;
    for (std::size_t k = 1; k < spans.size(); ++k) {
        if (!place_segment_start(spans, k, plan, quality, blocks, read, context, error))
            return false;
    }
    return true;
}

namespace {
// Copies packets [from, to) to the end of out. If memory runs out, those already copied stay
// there, so the caller must give up the joined stream.
bool take_packets(const vorbis_segment_encoder &e, std::size_t from, std::size_t to, joined_stream &out)
{
    try {
        for (std::size_t i = from; i < to; ++i) {
            const segment_packet &p = e.packets()[i];
            joined_packet j;
            // The bytes are copied because join_segments releases the encoder afterwards.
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
    // Checks all the encoders before anything is written to out or released.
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
    // The first encoder's headers serve the whole stream, so packets of the others decode properly
    // only if their setup is the same.
    for (int i = 0; i < 3; ++i)
        out.headers[i] = encoders[0]->header(i);
    // current is the encoder whose packets are being carried on, and from its first packet not yet
    // in out. After an uncut seam current stays behind, so it need not be k - 1.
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
            // Released as soon as its packets are copied, so that both copies of a segment are not
            // held longer than needed.
            encoders[current].reset();
            current = k;
            from = seam.later_begin;
            continue;
        }
        // No seam: the earlier encoder goes on through this segment.
        out.uncut.push_back(spans[k].cut);
        // Feeding resumes at the frame after the last one fed. If the encoder stopped at 500000
        // and span k feeds to 900000, more is asked for 400000 frames from 500000. This must be
        // done before the next pass, which searches the packets it adds.
        const std::int64_t at = earlier.frames_fed();
        if (!more(context, at, spans[k].feed_end - at, earlier) ||
            (k + 1 == encoders.size() && !earlier.finish())) {
            error = earlier.error().empty() ? "the audio could not be read" : earlier.error();
            return false;
        }
        // The segment's own encoder is dropped unused, since the earlier one has now covered its
        // frames.
        encoders[k].reset();
    }
    vorbis_segment_encoder &last = *encoders[current];
    // The rest of the last encoder in use, including the packet that ends the stream. With one
    // segment the loop above does not run and this copies all of it.
    if (!take_packets(last, from, last.packets().size(), out)) {
        error = "out of memory";
        return false;
    }
    encoders[current].reset();
    return true;
}
