// The window framework: everything an application includes.
#pragma once

#include "controls.h"
#include "dc.h"
#include "dialog.h"
#include "file_dialog.h"
#include "file_watcher.h"
#include "menu.h"
#include "message_box.h"
#include "msg_map.h"
#include "resource_data.h"
#include "win_app.h"
#include "win_types.h"
#include "wnd.h"
