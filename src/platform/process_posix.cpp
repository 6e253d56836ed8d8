// The POSIX process: its arguments and the processors it can run on.
#include "platform/per_system.h"

#include <unistd.h>

std::vector<std::string> system_arguments(int argc, char **argv)
{
    return {argv, argv + argc};
}

long long online_processors()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}
