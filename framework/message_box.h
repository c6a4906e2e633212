// Message boxes, and the program's end on an exception nothing caught.
#pragma once

#include <functional>
#include <string>

#include "win_types.h"

// A modal message over the active window, captioned with the
// application's name. Answers IDOK.
int AfxMessageBox(const std::string& text, UINT nType = MB_OK);

// Test seam: fn runs once, in place of showing the next message box, and
// gives its answer.
void AfxSetNextMessageBoxAnswer(std::function<int(const std::string& text, UINT nType)> fn);

// Called inside a catch block: ends the program on what was caught, with
// one line on standard error ("NAME: out of memory", "NAME: WHAT") and the
// same text in a message box where one can be seen; exit status 1. The
// program writes nothing, so nothing is lost by not unwinding.
[[noreturn]] void AfxAbortOnException() noexcept;
