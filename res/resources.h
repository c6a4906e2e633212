// The program's resource module: dialogs 100 and 102, menu 129,
// string 101, icons 128, 130 and 131 and the version block.
#pragma once

#include "resource_data.h"

const CResourceModule& GwResources();
