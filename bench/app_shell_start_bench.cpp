// Start of the viewer's main window to its first painted frame (all seven pages built, the
// storage server started) against the same process showing only the data management page in a
// plain window. Prints the ratio of the mean wall times (window / data page) at the end.
//
//   xvfb-run -a bench/app_shell_start_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "app/AppMainWidget.h"
#include "database/DataManagementPage.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "view3d/GraphicsSetup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

double g_window = 0.0;
double g_dataPage = 0.0;

// Notes the first paint of any widget of `top`.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget* top) : m_top(top) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_top)
            painted = true;
        return false;
    }

private:
    QWidget* m_top;
};

// Shows `top` and runs the event loop to its first painted frame; false after 30 s.
bool showToFirstFrame(QWidget* top)
{
    FirstPaint watch(top);
    top->show();
    QElapsedTimer clock;
    clock.start();
    while (!watch.painted && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return watch.painted;
}

// A port nothing listens on at the moment of the call.
int freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 11112;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}

void BM_MainWindowToFirstFrame(benchmark::State& state)
{
    g_window = benchtiming::meanSeconds(state, "no frame", [] {
        GlobalConfig::instance()->setStoragePort(freePort());
        auto window = std::make_unique<AppMainWidget>();
        window->resize(1600, 1000);
        const bool painted = showToFirstFrame(window.get());
        window.reset();
        QCoreApplication::processEvents();
        return painted;
    });
}

void BM_DataPageToFirstFrame(benchmark::State& state)
{
    g_dataPage = benchtiming::meanSeconds(state, "no frame", [] {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DataManagementPage(DataManager::instance(), window.get()));
        window->resize(1600, 1000);
        const bool painted = showToFirstFrame(window.get());
        window.reset();
        QCoreApplication::processEvents();
        return painted;
    });
}

BENCHMARK(BM_MainWindowToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DataPageToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    GraphicsSetup::prepareBeforeApplication();
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    qputenv("HOME", folder.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (folder.path() + QStringLiteral("/cache")).toLocal8Bit());
    return benchtiming::runBenchmarks<QApplication>(argc, argv, [] {
        if (g_dataPage > 0.0)
            std::printf("main window / data page to first frame: %.2f (%.1f ms / %.1f ms)\n", g_window / g_dataPage,
                        g_window * 1000.0, g_dataPage * 1000.0);
    });
}
