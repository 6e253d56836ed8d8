
/*
 * Feeds 16-bit stereo PCM to libvorbis's analysis stage. The start method builds four libvorbis
 * objects, each on the one before, and raises a flag after each, which clear reads to undo a setup
 * that stopped halfway. Audio can be written only after start has returned null.
 */
#include "formats/vorbis_state.h"

#include "audio/pcm.h"

#include <vorbis/vorbisenc.h>

namespace {
constexpr float SAMPLE_SCALE = 32768.0f;
} // namespace

void vorbis_state::clear()
{
    // Reverse order of setup, since the block refers to the dsp state and that to the info.
    if (block_ready)
        vorbis_block_clear(&block);
    if (dsp_ready)
        vorbis_dsp_clear(&dsp);
    if (comment_ready)
        vorbis_comment_clear(&comment);
    if (info_ready)
        vorbis_info_clear(&info);
    block_ready = dsp_ready = comment_ready = info_ready = false;
}

const char *vorbis_state::start(double quality)
{
    vorbis_info_init(&info);
    // Set before the quality is tried, so a refusal still gets the info cleared.
    info_ready = true;
    // Quality 5 becomes 0.5.
    if (vorbis_encode_init_vbr(&info, CHANNELS, FRAMES_PER_SECOND, static_cast<float>(quality * 0.1)) != 0)
        return "the Vorbis encoder refused the quality";
    vorbis_comment_init(&comment);
    comment_ready = true;
    if (vorbis_analysis_init(&dsp, &info) != 0)
        return "the Vorbis encoder could not start";
    dsp_ready = true;
    if (vorbis_block_init(&dsp, &block) != 0)
        return "the Vorbis encoder could not start";
    block_ready = true;
    return nullptr;
}

void vorbis_state::grow_buffer()
{
    vorbis_analysis_buffer(&dsp, 4 * static_cast<int>(vorbis_info_blocksize(&info, 1)) + VORBIS_CHUNK_FRAMES);
}

bool vorbis_state::write_chunk(const unsigned char *pcm, int frames)
{
    // Interleaved samples are split into one float array per channel; -32768 becomes -1.0.
    float **channels = vorbis_analysis_buffer(&dsp, frames);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < CHANNELS; ++c) {
            channels[c][i] = static_cast<float>(load_sample(pcm)) / SAMPLE_SCALE;
            pcm += BYTES_PER_SAMPLE;
        }
    }
    return vorbis_analysis_wrote(&dsp, frames) == 0;
}
