// Linked into a second build of the reader's tests: there every byte goes
// through the byte-by-byte path, and the same tables must hold.
#include "fast_paths.h"

namespace {
const bool s_bSet = (gw_fast_paths::g_bReaderByteByByte = true);
}  // namespace
