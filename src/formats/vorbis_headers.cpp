/*
 * Walks the two headers and the start of an audio packet bit by bit, keeping only block sizes and
 * block flags. The modes end the setup header and nothing before them states its own length, so
 * the skip functions work out the width of each codebook, floor, residue and mapping from its
 * fields; one bit miscounted would shift all that follows. read_vorbis_modes() must succeed first,
 * as its table sets the width of the mode number that read_audio_packet_header() reads.
 */
#include "formats/vorbis_headers.h"

#include <algorithm>
#include <cstdint>

namespace {

// A Vorbis packet's bits, each byte's lowest bit first.
struct bit_reader {
    const unsigned char *data;
    std::size_t size;
    std::size_t bit = 0;
    // Never cleared once set, so a run of reads can share one test at its end.
    bool overrun = false;

    // The first bit read becomes the lowest: bytes 0x34 0x12 read as 16 bits give 0x1234. A read
    // that runs out returns 0, not the bits gathered so far, and leaves the position at the end,
    // so later reads fail too; a read of 0 bits gives 0 and sets nothing.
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
        // Compares with the bits left instead of adding first, since a count derived from header
        // fields could wrap the position.
        if (bits > size * 8 - std::min<std::uint64_t>(bit, size * 8)) {
            overrun = true;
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
    // Each turn tries r + 1 and stops multiplying once the power passes entries, which keeps it
    // within 64 bits. For 80 entries of 4 dimensions, 2 gives 16 and fits, 3 gives 81 and does
    // not, so the result is 2.
    std::uint64_t r = 0;
    for (;;) {
        std::uint64_t power = 1;
        bool over = false;
        for (std::uint32_t d = 0; d < dimensions && !over; ++d) {
            power *= r + 1;
            over = power > entries;
        }
        if (over)
            return r;
        ++r;
    }
}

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
        // A sparse book stores a length only after a set flag: entries flagged 1, 0, 1 take 6 + 1
        // + 6 = 13 bits.
        for (std::uint32_t e = 0; e < entries && !in.overrun; ++e) {
            if (!sparse || in.read(1) != 0)
                in.read(5);
        }
    } else { // lengths in runs
        std::uint32_t length = in.read(5) + 1;
        for (std::uint32_t e = 0; e < entries && !in.overrun;) {
            // The count's width shrinks with the entries left: 4 bits for 8 entries, then 2 bits
            // once a run of 5 leaves 3. A run of 0 makes no progress, so the limit on length is
            // what ends a series of them.
            const std::uint32_t run = in.read(ilog(entries - e));
            e += run;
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
        const std::uint64_t values = lookup == 1 ? lookup1_values(entries, dimensions)
                                                 : std::uint64_t{entries} * dimensions;
        in.skip(values * value_bits);
    } else if (lookup != 0) {
        return false;
    }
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
    std::uint32_t partition_class[32];
    std::uint32_t classes = 0;
    // Five bits allow at most 31 partitions and four bits classes 0 to 15, so both arrays are
    // large enough. Classes are stored up to the highest one named, including any that no
    // partition uses.
    for (std::uint32_t p = 0; p < partitions; ++p) {
        partition_class[p] = in.read(4);
        classes = std::max(classes, partition_class[p] + 1);
    }
    std::uint32_t class_dimensions[16];
    for (std::uint32_t c = 0; c < classes; ++c) {
        class_dimensions[c] = in.read(3) + 1;
        const std::uint32_t subclasses = in.read(2);
        if (subclasses != 0)
            in.read(8); // master book
        in.skip(std::uint64_t{1u << subclasses} * 8);
    }
    in.read(2); // multiplier
    const int range_bits = static_cast<int>(in.read(4));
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
        // Each set bit means one book number. Low bits 5 and high bits 1 make 13, binary 1101, so
        // three books. The numbers follow the cascades of all classifications, hence the counting
        // first and one skip of 24 bits after.
        std::uint32_t cascade = in.read(3);
        if (in.read(1) != 0)
            cascade |= in.read(5) << 3;
        for (; cascade != 0; cascade >>= 1)
            books += cascade & 1u;
    }
    in.skip(std::uint64_t{books} * 8);
    return !in.overrun;
}

bool skip_mapping(bit_reader &in, std::uint32_t channels)
{
    if (in.read(16) != 0)
        return false;
    const std::uint32_t submaps = in.read(1) != 0 ? in.read(4) + 1 : 1;
    if (in.read(1) != 0) {
        const std::uint32_t steps = in.read(8) + 1;
        // A step names two channels, each in the bits the highest channel number needs: 1 for 2
        // channels, 3 for 6. channels must not be 0, or the subtraction would wrap;
        // read_vorbis_modes() rejects 0 before it gets here.
        in.skip(std::uint64_t{steps} * 2 * static_cast<std::uint64_t>(ilog(channels - 1)));
    }
    if (in.read(2) != 0)
        return false;
    if (submaps > 1)
        in.skip(std::uint64_t{channels} * 4);
    in.skip(std::uint64_t{submaps} * 24); // time, floor, residue
    return !in.overrun;
}

} // namespace

bool read_vorbis_modes(const unsigned char *identification, std::size_t identification_size,
                       const unsigned char *setup, std::size_t setup_size, vorbis_modes &modes)
{
    bit_reader id{identification, identification_size};
    if (!header_start(id, 1) || id.read(32) != 0)
        return false;
    const std::uint32_t channels = id.read(8);
    id.skip(32 * 4); // rate, bitrates
    const std::uint32_t small = id.read(4), large = id.read(4);
    if (id.read(1) != 1 || id.overrun || channels == 0 || small < 6 || large > 13 || small > large)
        return false;
    // Set before the setup header is read, so after a false return modes may be partly filled.
    modes.block_size[0] = 1 << small;
    modes.block_size[1] = 1 << large;

    bit_reader in{setup, setup_size};
    if (!header_start(in, 5))
        return false;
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
    return in.read(1) == 1 && !in.overrun;
}

bool read_audio_packet_header(const vorbis_modes &modes, const unsigned char *packet, std::size_t size,
                              audio_packet_header &header)
{
    bit_reader in{packet, size};
    if (modes.long_block.empty() || in.read(1) != 0)
        return false;
    // Just enough bits for the highest mode: none for one mode, 1 for two, 2 for three, where a
    // stored 3 is rejected below. The test for an empty table comes first because size() - 1 would
    // wrap. An empty packet passes the type bit, as it reads as 0, and is caught by overrun.
    const std::uint32_t mode = in.read(ilog(static_cast<std::uint32_t>(modes.long_block.size() - 1)));
    if (in.overrun || mode >= modes.long_block.size())
        return false;
    header.mode = static_cast<int>(mode);
    header.long_block = modes.long_block[mode];
    header.previous_long = header.next_long = false;
    if (header.long_block) {
        header.previous_long = in.read(1) != 0;
        header.next_long = in.read(1) != 0;
    }
    return !in.overrun;
}
