#include "formats/wav_format.h"

#include "audio/pcm.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>

namespace {

// Fields of the header that never change.
constexpr std::uint32_t FMT_CHUNK_SIZE = 16; // the PCM format record
constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint32_t RIFF_SIZE_BEYOND_DATA = 36; // "WAVE" (4) + fmt chunk (8 + 16) + data chunk header (8)

// The sampler chunk: nine 4-byte fields, then one 24-byte loop record.
constexpr std::uint32_t SMPL_BODY_SIZE = SMPL_CHUNK_SIZE - 8; // less the chunk header
constexpr std::uint32_t NO_MAKER = 0;                          // manufacturer, product: no particular sampler
constexpr std::uint32_t SAMPLE_PERIOD_NS = 1000000000 / FRAMES_PER_SECOND; // 22,675 ns, cut to whole
constexpr std::uint32_t UNITY_NOTE = 60;      // MIDI middle C plays the audio at its own pitch
constexpr std::uint32_t NO_PITCH_FRACTION = 0; // no fine tuning above the unity note
constexpr std::uint32_t NO_SMPTE = 0;          // SMPTE format and offset: none
constexpr std::uint32_t NO_SAMPLER_DATA = 0;   // no bytes after the loop records
constexpr std::uint32_t CUE_POINT_ID = 1;      // the loop start's cue point, which the smpl loop names
constexpr std::uint32_t LOOP_FORWARD = 0;      // loop type 0: forward
constexpr std::uint32_t NO_LOOP_FRACTION = 0;  // the loop ends on a whole frame
constexpr std::uint32_t PLAY_FOREVER = 0;      // play count 0: repeat without end

// The cue chunk: the count of points, then one 24-byte point; and the
// LIST/adtl chunk: its type, then one labl chunk of the point's id and
// its text, ended by two NULs so that the chunk's size is even: a reader
// that steps over chunks without their pad bytes (vgmstream does) stays
// on them.
constexpr std::uint32_t CUE_CHUNK_SIZE = 36;
constexpr std::uint32_t CUE_BODY_SIZE = CUE_CHUNK_SIZE - 8;
constexpr std::uint32_t ONE_CUE_POINT = 1;
constexpr std::uint32_t CUE_IN_DATA_CHUNK = 0;      // chunk start, block start: the data chunk, no wave list
constexpr char CUE_LABEL[5] = "loop";               // written with two NULs
constexpr std::uint32_t LABL_BODY_SIZE = 4 + 4 + 2; // the id, the text, its NULs
constexpr std::uint32_t ADTL_BODY_SIZE = 4 + 8 + LABL_BODY_SIZE; // "adtl" and the labl chunk

struct smpl_loop {
    std::uint32_t cue_point_id;
    std::uint32_t type;
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t fraction;
    std::uint32_t play_count;
};

struct smpl_fields {
    std::uint32_t manufacturer;
    std::uint32_t product;
    std::uint32_t sample_period;
    std::uint32_t midi_unity_note;
    std::uint32_t midi_pitch_fraction;
    std::uint32_t smpte_format;
    std::uint32_t smpte_offset;
    smpl_loop loops[1];
    std::uint32_t sampler_data;
};

// Puts out fields one after another, little-endian. Used in constant
// expressions below, where writing past the end fails the build.
template <std::size_t N>
struct byte_writer {
    unsigned char bytes[N] = {};
    std::size_t at = 0;

    constexpr void tag(const char (&text)[5])
    {
        for (int i = 0; i < 4; ++i)
            bytes[at++] = static_cast<unsigned char>(text[i]);
    }
    constexpr void u16(std::uint16_t v)
    {
        bytes[at++] = static_cast<unsigned char>(v & 0xff);
        bytes[at++] = static_cast<unsigned char>(v >> 8);
    }
    constexpr void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at++] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
    }
    // A record of 4-byte fields, each as u32 puts it, in order.
    constexpr void u32s(std::initializer_list<std::uint32_t> fields)
    {
        for (const std::uint32_t v : fields)
            u32(v);
    }
};

constexpr byte_writer<WAV_HEADER_SIZE> header_bytes(std::uint32_t data_length, std::uint32_t chunks_after)
{
    byte_writer<WAV_HEADER_SIZE> w;
    w.tag("RIFF");
    w.u32(data_length + RIFF_SIZE_BEYOND_DATA + chunks_after);
    w.tag("WAVE");
    w.tag("fmt ");
    w.u32(FMT_CHUNK_SIZE);
    w.u16(FORMAT_PCM);
    w.u16(CHANNELS);
    w.u32(FRAMES_PER_SECOND);
    w.u32(BYTES_PER_SECOND);                            // byte rate
    w.u16(BYTES_PER_FRAME);                             // block align
    w.u16(BITS_PER_SAMPLE);
    w.tag("data");
    w.u32(data_length);
    return w;
}

constexpr byte_writer<SMPL_CHUNK_SIZE> smpl_bytes(const smpl_fields &f)
{
    byte_writer<SMPL_CHUNK_SIZE> w;
    w.tag("smpl");
    w.u32s({SMPL_BODY_SIZE, f.manufacturer, f.product, f.sample_period, f.midi_unity_note, f.midi_pitch_fraction,
            f.smpte_format, f.smpte_offset, static_cast<std::uint32_t>(std::size(f.loops)), f.sampler_data});
    for (const smpl_loop &loop : f.loops)
        w.u32s({loop.cue_point_id, loop.type, loop.start, loop.end, loop.fraction, loop.play_count});
    return w;
}

constexpr byte_writer<CUE_CHUNKS_SIZE> cue_bytes(std::uint32_t first_frame)
{
    byte_writer<CUE_CHUNKS_SIZE> w;
    w.tag("cue ");
    w.u32s({CUE_BODY_SIZE, ONE_CUE_POINT});
    // The point: its id, its place in play order, then where it lies: the
    // data chunk's frame first_frame.
    w.u32s({CUE_POINT_ID, first_frame});
    w.tag("data");
    w.u32s({CUE_IN_DATA_CHUNK, CUE_IN_DATA_CHUNK, first_frame});
    w.tag("LIST");
    w.u32(ADTL_BODY_SIZE);
    w.tag("adtl");
    w.tag("labl");
    w.u32s({LABL_BODY_SIZE, CUE_POINT_ID});
    w.tag(CUE_LABEL);
    w.u16(0); // the text's NUL, and one more for an even size
    return w;
}

constexpr smpl_fields one_loop(const sample_loop &loop)
{
    return {NO_MAKER,
            NO_MAKER,
            SAMPLE_PERIOD_NS,
            UNITY_NOTE,
            NO_PITCH_FRACTION,
            NO_SMPTE,
            NO_SMPTE,
            {{CUE_POINT_ID, LOOP_FORWARD, loop.first_frame, loop.last_frame, NO_LOOP_FRACTION, PLAY_FOREVER}},
            NO_SAMPLER_DATA};
}

// Every field fills its chunk exactly.
static_assert(header_bytes(0, 0).at == WAV_HEADER_SIZE, "the header's fields fill 44 bytes");
static_assert(smpl_bytes(one_loop({0, 0})).at == SMPL_CHUNK_SIZE, "the smpl chunk's fields fill 68 bytes");
static_assert(cue_bytes(0).at == CUE_CHUNKS_SIZE && CUE_CHUNKS_SIZE == CUE_CHUNK_SIZE + 8 + ADTL_BODY_SIZE,
              "the cue and adtl chunks' fields fill 66 bytes");

template <typename Chunk, std::size_t N>
Chunk to_chunk(const byte_writer<N> &w)
{
    Chunk chunk = {};
    for (std::size_t i = 0; i < N; ++i)
        chunk.bytes[i] = w.bytes[i];
    return chunk;
}

// The comment names a WAV's INFO chunk has a field for, in the order
// written.
struct info_field {
    const char *name;
    char id[5];
};
constexpr info_field INFO_FIELDS[] = {
    {"TITLE", "INAM"}, {"ALBUM", "IPRD"},       {"ARTIST", "IART"},  {"DATE", "ICRD"},
    {"GENRE", "IGNR"}, {"TRACKNUMBER", "ITRK"}, {"COMMENT", "ICMT"},
};
constexpr const char *REPEATED_VALUE_SEPARATOR = "; ";

void put_tag(std::vector<unsigned char> &bytes, const char *id)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(id[i]));
}

void put_u32(std::vector<unsigned char> &bytes, std::size_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}

void set_u32(std::vector<unsigned char> &bytes, std::size_t at, std::size_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

} // namespace

std::vector<unsigned char> make_info_chunk(const std::vector<tag_comment> &comments)
{
    std::vector<unsigned char> bytes;
    for (const info_field &field : INFO_FIELDS) {
        bool found = false;
        std::string text;
        for (const tag_comment &comment : comments) {
            if (!same_tag_name(comment.name, field.name))
                continue;
            if (found)
                text += REPEATED_VALUE_SEPARATOR;
            text += comment.value;
            found = true;
        }
        if (!found)
            continue;
        if (bytes.empty()) {
            put_tag(bytes, "LIST");
            put_u32(bytes, 0); // the size, set below
            put_tag(bytes, "INFO");
        }
        put_tag(bytes, field.id);
        put_u32(bytes, text.size() + 1); // the text and its NUL
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        if (bytes.size() % 2 != 0)
            bytes.push_back(0); // the pad byte of an odd-sized field
    }
    if (!bytes.empty())
        set_u32(bytes, 4, bytes.size() - 8); // all but "LIST" and the size itself
    return bytes;
}

wav_header make_wav_header(std::uint32_t data_length, std::uint32_t chunks_after)
{
    return to_chunk<wav_header>(header_bytes(data_length, chunks_after));
}

smpl_chunk make_smpl_chunk(const sample_loop &loop)
{
    return to_chunk<smpl_chunk>(smpl_bytes(one_loop(loop)));
}

cue_chunks make_cue_chunks(const sample_loop &loop)
{
    return to_chunk<cue_chunks>(cue_bytes(loop.first_frame));
}
