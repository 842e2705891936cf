// View layer costs per frame: laying out a scrolled 1,000-row table, drawing the whole screen
// at 2x (what every frame of an animation or a scroll repaints), and measuring mixed text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ui/view/Application.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"
#include "ui/view/TableViewController.h"
#include "ui/view/Window.h"

namespace {

// Supplies a 1000-row table to one headless window and times scrolling it, painting the screen and
// measuring text. Cells are asked for by a shared identifier and made only when none is free, so
// every text is set again on each use, as a reused cell may still show another row. Row 12, for
// example, gets episode number 13 in its title and a score of 8.2.
class Rows : public ui::TableViewController {
 public:
  int numberOfRows(ui::TableView&, int) override { return 1000; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& p) override {
    auto c = t.dequeueReusableCell("row");
    if (!c) c = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "row");
    c->textLabel()->setText("十二生肖 第" + std::to_string(p.row + 1) + "集");
    c->detailTextLabel()->setText("评分 8." + std::to_string(p.row % 10) + " · Episode " + std::to_string(p.row));
    c->setAccessoryType(ui::TableViewCellAccessory::DisclosureIndicator);
    return c;
  }
};

struct Scene {
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<Rows> rows;
  Scene() {
    ui::Application::initHeadless();
    window = std::make_shared<ui::Window>();
    rows = std::make_shared<Rows>();
    window->setRootViewController(std::make_shared<ui::NavigationController>(rows));
    window->makeKeyAndVisible();
    // Lays the window out now, so the first timed frame doesn't pay for the initial layout.
    window->layoutIfNeeded();
  }
};

// Built on the first call and never destroyed, so the benchmarks share one scene and no view is
// torn down at exit. The scroll offset one leaves behind is what a later snapshot paints.
Scene& scene() {
  static Scene* s = new Scene();
  return *s;
}

void BM_TableScrollFrame(benchmark::State& state) {
  auto table = scene().rows->tableView();
  double y = 0;
  for (auto _ : state) {
    y += 13;
    // Jumps back to the top near the end: with content 44000 high, step 3347 reaches 43511, passes
    // 43500 and restarts at 0.
    if (y > table->contentSize().height - 500) y = 0;
    table->setContentOffset({0, y});
    table->layoutIfNeeded();
  }
  // Visible plus waiting cells; with reuse working this stays far below the 1000 rows.
  state.counters["cells"] = static_cast<double>(table->visibleCells().size() + table->reusableCellCount());
}
BENCHMARK(BM_TableScrollFrame);

void BM_ScreenSnapshot2x(benchmark::State& state) {
  // Called for its side effect, so the window exists even when this benchmark is run alone.
  scene();
  for (auto _ : state) benchmark::DoNotOptimize(ui::Screen::main().snapshot());
}
BENCHMARK(BM_ScreenSnapshot2x)->Unit(benchmark::kMillisecond);

void BM_MeasureMixedText(benchmark::State& state) {
  scene();
  const ui::Font f = ui::Font::named("Helvetica-Bold", 13);
  int i = 0;
  for (auto _ : state) {
    // The running number makes each string new, so a result remembered for an earlier text can't
    // answer; building the string is timed too.
    benchmark::DoNotOptimize(
        f.sizeOf("热播电影 Hot Films " + std::to_string(i++), {120, 0}, ui::LineBreakMode::WordWrap));
  }
}
BENCHMARK(BM_MeasureMixedText);

}  // namespace
