/*
 * Gives a test a folder of its own under the system's temporary one, opened through the platform
 * layer, and the means to fill and inspect it. put_text and contents use standard streams, so
 * files can be set up or checked apart from that layer, while write_new goes through it. Names
 * cross between the two sides as UTF-8.
 */
#include "platform_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

temp_folder::temp_folder(const char *under)
{
    std::random_device random;
    std::mt19937_64 numbers(random());
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false for a folder that already exists, so a name in use draws
    // another number; other failures throw and end the loop.
    do {
        top = base / ("bgm-platform-" + std::to_string(numbers()));
    } while (!fs::create_directory(top));
    path = top;
    if (*under != '\0') {
        path /= fs::u8path(under);
        fs::create_directories(path);
    }
    EXPECT_TRUE(open_output_folder(utf8(path).c_str(), folder)) << utf8(path) << ": " << error_text(errno);
}

temp_folder::~temp_folder()
{
    std::error_code error;
    for (fs::recursive_directory_iterator at(top, error), end; !error && at != end; at.increment(error))
        make_removable(at->path());
    fs::remove_all(top, error);
}

fs::path temp_folder::file(const std::string &name) const
{
    return path / fs::u8path(name);
}

std::vector<std::string> temp_folder::names() const
{
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(path))
        found.push_back(utf8(entry.path().filename()));
    std::sort(found.begin(), found.end());
    return found;
}

std::string utf8(const fs::path &path)
{
    return path.u8string();
}

std::string contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_text(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool write_new(const output_folder &folder, const char *name, const std::string &text)
{
    pending_file file;
    // The chain stops at the first failure, so a file is finished only after its whole text was
    // written.
    return create_pending(folder, name, file) && write_file(file, text.data(), text.size()) &&
           finish_pending(file);
}
