/*
 * Hands a format's writes, seeks and tells to the platform's file calls and keeps errno when one
 * fails, so that error() can put it into words later. Scratch sinks work the same way over a file
 * of their own, which can also be read back. A later failure replaces an earlier one, and success
 * clears nothing.
 */
#include "run/pending_sink.h"

#include "platform/platform.h"

#include <cerrno>
#include <new>

bool pending_sink::write(const void *bytes, std::size_t n)
{
    if (write_file(file, bytes, n))
        return true;
    // Saved at once, as a later call may change errno.
    failure = errno;
    return false;
}

bool pending_sink::seek(std::uint64_t offset)
{
    if (seek_file(file, offset))
        return true;
    failure = errno;
    return false;
}

bool pending_sink::tell(std::uint64_t &offset)
{
    if (tell_file(file, offset))
        return true;
    failure = errno;
    return false;
}

namespace {

struct scratch_file_sink final : scratch_sink {
    scratch_file file;
    int failure = 0;

    // The file call runs as the argument, before this body, so errno is still its own.
    bool done(bool ok)
    {
        if (!ok)
            failure = errno;
        return ok;
    }
    bool write(const void *bytes, std::size_t n) override { return done(write_file(file, bytes, n)); }
    bool seek(std::uint64_t offset) override { return done(seek_file(file, offset)); }
    bool tell(std::uint64_t &offset) override { return done(tell_file(file, offset)); }
    bool read(void *bytes, std::size_t n, std::size_t &got) override { return done(read_scratch(file, bytes, n, got)); }
    // A scratch file gives no further scratch file: null, with EINVAL.
    std::unique_ptr<scratch_sink> scratch() override
    {
        failure = EINVAL;
        return nullptr;
    }
    std::string error() const override { return error_text(failure); }
};

} // namespace

std::unique_ptr<scratch_sink> pending_sink::scratch()
{
    std::unique_ptr<scratch_file_sink> made(new (std::nothrow) scratch_file_sink);
    if (made == nullptr) {
        failure = ENOMEM;
        return nullptr;
    }
    if (file.folder == nullptr || !create_scratch(*file.folder, made->file)) {
        // Without a folder no call was made that could set errno, so EINVAL is given.
        failure = file.folder == nullptr ? EINVAL : errno;
        return nullptr;
    }
    return made;
}

std::string pending_sink::error() const
{
    return error_text(failure);
}
