// Loudness for ReplayGain 2.0, measured with libebur128: a stream that
// takes a track's audio as its file will hold it, and the track and album
// gains and peaks of the measured tracks. Built only with libebur128
// (BGM_HAVE_REPLAYGAIN); audio/loudness_missing.cpp in its place without,
// where nothing is measured and the command line refuses --replaygain.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Whether this build measures loudness.
bool loudness_available();

// A track's ReplayGain 2.0 values, as measured.
struct replaygain_values {
    bool measured = false;    // the meter took the whole track and gave its loudness
    bool known = false;       // and the track has one (silence has none)
    double track_gain = 0;    // dB
    double track_peak = 0;    // 1.0 full scale
    bool album_known = false; // the album was too
    double album_gain = 0;
    double album_peak = 0;
};

struct loudness_state; // libebur128's state of one track

// Measures what it is fed: the integrated loudness (EBU R128) and the
// sample peak.
struct loudness_meter {
    loudness_state *state = nullptr;
    // Why a call returned false, in a few words; null while none has. A
    // text of its own, so that a meter fed on a thread of its own never
    // allocates.
    const char *failure = nullptr;

    loudness_meter() = default;
    ~loudness_meter();
    loudness_meter(const loudness_meter &) = delete;
    loudness_meter &operator=(const loudness_meter &) = delete;

    // Readies the meter for a track.
    bool start();
    // Takes n bytes of audio (16-bit stereo little-endian), whole frames.
    bool add(const unsigned char *pcm, std::size_t n);
};

// The ReplayGain 2.0 values of each meter (reference -18 LUFS, gain
// -18 - integrated loudness, peak the sample peak), the album those of all
// the meters together; not measured for a null meter or one that failed,
// unknown for audio too quiet to have a loudness, and no album values
// unless every meter measured its track.
std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters);
