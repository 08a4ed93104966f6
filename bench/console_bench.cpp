// How long one tick of the event pump takes when the worker has queued 10 000 log lines, into an empty
// console and into one that already holds 100 000 lines (offscreen platform, window shown). The tick
// includes the repaint that follows it.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "ui/app.h"
#include "ui/dialogs.h"

namespace {

using namespace vornquist;

// Nothing in these benchmarks asks or reports anything.
class SilentDialogs final : public Dialogs {
public:
    std::optional<int> ask_integer(QWidget*, const QString&, const QString&, int, int) override { return {}; }
    std::optional<QString> ask_text(QWidget*, const QString&, const QString&) override { return {}; }
    QString choose_folder(QWidget*, const QString&) override { return {}; }
    void show_information(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
    std::optional<int> ask_choice(QWidget*, const QString&, const QString&, const QStringList&) override {
        return {};
    }
    bool open_folder(QWidget*, const QString&) override { return false; }
};

void queue_lines(App& app, int count, int first) {
    for (int i = 0; i < count; ++i) {
        app.events().put(ProgressEvent{EventKind::log, "[" + std::to_string(first + i) +
                                                           "/10000] https://example.test/products/item-" +
                                                           std::to_string(first + i) + " scraped"});
    }
}

void BM_PumpTickOfTenThousandLines(benchmark::State& state) {
    const int already = static_cast<int>(state.range(0));
    SilentDialogs dialogs;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>(dialogs, [](RunRequest, RunChannels) {});
        for (int done = 0; done < already; done += 10000) {
            queue_lines(*app, 10000, done);
            app->poll();
        }
        QApplication::processEvents();
        queue_lines(*app, 10000, already);
        state.ResumeTiming();

        app->poll();
        QApplication::processEvents();  // the repaint that shows the new lines

        state.PauseTiming();
        app.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PumpTickOfTenThousandLines)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same 10 000 lines written one by one through the console writer, as a tick would without
// joining consecutive lines: the price the joining saves.
void BM_TenThousandLinesOneByOne(benchmark::State& state) {
    SilentDialogs dialogs;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>(dialogs, [](RunRequest, RunChannels) {});
        QApplication::processEvents();
        state.ResumeTiming();

        for (int i = 0; i < 10000; ++i) {
            app->log("[" + std::to_string(i) + "/10000] https://example.test/products/item-" +
                     std::to_string(i) + " scraped");
        }
        QApplication::processEvents();

        state.PauseTiming();
        app.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TenThousandLinesOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
