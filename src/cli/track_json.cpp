/*
 * Builds the whole JSON document as one string: track_json writes the head, then appends an object
 * from file_json for each file of each planned track. Free text goes through json_string, which
 * adds the quotes itself, so the patterns put none around those values. A value that does not
 * apply is the bare word null.
 */
#include "cli/track_json.h"

#include "audio/pcm.h"
#include "cli/console.h"
#include "formats/formats.h"
#include "formats/tag_list.h"
#include "plan/track_plan.h"

#include <cstdint>

#ifndef BGM_VERSION
#error "BGM_VERSION, the program's version, comes from the project version in CMakeLists.txt"
#endif

namespace {

// Both arrays are indexed by the enumerator's value, so a new format or part needs its name at the
// same place.
constexpr const char *FORMAT_NAMES[] = {"wav", "flac", "ogg"};   // in the order of output_format
constexpr const char *ROLE_NAMES[] = {"whole", "intro", "loop"}; // in the order of file_part
constexpr std::size_t UTF8_LONGEST = 4;

// Frames as seconds with six decimals: 44,100 x 0.5e-6 is less than half
// a frame, so rounding seconds x 44,100 gives the frame back.
std::string seconds_of(std::int64_t frames)
{
    // The cast keeps the division from dropping the fraction. One frame gives "0.000023", and
    // 0.000023 x 44,100 = 1.014 rounds back to 1.
    return printf_text("%.6f", static_cast<double>(frames) / FRAMES_PER_SECOND);
}

// The title players show: the first TITLE given with --tag, which
// replaces the program's own, else the program's.
std::string_view title_of(const track_plan &file)
{
    for (const user_tag &tag : file.user_tags) {
        if (same_tag_name(tag.name, "TITLE"))
            return tag.value;
    }
    return file.title;
}

// Whether any faded audio lies within the file's final loop section.
bool loop_faded(const track_plan &file)
{
    // Spans are measured in bytes, so the loop's frames are turned into bytes too, with past just
    // after the last frame. At 4 bytes a frame, frames 100 to 199 are bytes 400 up to 800; a faded
    // span that ends at 400 or starts at 800 does not touch them.
    const std::int64_t first = std::int64_t{file.loop.first_frame} * BYTES_PER_FRAME;
    const std::int64_t past = (std::int64_t{file.loop.last_frame} + 1) * BYTES_PER_FRAME;
    std::int64_t at = 0; // where the span lies in the file
    for (const plan_span &span : file.spans) {
        const std::int64_t end = at + (span.to - span.from);
        if (span.faded && at < past && end > first)
            return true;
        at = end;
    }
    return false;
}

std::string loop_json(const track_plan &file)
{
    if (file.part == file_part::intro || loop_faded(file))
        return "null";
    const std::int64_t start = file.loop.first_frame;
    // last_frame belongs to the loop, so one is added: frames 100 to 199 give start 100 and end
    // 200, and end - start is the length.
    const std::int64_t end = std::int64_t{file.loop.last_frame} + 1;
    return printf_text("{\"start\": %lld, \"end\": %lld, \"start_seconds\": %s, \"end_seconds\": %s}",
                       static_cast<long long>(start), static_cast<long long>(end), seconds_of(start).c_str(),
                       seconds_of(end).c_str());
}

std::string file_json(int track_number, const track_plan &file, bool sizes)
{
    const std::int64_t frames = file.data_length / BYTES_PER_FRAME;
    const std::string bytes = sizes ? std::to_string(file.file_size) : "null";
    return printf_text("    {\"track\": %d, \"title\": %s, \"name\": %s, \"role\": \"%s\", \"passes\": %d, "
                       "\"frames\": %lld, \"seconds\": %s, \"bytes\": %s, \"loop\": %s}",
                       track_number, json_string(title_of(file)).c_str(), json_string(file.file_name).c_str(),
                       ROLE_NAMES[static_cast<int>(file.part)], static_cast<int>(file.passes),
                       static_cast<long long>(frames), seconds_of(frames).c_str(), bytes.c_str(),
                       loop_json(file).c_str());
}

} // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // for a control character below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += printf_text("\\u%04x", c);
                break;
            }
            ++i;
            continue;
        }
        // The shortest well-formed character here, else a byte of none.
        std::size_t n = 1;
        // Lengths are tried from 1 up, so one character is taken at a time. The bytes C3 A9 fail
        // at 1 and pass at 2; a lone FF fails at every length, leaves n at 5, and only that byte
        // is replaced before the scan goes on.
        while (n <= UTF8_LONGEST && (i + n > text.size() || !is_utf8(text.substr(i, n))))
            ++n;
        if (n > UTF8_LONGEST) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out + "\"";
}

std::string track_json(const run_plan &plan)
{
    const bool sizes = format_of(plan.format).file_size != nullptr;
    // BGM_VERSION is pasted into the pattern itself, so it must hold no %, quote or backslash.
    std::string text = printf_text(
        "{\n  \"bgm_extract_json\": %d,\n  \"program\": \"bgm-extract\",\n  \"version\": \"" BGM_VERSION "\",\n"
        "  \"sample_rate\": %d,\n  \"channels\": %d,\n  \"bits_per_sample\": %d,\n"
        "  \"format\": \"%s\",\n  \"folder\": %s,\n  \"files\": [",
        TRACK_JSON_VERSION, FRAMES_PER_SECOND, CHANNELS, BITS_PER_SAMPLE, FORMAT_NAMES[static_cast<int>(plan.format)],
        plan.out_dir != nullptr ? json_string(plan.out_dir).c_str() : "null");
    // Written before each object and turned into a comma after the first, so no comma trails the
    // last one, which JSON forbids.
    const char *separator = "\n";
    for (const planned_track &planned : plan.tracks) {
        for (const track_plan &file : planned.files) {
            text += separator + file_json(planned.index + 1, file, sizes);
            separator = ",\n";
        }
    }
    // Without tracks the bracket closes at once, giving "files": [].
    text += plan.tracks.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}
