#include <csignal>
#include <cstdio>

#include "cli.h"

// A closed pipe shows as a failed write, which the tool ends on quietly.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    return RunCli(argc, argv, stdin, stdout, stderr);
}
