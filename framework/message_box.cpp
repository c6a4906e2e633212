/*
 * Shows modal messages through Qt and ends the process when an exception reaches the top. A
 * message goes first to an answer set by a test, then past a platform check, and only then to a
 * real QMessageBox. The fatal path turns the current exception into text, prints it and sends it
 * through the same message function, so a test's answer applies there too.
 */
#include "message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "modal_seam.h"
#include "win_app.h"

namespace {

CModalSeam<int(const std::string&, UINT)>& NextAnswer()
{
    static CModalSeam<int(const std::string&, UINT)> seam;
    return seam;
}

// What the user is told: the reason in a few plain words.
const char* Reason(std::exception_ptr caught, std::string& storage) noexcept
{
    // Rethrowing recovers the type held by the exception_ptr. bad_alloc has to be caught before
    // std::exception, its base class, or its own text would never be chosen.
    try {
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        try {
            // Building this text can itself throw when memory is short; the inner catch keeps that
            // from leaving a noexcept function. The returned pointer refers to storage, which the
            // caller must keep alive.
            storage = std::string("unexpected error: ") + e.what();
            return storage.c_str();
        } catch (...) {
            return "unexpected error";
        }
    } catch (...) {
        return "unexpected error";
    }
}

// Nobody sees a box on these platforms, and it would never be closed.
bool CanShowBox()
{
    if (qApp == nullptr)
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen" && platform != u"minimal";
}

}  // namespace

int AfxMessageBox(const std::string& text, UINT nType)
{
    if (auto answer = NextAnswer().TakeNext())
        return answer(text, nType);
    // Without a box the answer is IDOK, the same one its only button would give.
    if (!CanShowBox())
        return IDOK;
    const char* name = AfxGetApp() && AfxGetApp()->m_pszAppName ? AfxGetApp()->m_pszAppName : "";
    QMessageBox box((nType & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::Information, QString::fromUtf8(name),
                    QString::fromUtf8(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    return IDOK;
}

void AfxSetNextMessageBoxAnswer(std::function<int(const std::string&, UINT)> fn)
{
    NextAnswer().SetNext(std::move(fn));
}

void AfxAbortOnException() noexcept
{
    std::string storage;
    const char* reason = Reason(std::current_exception(), storage);
    const char* name = AfxGetApp() && AfxGetApp()->m_pszAppName ? AfxGetApp()->m_pszAppName : "";
    std::fprintf(stderr, "%s%s%s\n", name, *name ? ": " : "", reason);
    std::fflush(stderr);
    try {
        AfxMessageBox(reason, MB_OK | MB_ICONERROR);
    } catch (...) {
        // The line above has said it.
    }
    // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered output
    // is pushed out first.
    std::fflush(stdout);
    std::_Exit(1);
}
