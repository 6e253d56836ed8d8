#include "run/pending_sink.h"

#include "platform/platform.h"

#include <cerrno>

bool pending_sink::write(const void *bytes, std::size_t n)
{
    if (write_pending(file, bytes, n))
        return true;
    failure = errno;
    return false;
}

bool pending_sink::seek(std::uint64_t offset)
{
    if (seek_pending(file, offset))
        return true;
    failure = errno;
    return false;
}

bool pending_sink::tell(std::uint64_t &offset)
{
    if (tell_pending(file, offset))
        return true;
    failure = errno;
    return false;
}

std::string pending_sink::error() const
{
    return error_text(failure);
}
