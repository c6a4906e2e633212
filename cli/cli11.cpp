/*
 * Constructs the C++ standard streams on the first call, through a local static.
 */
#include "cli11.h"

void UseStandardStreams()
{
    static const std::ios_base::Init streams;
}
