// Ogg pages into a sink: a page written as libogg makes it, and pages
// copied from a scratch sink with their sequence numbers moved (the
// audio's pages of a file whose headers came at the end). Built only with
// libogg.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

struct byte_sink;
struct scratch_sink;

// Writes the page's header and body; false when the sink refused them.
bool write_page(byte_sink &sink, const ogg_page &page);

// What failed a copy: the text, or the sink whose call failed (which says
// why).
struct page_copy_failure {
    const char *why = nullptr;
    const byte_sink *sink = nullptr;
};

// Copies every page of `from`, read from its start, into `to`: as they
// are where shift is 0, else each with its sequence number moved by shift
// and its CRC made again. False with the failure.
bool copy_pages(scratch_sink &from, byte_sink &to, std::uint32_t shift, page_copy_failure &failure);
