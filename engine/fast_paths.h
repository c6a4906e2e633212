// Switches that only tests set: each sends the work of a fast path
// through the slow path beside it, which the tests then compare it with.
#pragma once

namespace gw_fast_paths {

// The reader takes every byte one at a time, never a run of them at once.
extern bool g_bReaderByteByByte;

// Every phrase is made by the rewriting loop, none by the compiled expander.
extern bool g_bExpansionLoopOnly;

}  // namespace gw_fast_paths
