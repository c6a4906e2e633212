// Start-up probe, preloaded into gabblewit by startup.sh and never linked
// into the product. When the phrase text box is first painted with text in
// it, it prints one line and ends the process:
//     first-phrase-us <wall clock, microseconds> peak-rss-kb <VmHWM>
// With GW_PROBE_SCREENSHOT=file.png it waits a moment longer, for the
// posted button icon, saves a picture of the window instead and ends.
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

QString BoxText(QWidget* viewport)
{
    QWidget* box = viewport->parentWidget();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box))
        return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(box))
        return rich->toPlainText();
    return {};
}

class FirstPaintProbe : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (m_pBox || event->type() != QEvent::Paint || !target->isWidgetType())
            return false;
        auto* viewport = static_cast<QWidget*>(target);
        if (BoxText(viewport).isEmpty())
            return false;
        m_pBox = viewport;
        // The paint runs after this filter; the report runs once it is done
        // and the back buffer has gone to the display.
        QTimer::singleShot(0, this, &FirstPaintProbe::Report);
        return false;
    }

private:
    void Report()
    {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        const char* shot = std::getenv("GW_PROBE_SCREENSHOT");
        if (shot && *shot) {
            QTimer::singleShot(500, this, [this, shot] {
                bool saved = m_pBox->window()->grab().save(QString::fromLocal8Bit(shot));
                std::fprintf(stderr, saved ? "saved %s\n" : "could not save %s\n", shot);
                std::_Exit(saved ? 0 : 1);
            });
            return;
        }
        std::printf("first-phrase-us %lld peak-rss-kb %ld\n", us, PeakRssKb());
        std::fflush(stdout);
        std::_Exit(0);
    }

    QWidget* m_pBox = nullptr;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(new FirstPaintProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
