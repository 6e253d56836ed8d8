// Loudness for ReplayGain 2.0, measured with libebur128: a stream that
// takes a track's audio as its file will hold it, and the track and album
// gains and peaks of the measured tracks. Built only with libebur128
// (BGM_HAVE_REPLAYGAIN); audio/loudness_missing.cpp in its place without,
// where nothing is measured and the command line refuses --replaygain.
#pragma once

#include "formats/format_stream.h"
#include "formats/tag_list.h"

#include <memory>
#include <string>
#include <vector>

// Whether this build measures loudness.
bool loudness_available();

struct loudness_state; // libebur128's state of one track

// Measures what it is fed: the integrated loudness (EBU R128) and the
// sample peak.
struct loudness_meter final : format_stream {
    loudness_state *state = nullptr;
    std::string failure;

    loudness_meter() = default;
    ~loudness_meter() override;
    loudness_meter(const loudness_meter &) = delete;
    loudness_meter &operator=(const loudness_meter &) = delete;

    bool begin(const stream_facts &facts) override;
    bool write(const unsigned char *pcm, std::size_t n) override;
    bool finish() override { return true; }
    std::string error() const override { return failure; }
};

// The ReplayGain 2.0 values of each meter (reference -18 LUFS, gain
// -18 - integrated loudness, peak the sample peak), the album those of all
// the meters together; not measured for a null meter or one that failed,
// unknown for audio too quiet to have a loudness, and no album values
// unless every meter measured its track.
std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters);
