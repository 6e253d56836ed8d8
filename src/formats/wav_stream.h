// WAV output: the header, the audio as it comes, and with loop points the
// sampler chunk, written straight into the sink.
#pragma once

#include <cstdint>
#include <memory>

struct format_stream;
struct byte_sink;
struct stream_facts;

std::unique_ptr<format_stream> open_wav_stream(byte_sink &file);

// The whole file: header, the audio, the sampler chunk with loop points,
// and the LIST/INFO chunk when tags were given.
std::int64_t wav_file_size(const stream_facts &facts);
