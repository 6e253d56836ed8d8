/*
 * Turns the outcome values of a run into the lines the user reads. files_message, create_lines and
 * track_message each choose a run_line, and filled copies that row of RUN_TEXTS with its fields
 * put in; a cause is filled first and then becomes a field of the write_failed line. run_printer
 * makes the lines that must survive a lack of memory in its constructor and later looks them up by
 * the track's position in the plan. It holds the plan by reference, so the plan has to outlive it
 * unchanged.
 */
#include "cli/run_messages.h"

#include "platform/platform.h"
#include "plan/track_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string_view>

namespace {

// The lines of a run, one a case. {NAME} stands for what the case names:
// data, the data file as named; folder, the output folder as named;
// label, a file as messages name it (plan/run_plan); track, a track's
// number counted from 1; error, errno's text (or the platform's own);
// cause, what failed in place of it; size and end, in bytes.
enum class run_line {
    // Each value doubles as the row number in RUN_TEXTS, so a new one needs its row at the same
    // place. needs_track has to stay last, since texts_well_formed derives the expected number of
    // rows from it.
    data_missing,
    data_folder,
    data_not_regular,
    data_unopened,
    folder_unopened,
    data_unclosed,
    create,
    read_failed,
    read_ended,
    write_failed,
    data_short,
    // The two causes end without a newline because they are set inside the write_failed line,
    // which brings its own.
    unmeasured,  // a cause
    needs_track, // a cause
};

struct run_text {
    run_line line;
    const char *pattern;
};

// In the order of run_line.
constexpr run_text RUN_TEXTS[] = {
    {run_line::data_missing, "{data} not found."},
    {run_line::data_folder, "{data}: {error}\n"},
    {run_line::data_not_regular, "{data} is not a regular file\n"},
    {run_line::data_unopened, "cannot open {data}: {error}\n"},
    {run_line::folder_unopened, "cannot write into {folder}: {error}\n"},
    {run_line::data_unclosed, "cannot close {data}: {error}\n"},
    {run_line::create, "Create {label} ...\n"},
    {run_line::read_failed, "cannot read track {track} from {data}: {error}\n"},
    {run_line::read_ended, "cannot read track {track} from {data}: file ends early\n"},
    {run_line::write_failed, "cannot write {label}: {cause}\n"},
    {run_line::data_short, "{data} is too short for track {track}: {size} bytes, the track ends at byte {end}\n"},
    {run_line::unmeasured, "the loudness could not be measured"},
    {run_line::needs_track, "the album's ReplayGain needs track {track}, which could not be measured"},
};

// Every row in its place, and every { closed by a } before the next {.
constexpr bool texts_well_formed(const run_text *texts, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(texts[i].line) != i)
            return false;
        bool open = false;
        for (const char *p = texts[i].pattern; *p != '\0'; ++p) {
            if (*p == '{' || *p == '}') {
                // Equal sides mean a { while a field is open, or a } while none is. In "a}b" both
                // are false at the }, so the text is refused.
                if (open == (*p == '{'))
                    return false;
                open = !open;
            }
        }
        if (open)
            return false;
    }
    return count == static_cast<std::size_t>(run_line::needs_track) + 1;
}
// filled depends on this check: it takes a row by index without comparing its line, and uses the }
// that strchr finds without testing for null.
static_assert(texts_well_formed(RUN_TEXTS, std::size(RUN_TEXTS)), "a row for each run_line, in its order");

// Holds views only. A string made for the call, such as number(...), lives until the full
// expression that calls filled ends, which is long enough because filled returns a string of its
// own.
struct text_field {
    std::string_view name;
    std::string_view value;
};

// The line's text with each {NAME} replaced by the field of that name.
std::string filled(run_line line, std::initializer_list<text_field> fields)
{
    std::string text;
    for (const char *p = RUN_TEXTS[static_cast<std::size_t>(line)].pattern; *p != '\0'; ++p) {
        if (*p != '{') {
            text += *p;
            continue;
        }
        const char *end = std::strchr(p, '}');
        const std::string_view name(p + 1, static_cast<std::size_t>(end - p - 1));
        // A name that matches no field adds nothing, so a misspelt one vanishes from the line
        // without an error. Values are appended and not scanned again: a { in a folder's name
        // comes out as it is.
        for (const text_field &field : fields) {
            if (field.name == name)
                text += field.value;
        }
        p = end;
    }
    return text;
}

std::string number(long long n)
{
    return std::to_string(n);
}

// Why a track's file could not be written: the album's, the stream's
// words, else errno's text.
std::string write_cause(const track_result &result)
{
    // The album's state decides first; only when it is measured do the outcome's reason and error
    // count.
    switch (result.album) {
    case album_status::measured:
        break;
    case album_status::unmeasured:
        return filled(run_line::unmeasured, {});
    case album_status::needs_track:
        return filled(run_line::needs_track, {{"track", number(result.needed_track + 1)}});
    }
    return result.outcome.reason.empty() ? std::string(error_text(result.outcome.error)) : result.outcome.reason;
}

} // namespace

std::string files_message(const run_plan &plan, const files_outcome &outcome)
{
    // A string_view must not be built from a null pointer, so a path that was not given becomes
    // empty text.
    const std::string_view data = plan.data_path != nullptr ? plan.data_path : "";
    const std::string_view folder = plan.out_dir != nullptr ? plan.out_dir : "";
    switch (outcome.status) {
    case files_status::ok:
        break;
    case files_status::data_missing:
        return filled(run_line::data_missing, {{"data", data}});
    case files_status::data_folder:
        // The words come from EISDIR itself; outcome.error is not consulted for this status.
        return filled(run_line::data_folder, {{"data", data}, {"error", error_text(EISDIR)}});
    case files_status::data_not_regular:
        return filled(run_line::data_not_regular, {{"data", data}});
    case files_status::data_unopened:
        return filled(run_line::data_unopened, {{"data", data}, {"error", error_text(outcome.error)}});
    case files_status::folder_unopened:
        return filled(run_line::folder_unopened, {{"folder", folder}, {"error", error_text(outcome.error)}});
    case files_status::data_unclosed:
        return filled(run_line::data_unclosed, {{"data", data}, {"error", error_text(outcome.error)}});
    }
    return {};
}

std::string create_lines(const planned_track &track)
{
    std::string lines;
    for (const std::string &label : track.labels)
        lines += filled(run_line::create, {{"label", label}});
    return lines;
}

std::string track_message(const run_plan &plan, std::size_t track, const track_result &result)
{
    const planned_track &planned = plan.tracks[track];
    const track_outcome &outcome = result.outcome;
    // planned.index is the place in track_table, while track is the place in the plan. If the plan
    // holds only the table's third track, track is 0, planned.index is 2 and the line says 3.
    const std::string track_number = number(planned.index + 1);
    switch (outcome.status) {
    case track_status::written:
        break;
    case track_status::read_failed:
        return filled(run_line::read_failed,
                      {{"track", track_number}, {"data", plan.data_path}, {"error", error_text(outcome.error)}});
    case track_status::read_ended:
        return filled(run_line::read_ended, {{"track", track_number}, {"data", plan.data_path}});
    case track_status::write_failed:
        // A file number past the last label falls back to the last one. The track needs at least
        // one label, since size() - 1 would wrap round on an empty list.
        return filled(run_line::write_failed,
                      {{"label", planned.labels[std::min(outcome.file, planned.labels.size() - 1)]},
                       {"cause", write_cause(result)}});
    case track_status::data_short:
        return filled(run_line::data_short, {{"data", plan.data_path},
                                             {"track", track_number},
                                             {"size", number(outcome.data_size)},
                                             {"end", number(track_table[planned.index].end)}});
    }
    return {};
}

run_printer::run_printer(const run_plan &p, void (*s)(const std::string &)) : plan(p), say(s)
{
    // A made-up result, passed through track_message so that the prepared line has the same
    // wording as one made during the run.
    const track_result no_room = {{track_status::write_failed, ENOMEM, {}}};
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        creates.push_back(create_lines(plan.tracks[i]));
        no_memory.push_back(track_message(plan, i, no_room));
    }
}

void run_printer::starting(std::size_t track)
{
    say(creates[track]);
}

void run_printer::ended(std::size_t track, const track_result &result)
{
    if (result.written())
        return;
    const track_outcome &outcome = result.outcome;
    // This is the case the prepared line was made for, so it is said without building a new string
    // just when memory is short.
    if (result.album == album_status::measured && outcome.status == track_status::write_failed &&
        outcome.error == ENOMEM && outcome.reason.empty()) {
        say(no_memory[track]);
        return;
    }
    // Any other line is built now. If that fails for want of memory, the prepared line stands in
    // for it, even where the track ended for another reason.
    try {
        say(track_message(plan, track, result));
    } catch (const std::bad_alloc &) {
        say(no_memory[track]);
    }
}
