// FLAC output: the data file's PCM (16-bit stereo at 44,100 Hz, the
// little-endian interleaved bytes as read) encoded at compression level 5
// into an output file, with an MD5 signature, a seek point
// every ten seconds and the track's tags. Built only with libFLAC
// (BGM_HAVE_FLAC).
#pragma once

#include <memory>

struct format_stream; // format_stream.h
struct byte_sink;     // byte_sink.h

// The FLAC module as the track writer uses it, into the sink. In a build
// without libFLAC, flac_missing.cpp gives a null stream in its place (the
// command line refuses --flac there).
std::unique_ptr<format_stream> open_flac_stream(byte_sink &file);
