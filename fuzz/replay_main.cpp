// Runs the fuzz target once on each file named, or on each file in each
// folder named, without the fuzzer: the seed corpus as a plain test, and
// under valgrind. Exit status 0 when every input held the properties (a
// broken property aborts), 1 when an input could not be read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

bool run_file(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    const bool read_ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !read_ok) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

bool run_folder(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    bool ok = !names.empty();
    if (!ok)
        std::fprintf(stderr, "%s holds no inputs\n", path.c_str());
    for (const std::string &name : names)
        ok = run_file(path + "/" + name) && ok;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    bool ok = argc > 1;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        const bool folder = stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode);
        ok = (folder ? run_folder(argv[i]) : run_file(argv[i])) && ok;
    }
    std::fprintf(stderr, ok ? "all inputs passed\n" : "some inputs could not be run\n");
    return ok ? 0 : 1;
}
