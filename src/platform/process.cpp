// What every system does alike for the process: the arguments' pointers
// and the bounds of the processor count.
#include "platform/per_system.h"

program_arguments utf8_arguments(int argc, char **argv)
{
    program_arguments arguments;
    arguments.text = system_arguments(argc, argv);
    for (const std::string &text : arguments.text)
        arguments.argv.push_back(text.c_str());
    return arguments;
}

int processor_count()
{
    const long long online = online_processors();
    return online < 1 ? 1 : online > 4096 ? 4096 : static_cast<int>(online);
}
