// Built in place of ogg_stream.cpp where libvorbis is missing: the formats
// table marks Ogg Vorbis unavailable and the command line refuses --ogg,
// so this is never asked for a stream.
#include "formats/ogg_stream.h"

#include "formats/format_stream.h"

std::unique_ptr<format_stream> open_ogg_stream(byte_sink &)
{
    return nullptr;
}

bool ogg_in_parts(std::int64_t)
{
    return false;
}
