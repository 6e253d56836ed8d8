// Built in place of flac_stream.cpp where libFLAC is missing: the formats
// table marks FLAC unavailable and the command line refuses --flac, so
// this is never asked for a stream.
#include "formats/flac_stream.h"

#include "formats/format_stream.h"

std::unique_ptr<format_stream> open_flac_stream(byte_sink &)
{
    return nullptr;
}
