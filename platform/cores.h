// How many threads can run at once for this process.
#pragma once

// The processors it may run on (its affinity mask where the system has
// one, which a container or `taskset` narrows), else the processors the
// system has; 1 at least.
unsigned UsableCores();
