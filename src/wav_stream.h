// WAV output: the header, the audio as it comes, and with loop points the
// sampler chunk, written straight into the file.
#pragma once

#include <cstdint>
#include <memory>

struct format_stream;
struct pending_file;

std::unique_ptr<format_stream> open_wav_stream(pending_file &file);

// The whole file: header, data_length bytes of audio, and the sampler
// chunk with loop points.
std::int64_t wav_file_size(std::int64_t data_length, bool loop_points);
