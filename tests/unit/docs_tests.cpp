// The documents held to the program: every option word of the usage (made
// from the option table) in the manual and in the manual page made from
// it, every line the command line's message tables can print in the
// manual's MESSAGES, every exit status in its EXIT STATUS, the page
// rendered by groff without a warning, every file in src/ in HACKING.md's
// code map, and every link, heading reference and path the documents give
// pointing at something that is there.
#include "cli/cover_file.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "cli/run_messages.h"
#include "platform/platform.h"
#include "plan/track_table.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef BGM_SOURCE_DIR
#error "BGM_SOURCE_DIR, the source tree, and BGM_MAN_PAGE, the manual page made (or empty), come from tests/CMakeLists.txt"
#endif

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = BGM_SOURCE_DIR;

// The documents whose links and paths are checked.
const char *const DOCUMENTS[] = {"README.md", "INSTALL.md", "HACKING.md", "CHANGES.md", "doc/manual.md",
                                 "bench/NOTES.md"};

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Markdown document's text from the heading "# name" (at any level) to
// the next heading of the same level or above; empty when there is none.
std::string markdown_section(const std::string &text, const std::string &name)
{
    std::istringstream lines(text);
    std::string line, section;
    std::size_t level = 0;
    while (std::getline(lines, line)) {
        const std::size_t hashes = line.find_first_not_of('#');
        const bool heading = hashes != 0 && hashes != std::string::npos && line[hashes] == ' ';
        if (level != 0 && heading && hashes <= level)
            break;
        if (level == 0 && heading && line.substr(hashes + 1) == name)
            level = hashes;
        else if (level != 0)
            section += line + "\n";
    }
    return section;
}

// The text with every run of blanks and line breaks made one space, as a
// reader (and Markdown) takes it.
std::string one_spaced(const std::string &text)
{
    return std::regex_replace(text, std::regex("[ \t\r\n]+"), " ");
}

// What stands in a message for what it names (a file, a number, an
// error's words).
const std::string HOLE = "\x01";

std::string holed(std::string text, const std::vector<std::string> &named)
{
    for (const std::string &value : named) {
        for (std::size_t at = text.find(value); !value.empty() && at != std::string::npos; at = text.find(value, at))
            text.replace(at, value.size(), HOLE);
    }
    return text;
}

std::string every_number_holed(const std::string &text)
{
    return std::regex_replace(text, std::regex("[0-9]+"), HOLE);
}

// The pattern of one code span holding the message: its fixed parts as
// written, each hole any words (FILE, REASON, kvbgm_tr.dat, 10:00).
std::regex span_pattern(std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    std::string pattern = "`";
    for (const char c : one_spaced(message)) {
        if (std::string(HOLE) == std::string(1, c))
            pattern += "[^`]+";
        else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += std::string("\\") + c;
        else
            pattern += c;
    }
    return std::regex(pattern + "`");
}

struct message_row {
    std::string what;
    std::string message; // holes for what it names
};

bool slash_only(char c)
{
    return c == '/';
}

// Every line the command line's tables can print, from the functions the
// program prints them with.
std::vector<message_row> every_message()
{
    std::vector<message_row> rows;
    const std::string no_entry = error_text(ENOENT);
    request_refusal refusal;
    refusal.argument = HOLE.c_str();
    refusal.error = ENOENT;
    refusal.tag_name = HOLE;
    for (int s = static_cast<int>(request_status::version); s <= static_cast<int>(request_status::bad_out_dir); ++s) {
        const auto status = static_cast<request_status>(s);
        rows.push_back({"refusal " + std::to_string(s), holed(request_message(status, refusal), {BGM_VERSION, no_entry})});
    }

    run_request request;
    request.data_path = HOLE.c_str();
    request.out_dir = HOLE.c_str();
    request.first_track = 2;
    request.past_last_track = 3;
    rows.push_back({"settings", every_number_holed(summary_line(request))});
    request.length_seconds = 600;
    rows.push_back({"settings with a length", every_number_holed(summary_line(request))});
    const run_plan plan = make_run_plan(request, nullptr, {1, slash_only});
    const std::string label = plan.tracks.at(0).labels.at(0);
    rows.push_back({"create", holed(create_lines(plan.tracks[0]), {label})});

    const std::string denied = error_text(EACCES);
    for (const files_status status : {files_status::data_missing, files_status::data_folder,
                                      files_status::data_not_regular, files_status::data_unopened,
                                      files_status::folder_unopened, files_status::data_unclosed})
        rows.push_back({"files " + std::to_string(static_cast<int>(status)),
                        holed(files_message(plan, {status, EACCES}), {denied})});

    const std::string io = error_text(EIO);
    const std::vector<std::string> track_named = {label, std::to_string(track_table[2].end), "123456", io, "3"};
    const track_result results[] = {
        {{track_status::read_failed, EIO, {}, 0, 0}},
        {{track_status::read_ended, 0, {}, 0, 0}},
        {{track_status::write_failed, EIO, {}, 0, 0}},
        {{track_status::data_short, 0, {}, 0, 123456}},
        // The platform's own words, which the manual gives as they are.
        {{track_status::write_failed, ERROR_HELD_OPEN, {}, 0, 0}},
        {{track_status::write_failed, ERROR_READ_ONLY, {}, 0, 0}},
        {{track_status::write_failed, ERROR_DEVICE_NAME, {}, 0, 0}},
        {{track_status::write_failed, ENOMEM, {}, 0, 0}, album_status::unmeasured},
        {{track_status::write_failed, ENOMEM, {}, 0, 0}, album_status::needs_track, 6},
    };
    int n = 0;
    for (const track_result &result : results) {
        std::vector<std::string> named = track_named;
        if (result.album == album_status::needs_track)
            named.push_back(std::to_string(result.needed_track + 1));
        rows.push_back({"track line " + std::to_string(n++), holed(track_message(plan, 0, result), named)});
    }

    const std::string most = std::to_string(16777171);
    for (const picture_load_result &result : {picture_load_result{picture_status::unreadable, ENOENT, 0},
                                              picture_load_result{picture_status::not_image, 0, 0},
                                              picture_load_result{picture_status::too_large, 0, 16777171}})
        rows.push_back({"picture " + std::to_string(static_cast<int>(result.status)),
                        holed(picture_message(result, HOLE.c_str()), {no_entry, most})});

    // The progress line and its shorter forms.
    const progress_counts counts = {3, 8, 41, 100};
    for (const std::size_t columns : {80, 30, 18, 6})
        rows.push_back({"progress in " + std::to_string(columns) + " columns",
                        every_number_holed(progress_text_within(counts, 5000, columns))});
    return rows;
}

TEST(Docs, EveryMessageInTheManualsMessages)
{
    const std::string messages = one_spaced(markdown_section(read_text(SOURCE / "doc/manual.md"), "MESSAGES"));
    ASSERT_FALSE(messages.empty()) << "doc/manual.md has no MESSAGES section";
    for_each_row(every_message(), [&](const message_row &row) {
        ASSERT_FALSE(row.message.empty());
        EXPECT_TRUE(std::regex_search(messages, span_pattern(row.message)))
            << "MESSAGES in doc/manual.md lacks `" << std::regex_replace(row.message, std::regex(HOLE), "_")
            << "` (_ any words)";
    });
}

TEST(Docs, EveryExitStatusInTheManual)
{
    const std::string statuses = markdown_section(read_text(SOURCE / "doc/manual.md"), "EXIT STATUS");
    for (const int status : {EXIT_DONE, EXIT_BAD_SETTING, EXIT_INCOMPLETE}) {
        EXPECT_NE(statuses.find("\n| " + std::to_string(status) + " |"), std::string::npos)
            << "EXIT STATUS in doc/manual.md has no row for " << status;
    }
}

// The words of the usage, which is made from the option table: every
// --word, and -h.
std::set<std::string> usage_words()
{
    const std::string usage = usage_text();
    std::set<std::string> words;
    const std::regex word("(^|[ \\[,|])(--[a-z][a-z-]*|-h)\\b");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), word); it != std::sregex_iterator(); ++it)
        words.insert((*it)[2]);
    return words;
}

TEST(Docs, EveryOptionWordInTheManual)
{
    const std::set<std::string> words = usage_words();
    ASSERT_GT(words.count("--list"), 0u) << usage_text();
    const std::string options = markdown_section(read_text(SOURCE / "doc/manual.md"), "OPTIONS");
    const std::string synopsis = markdown_section(read_text(SOURCE / "doc/manual.md"), "SYNOPSIS");
    for (const std::string &word : words) {
        EXPECT_NE(options.find("**" + word), std::string::npos) << "OPTIONS in doc/manual.md lacks " << word;
        EXPECT_NE(synopsis.find("**" + word), std::string::npos) << "SYNOPSIS in doc/manual.md lacks " << word;
    }
}

std::string man_page_path()
{
    return BGM_MAN_PAGE;
}

// The roff of a section of the manual page, its font changes and minus
// signs read as the characters they show.
std::string man_section(const std::string &roff, const std::string &name)
{
    const std::size_t begin = roff.find("\n.SH " + name + "\n");
    if (begin == std::string::npos)
        return {};
    const std::size_t end = roff.find("\n.SH ", begin + 1);
    std::string text = roff.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    text = std::regex_replace(text, std::regex("\\\\f[BIRPC]"), "");
    return std::regex_replace(text, std::regex("\\\\-"), "-");
}

TEST(Docs, EveryOptionWordInTheManualPage)
{
    if (man_page_path().empty())
        GTEST_SKIP() << "go-md2man not installed when this build was configured, so it made no manual page";
    const std::string roff = read_text(man_page_path());
    ASSERT_FALSE(roff.empty()) << man_page_path() << " is missing or empty";
    const std::string options = man_section(roff, "OPTIONS");
    const std::string synopsis = man_section(roff, "SYNOPSIS");
    for (const std::string &word : usage_words()) {
        EXPECT_NE(options.find(word), std::string::npos) << "OPTIONS in the manual page lacks " << word;
        EXPECT_NE(synopsis.find(word), std::string::npos) << "SYNOPSIS in the manual page lacks " << word;
    }
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MESSAGES", "EXIT STATUS"})
        EXPECT_FALSE(man_section(roff, section).empty()) << "the manual page has no section " << section;
}

TEST(Docs, ManualPageRendersWithoutAWarning)
{
    if (man_page_path().empty())
        GTEST_SKIP() << "go-md2man not installed when this build was configured, so it made no manual page";
    if (std::system("command -v groff >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff not installed (Debian: apt-get install groff-base)";
    const std::string command = "groff -t -man -ww -z '" + man_page_path() + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        said.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << said;
    EXPECT_EQ(said, "") << "groff's warnings on " << man_page_path();
}

TEST(Docs, EveryFileOfSrcInTheCodeMap)
{
    const std::string hacking = read_text(SOURCE / "HACKING.md");
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(SOURCE / "src")) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = fs::relative(entry.path(), SOURCE).generic_string();
        EXPECT_NE(hacking.find("`" + path + "`"), std::string::npos) << "HACKING.md's code map lacks `" << path << "`";
    }
}

// The anchors GitHub gives a document's headings: lower case, blanks as
// hyphens, every character but letters, digits, hyphens and underscores
// left out.
std::set<std::string> anchors_of(const std::string &text)
{
    std::set<std::string> anchors;
    std::istringstream lines(text);
    std::string line;
    bool fenced = false;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0)
            fenced = !fenced;
        const std::size_t hashes = line.find_first_not_of('#');
        if (fenced || hashes == 0 || hashes == std::string::npos || line[hashes] != ' ')
            continue;
        std::string anchor;
        for (const char c : line.substr(hashes + 1)) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            else if (c == ' ')
                anchor += '-';
        }
        anchors.insert(anchor);
    }
    return anchors;
}

std::set<std::string> headings_of(const std::string &text)
{
    std::set<std::string> headings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t hashes = line.find_first_not_of('#');
        if (hashes != 0 && hashes != std::string::npos && line[hashes] == ' ')
            headings.insert(line.substr(hashes + 1));
    }
    return headings;
}

TEST(Docs, EveryLinkResolves)
{
    const std::regex link("\\]\\(([^)\\s]+)\\)");
    for (const char *document : DOCUMENTS) {
        SCOPED_TRACE(document);
        const fs::path path = SOURCE / document;
        ASSERT_TRUE(fs::is_regular_file(path)) << "no " << document;
        const std::string text = read_text(path);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
            const std::string target = (*it)[1];
            if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("mailto:", 0) == 0)
                continue;
            const std::size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path linked = file.empty() ? path : path.parent_path() / file;
            if (!fs::exists(linked)) {
                ADD_FAILURE() << document << " links to " << target << ", which is not there";
                continue;
            }
            if (hash != std::string::npos) {
                EXPECT_EQ(anchors_of(read_text(linked)).count(target.substr(hash + 1)), 1u)
                    << document << " links to " << target << ": no such heading";
            }
        }
    }
}

// The files of the tree, but git's, the build folders and the demo data.
std::vector<fs::path> tree_files()
{
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(SOURCE); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && it.depth() == 0 &&
            (name == ".git" || name.rfind("build", 0) == 0 || name == "demo"))
            it.disable_recursion_pending();
        else if (it->is_regular_file())
            files.push_back(it->path());
    }
    return files;
}

// A reference to a heading in prose or a comment, anywhere in the tree: a
// document's name, maybe a comma, and the heading in double quotes. That
// heading is there.
TEST(Docs, EveryHeadingReferenceResolves)
{
    const std::regex reference("\\b((?:README|INSTALL|HACKING|CHANGES)\\.md),? \"([^\"]+)\"");
    for (const fs::path &file : tree_files()) {
        const std::string relative = fs::relative(file, SOURCE).generic_string();
        const std::string text = read_text(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it) {
            const std::string document = (*it)[1];
            const std::string heading = (*it)[2];
            EXPECT_EQ(headings_of(read_text(SOURCE / document)).count(heading), 1u)
                << relative << " refers to " << document << ", \"" << heading << "\", which has no such heading";
        }
    }
}

// The manual's own references, in a manual page's way: "see LOOP POINTS",
// "(see FLAC, OGG VORBIS and TAGS)". Each names a heading of the manual.
TEST(Docs, EverySectionTheManualRefersToIsThere)
{
    const std::string manual = one_spaced(read_text(SOURCE / "doc/manual.md"));
    const std::set<std::string> headings = headings_of(read_text(SOURCE / "doc/manual.md"));
    const std::regex reference("\\bsee ([A-Z][A-Z,]*(?: (?:and )?[A-Z][A-Z,]*)*)\\b");
    int seen = 0;
    for (auto it = std::sregex_iterator(manual.begin(), manual.end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string names = std::regex_replace((*it)[1].str(), std::regex(",? and |, "), "|");
        std::istringstream pieces(names);
        for (std::string name; std::getline(pieces, name, '|');) {
            if (name.size() < 4)
                continue; // a word such as "A" or "I" in a sentence
            ++seen;
            EXPECT_EQ(headings.count(name), 1u) << "doc/manual.md says \"see " << name << "\": no such heading";
        }
    }
    EXPECT_GT(seen, 0) << "no reference found: the pattern no longer reads the manual's";
}

// A path of the tree the documents name in a code span (`src/cli/options.cpp`,
// `tools/build-windows --werror`): it is there.
TEST(Docs, EveryPathNamedIsThere)
{
    const std::regex path_span("`((?:src|tests|tools|cmake|doc|bench|fuzz|\\.ci)/[^`\\s]*)[^`]*`");
    for (const char *document : DOCUMENTS) {
        const std::string text = read_text(SOURCE / document);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), path_span); it != std::sregex_iterator(); ++it) {
            std::string named = (*it)[1];
            if (it->str().find('*') != std::string::npos)
                continue; // a pattern of names
            if (!named.empty() && (named.back() == ',' || named.back() == ':'))
                named.pop_back();
            EXPECT_TRUE(fs::exists(SOURCE / named)) << document << " names " << named << ", which is not there";
        }
    }
}

} // namespace
