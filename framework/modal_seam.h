// The test seam of a modal step (a dialog's loop, a tracked menu, a file
// dialog, a message box): a test sets an answer, and the next time the
// step runs it takes that answer, once, in place of waiting for a user.
#pragma once

#include <functional>
#include <utility>

template <class Signature>
class CModalSeam {
public:
    using Answer = std::function<Signature>;

    void SetNext(Answer fn) { m_next = std::move(fn); }
    // The answer set for this run, or an empty one; either way the seam is
    // empty afterwards, so an answer is used once.
    Answer TakeNext() { return std::exchange(m_next, nullptr); }

private:
    Answer m_next;
};
