// The encoders of a Vorbis stream in segments (formats/vorbis_segments.h):
// a segment's encoder, which keeps its audio packets, and the block scout,
// which keeps only its block choice, both fed as every encoder of the
// program is (formats/vorbis_state.h) from a frame of the track on. Built
// only with libvorbis.
#pragma once

#include "formats/vorbis_headers.h"
#include "formats/vorbis_segments.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct vorbis_segment_state; // libvorbis's

// What a segment's encoder and a scout share: libvorbis's analysis, VBR at
// the quality as ogg_stream.cpp sets it up, so that the headers and
// codebooks of every segment are the same, fed 16-bit little-endian
// interleaved stereo frames from first_frame on, each block it makes
// handed to take_blocks(); the first failure kept.
class vorbis_feed {
public:
    vorbis_feed(const vorbis_feed &) = delete;
    vorbis_feed &operator=(const vorbis_feed &) = delete;

    bool write(const unsigned char *pcm, std::size_t frames);
    // The end of the track: the last packet's granule is the track's
    // frame count.
    bool finish();
    std::string error() const { return failure; }

    std::int64_t first_frame() const { return first; }
    std::int64_t frames_fed() const { return first + fed; }
    // The short (false) or long block's frames, once started.
    int block_size(bool long_block) const;

protected:
    vorbis_feed();
    virtual ~vorbis_feed();
    bool fail(const char *why);
    // libvorbis set up at quality as -q takes it (-1 to 10), fed from the
    // track's frame first_frame on; false with the reason kept.
    bool start_analysis(double quality, std::int64_t first_frame);
    // Takes every block the audio so far makes.
    virtual bool take_blocks() = 0;

    std::unique_ptr<vorbis_segment_state> state;
    std::int64_t first = 0, fed = 0;
    std::string failure;
};

// One encoder for one segment; keeps its audio packets, not pages.
class vorbis_segment_encoder final : public vorbis_feed {
public:
    // quality as -q takes it (-1 to 10); first_frame: the track's frame
    // the first frame fed is.
    bool start(double quality, std::int64_t first_frame);

    const std::vector<segment_packet> &packets() const { return audio; }
    const unsigned char *packet_bytes(const segment_packet &p) const { return bytes.data() + p.offset; }
    // The identification, comment (no comments) and setup headers.
    const std::vector<unsigned char> &header(int i) const { return headers[i]; }
    const vorbis_modes &modes() const { return mode_table; }

private:
    bool take_blocks() override;

    std::vector<unsigned char> headers[3];
    vorbis_modes mode_table;
    std::vector<unsigned char> bytes;
    std::vector<segment_packet> audio;
};

// The block choice alone of an encoder set up as the segments' are: its
// blocks' granules and window flags, as its packets would carry them, at
// a sixteenth of the cost of encoding (libvorbis chooses a block before
// it analyses it, from the audio alone).
class vorbis_block_scout final : public vorbis_feed {
public:
    bool start(double quality, std::int64_t first_frame);
    // Each block as a packet without its bytes, since the start or the
    // last forget_blocks().
    const std::vector<segment_packet> &blocks() const { return found; }
    // The blocks so far are wanted no more: a scout through a long track
    // keeps only the ones it is asked for.
    void forget_blocks() { found.clear(); }

private:
    bool take_blocks() override;

    std::vector<segment_packet> found;
};
