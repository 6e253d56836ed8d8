/*
 * Feeds PCM to libvorbis and turns each block it gives back into a segment_packet whose granule
 * counts from the track's start. vorbis_feed holds the shared path: write() and finish() hand over
 * audio, then take_blocks() drains what is ready. The segment encoder analyses the blocks and
 * stores packet bytes, while the scout copies only their granules and flags. start() comes first,
 * and after a failure or finish() no more audio is taken.
 */
#include "formats/vorbis_segment_encoder.h"

#include "formats/vorbis_state.h"

#include <vorbis/codec.h>

#include <new>

// libvorbis's state for a segment's encoder or a scout, and whether the
// end of its audio was given.
struct vorbis_segment_state {
    vorbis_state vorbis;
    bool finished = false;
};

vorbis_feed::vorbis_feed() = default;
// Defined here, where vorbis_segment_state is complete, because the unique_ptr's deleter needs the
// whole type.
vorbis_feed::~vorbis_feed() = default;

bool vorbis_feed::fail(const char *why)
{
    if (failure.empty())
        failure = why;
    return false;
}

bool vorbis_feed::start_analysis(double quality, std::int64_t first_frame)
{
    first = first_frame;
    state.reset(new (std::nothrow) vorbis_segment_state);
    if (state == nullptr)
        return fail("out of memory");
    // As ogg_stream.cpp sets the encoder up, so that the codebooks are its.
    if (const char *why = state->vorbis.start(quality))
        return fail(why);
    return true;
}

int vorbis_feed::block_size(bool long_block) const
{
    return state == nullptr ? 0 : static_cast<int>(vorbis_info_blocksize(&state->vorbis.info, long_block ? 1 : 0));
}

bool vorbis_feed::write(const unsigned char *pcm, std::size_t frames)
{
    if (state == nullptr || state->finished || !failure.empty())
        return fail("the Vorbis encoder is not ready");
    const char *why = state->vorbis.feed(pcm, frames, [&](int chunk) {
        fed += chunk;
        return take_blocks();
    });
    // An empty string returns false without calling fail(), so a reason kept by take_blocks()
    // stands.
    return why == nullptr || (*why != '\0' && fail(why));
}

bool vorbis_feed::finish()
{
    if (state == nullptr || state->finished || !failure.empty())
        return fail("the Vorbis encoder is not ready");
    // Set before the call, so the end is given at most once even if libvorbis refuses it. Writing
    // 0 frames is how libvorbis is told of the end, after which the last blocks come out.
    state->finished = true;
    if (vorbis_analysis_wrote(&state->vorbis.dsp, 0) != 0)
        return fail("the Vorbis encoder refused the end of the audio");
    return take_blocks();
}

bool vorbis_segment_encoder::start(double quality, std::int64_t first_frame)
{
    if (!start_analysis(quality, first_frame))
        return false;
    vorbis_state &s = state->vorbis;
    ogg_packet h[3];
    if (vorbis_analysis_headerout(&s.dsp, &s.comment, &h[0], &h[1], &h[2]) != 0)
        return fail("the Vorbis encoder could not make its headers");
    try {
        // Copied because the packets point into memory that libvorbis owns.
        for (int i = 0; i < 3; ++i)
            headers[i].assign(h[i].packet, h[i].packet + h[i].bytes);
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    }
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
        // With no packet passed, the analysed block goes through libvorbis's bitrate management,
        // and the finished packet is collected by the flush loop below.
        if (vorbis_analysis(&s.block, nullptr) != 0 || vorbis_bitrate_addblock(&s.block) != 0)
            return fail("the Vorbis encoder failed on a block");
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&s.dsp, &packet) == 1) {
            segment_packet p;
            // An offset and not a pointer, since bytes may move when it grows; it must be taken
            // before the insert.
            p.offset = bytes.size();
            p.size = static_cast<std::size_t>(packet.bytes);
            // libvorbis counts from the first frame it was fed: a granule of 1,024 in an encoder
            // started at frame 40,960 becomes 41,984.
            p.granule = packet.granulepos + first;
            p.last = packet.e_o_s != 0;
            if (!read_audio_packet_header(mode_table, packet.packet, p.size, p.header))
                return fail("the Vorbis encoder made a packet that could not be read");
            try {
                bytes.insert(bytes.end(), packet.packet, packet.packet + packet.bytes);
                audio.push_back(p);
            } catch (const std::bad_alloc &) {
                return fail("out of memory");
            }
        }
    }
    return true;
}

bool vorbis_block_scout::start(double quality, std::int64_t first_frame)
{
    if (!start_analysis(quality, first_frame))
        return false;
    state->vorbis.grow_buffer();
    return true;
}

// Notes each block the audio so far makes, without analysing it.
bool vorbis_block_scout::take_blocks()
{
    vorbis_state &s = state->vorbis;
    while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
        segment_packet p;
        p.granule = s.block.granulepos + first;
        p.last = s.block.eofflag != 0;
        p.header.long_block = s.block.W != 0;
        // Kept false for a short block, as read_audio_packet_header() does, so that scouted and
        // encoded blocks carry the same flags.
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
