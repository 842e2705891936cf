/*
 * Builds the sample's screens and joins them in makeShell, which the app delegate calls once at
 * launch. Each root controller goes through tab, which wraps it in a navigation controller and
 * takes the tab's label from the root's title, so roots set their title in the constructor.
 * Selecting a row in EpisodeList pushes an EpisodePage built from that row's name and number, and
 * the page's button raises an alert. Content comes from literals and row arithmetic, which keeps
 * scripted scenes repeatable. Those scenes tap fixed coordinates, so row height, button frame and
 * tab order matter to main.cpp too.
 */
#include "SampleScreens.h"

#include <cmath>
#include <string>
#include <vector>

#include "ui/view/AlertView.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationController.h"
#include "ui/view/SearchBar.h"
#include "ui/view/Switch.h"
#include "ui/view/TableViewController.h"

namespace sample {

using namespace ui;

namespace {

const Color kBackground = Color::rgb255(245, 245, 245);
const Color kRed = Color::rgb255(205, 0, 0);

// A tab picture drawn in code: a filled shape per tab.
Image tabIcon(int kind, bool selected) {
  // The fill and stroke colours are both set to the ink up front, so a case may fill, stroke or
  // mix the two without picking a colour itself.
  return drawImage({30, 30}, 2, false, [&](DrawingContext& c) {
    const Color ink = selected ? Color::rgb255(255, 90, 60) : Color::gray(0.75);
    c.setFillColor(ink);
    c.setStrokeColor(ink);
    c.setLineWidth(2.5);
    switch (kind) {
      case 0:  // a flame
        c.beginPath();
        c.moveTo(15, 3);
        // The arc leaves a gap of 1 radian, 0.5 on each side of the point nearest the tip. The
        // path runs from the tip at y 3 to one edge of the gap, round the circle and, on closing,
        // back to the tip, which gives a pointed drop.
        c.addArc(15, 18, 9, -M_PI / 2 + 0.5, M_PI * 1.5 - 0.5, false);
        c.closePath();
        c.fillPath();
        break;
      case 1:  // a grid
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) c.fillRect(Rect(5 + i * 11, 5 + j * 11, 9, 9));
        break;
      case 2:  // a film frame
        c.strokeRect(Rect(4, 7, 22, 16));
        c.beginPath();
        c.moveTo(12, 11);
        c.lineTo(19, 15);
        c.lineTo(12, 19);
        c.closePath();
        c.fillPath();
        break;
      case 3:  // a magnifier
        c.beginPath();
        c.addEllipse(Rect(5, 5, 14, 14));
        c.strokePath();
        c.beginPath();
        c.moveTo(17, 17);
        c.lineTo(25, 25);
        c.strokePath();
        break;
      default:  // three dots
        for (int i = 0; i < 3; ++i) c.fillEllipse(Rect(4 + i * 8, 12, 6, 6));
        break;
    }
  });
}

class EpisodePage : public ViewController {
 public:
  // The number is the one shown to the user, counted from 1; EpisodeList passes its row plus one.
  // The title is built from the number alone, since the name has already been moved into its
  // field.
  EpisodePage(std::string name, int number) : name_(std::move(name)), number_(number) {
    setTitle("第" + std::to_string(number) + "集");
    setHidesBottomBarWhenPushed(true);
  }

  void loadView() override {
    auto v = View::make<View>(Rect(0, 0, 320, 416));
    v->setBackgroundColor(kBackground);
    v->setAutoresizingMask(FlexibleSize);
    auto poster = View::make<View>(Rect(15, 15, 86, 115));
    poster->setBackgroundColor(Color::rgb255(60, 57, 52));
    poster->setCornerRadius(4);
    poster->setBorderWidth(0.5);
    poster->setBorderColor(Color::rgb255(208, 207, 207));
    v->addSubview(poster);
    auto name = View::make<Label>(Rect(115, 15, 190, 24));
    name->setText(name_);
    name->setFont(Font::named("Helvetica-Bold", 18));
    name->setBackgroundColor(Color::clear());
    v->addSubview(name);
    auto info = View::make<Label>(Rect(115, 45, 190, 60));
    // The text carries its own newline, so the label must be able to show more than one line.
    info->setText("第" + std::to_string(number_) + "集 · 高清 · 正片\n主演: 成龙 / Jackie Chan");
    info->setNumberOfLines(0);
    info->setFont(Font::system(13));
    info->setTextColor(Color::rgb255(62, 59, 53));
    info->setBackgroundColor(Color::clear());
    v->addSubview(info);
    // The alert scene in main.cpp taps x 160 and y 119 below the bars, the exact centre of this
    // frame (115 + 90 / 2, 105 + 28 / 2). Moving the button means changing that tap as well.
    auto play = View::make<Button>(Rect(115, 105, 90, 28));
    play->setTitle("立即播放");
    play->titleLabel()->setFont(Font::named("Helvetica-Bold", 14));
    play->setBackgroundColor(kRed);
    play->setCornerRadius(5);
    // The handler captures the raw page pointer, so it must not run after the page is gone. The
    // page's own shared pointer is passed as the target, which needs the page to be held by a
    // shared_ptr, as didSelectRow does with make_shared.
    play->addTarget(sharedAs<void>(), ControlEventTouchUpInside, [this](Control&) { askBeforePlaying(); });
    v->addSubview(play);
    auto intro = View::make<Label>(Rect(15, 145, 290, 120));
    intro->setText(
        "目前只有一集，请点击播放观看。An episode page pushed over the list; the tab bar "
        "slides away while it shows and comes back with the list.");
    intro->setNumberOfLines(0);
    intro->setLineBreakMode(LineBreakMode::WordWrap);
    intro->setFont(Font::named("Helvetica", 13));
    intro->setTextColor(Color::rgb255(62, 59, 53));
    intro->setBackgroundColor(Color::clear());
    v->addSubview(intro);
    setView(v);
  }

 private:
  void askBeforePlaying() {
    auto alert =
        std::make_shared<AlertView>("", "在2G/3G下观看视频，将产生流量费用你确定要开启2G/3G下观看下载视频吗?",
                                    std::weak_ptr<AlertViewDelegate>(), "退出", std::vector<std::string>{"继续观看"});
    alert->show();
  }

  std::string name_;
  int number_;
};

class EpisodeList : public TableViewController {
 public:
  EpisodeList() { setTitle("热播"); }

  void viewDidLoad() override {
    // The scripted scenes find the third episode at 56 * 2 + 28 below the bars, the middle of row
    // 2, so this height and that sum must change together.
    tableView()->setRowHeight(56);
    tableView()->setSeparatorColor(Color::rgb255(220, 220, 220));
  }

  int numberOfRows(TableView&, int) override { return 100; }

  std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& p) override {
    // Styling that is the same for every row is applied only when a cell is created. The two texts
    // are set on each call, because a reused cell still holds those of its former row. The
    // identifier here must match the one given to the constructor.
    auto cell = t.dequeueReusableCell("Episode");
    if (!cell) {
      cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "Episode");
      cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
      cell->textLabel()->setFont(Font::named("Helvetica-Bold", 16));
      cell->textLabel()->setTextColor(Color::rgb255(34, 35, 45));
      cell->detailTextLabel()->setFont(Font::system(12));
    }
    static const char* names[] = {"十二生肖", "功夫之王", "警察故事", "醉拳", "A计划"};
    // Row 13 gives names[3] and number 14, as 13 % 5 is 3.
    cell->textLabel()->setText(std::string(names[p.row % 5]) + " 第" + std::to_string(p.row + 1) + "集");
    // The score is made from the row: row 13 gives 7 + 1 and 3, so "8.3". Results stay between 7.0
    // and 9.9.
    cell->detailTextLabel()->setText("评分 " + std::to_string(7 + p.row % 3) + "." + std::to_string(p.row % 10) +
                                     "  ·  Episode " + std::to_string(p.row + 1));
    return cell;
  }

  void didSelectRow(TableView& t, const IndexPath& p) override {
    t.deselectRow(p, true);
    // Must keep the same names in the same order as cellForRow, or the page would open under
    // another name than the row showed.
    static const char* names[] = {"十二生肖", "功夫之王", "警察故事", "醉拳", "A计划"};
    navigationController()->pushViewController(std::make_shared<EpisodePage>(names[p.row % 5], p.row + 1), true);
  }
};

class SettingsList : public TableViewController {
 public:
  SettingsList() : TableViewController(TableView::Style::Grouped) { setTitle("更多"); }
  int numberOfSections(TableView&) override { return 2; }
  // These counts must equal the lengths of info and config in cellForRow, which are indexed by row
  // without a bounds check.
  int numberOfRows(TableView&, int s) override { return s == 0 ? 2 : 3; }
  std::string titleForHeader(TableView&, int s) override { return s == 0 ? "软件信息" : "系统设置"; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath& p) override {
    // A new cell is made on each call instead of a reused one, so a switch or an arrow can't carry
    // over from one section to the other.
    auto cell = std::make_shared<TableViewCell>();
    static const char* info[] = {"意见建议", "关于维索影视"};
    static const char* config[] = {"从历史位置开始播放", "自动播放下一集", "开启2G/3G流量下载"};
    cell->textLabel()->setFont(Font::named("Helvetica-Bold", 14));
    cell->textLabel()->setTextColor(Color::rgb255(87, 87, 87));
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    cell->setBackgroundColor(Color::clear());
    if (p.section == 0) {
      cell->textLabel()->setText(info[p.row]);
      cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
    } else {
      cell->textLabel()->setText(config[p.row]);
      auto sw = View::make<Switch>();
      sw->setOnTintColor(Color::rgb255(0, 183, 4));
      // Rows 0 and 1 start on; row 2, downloading over mobile data, starts off.
      sw->setOn(p.row != 2);
      cell->setAccessoryView(sw);
    }
    return cell;
  }
};

class SearchPage : public ViewController {
 public:
  SearchPage() { setTitle("搜索"); }
  void loadView() override {
    auto v = View::make<View>(Rect(0, 0, 320, 367));
    v->setBackgroundColor(kBackground);
    auto bar = View::make<SearchBar>(Rect(0, 0, 320, 44));
    bar->setPlaceholder("输入片名，主演，导演或关键字");
    bar->setAutoresizingMask(FlexibleWidth);
    v->addSubview(bar);
    setView(v);
  }
};

// The index picks the drawing in tabIcon and is also the item's tag. The title is read here, once,
// before the root's view is needed, so a title set later in loadView would come too late for this
// label.
std::shared_ptr<NavigationController> tab(std::shared_ptr<ViewController> root, int index) {
  auto nav = std::make_shared<NavigationController>(root);
  nav->navigationBar()->setTintColor(Color::rgb255(57, 57, 57));
  nav->tabBarItem().setTitle(root->title());
  nav->tabBarItem().setImage(tabIcon(index, false));
  nav->tabBarItem().setSelectedImage(tabIcon(index, true));
  nav->tabBarItem().setTag(index);
  return nav;
}

}  // namespace

std::shared_ptr<TabBarController> makeShell() {
  auto shell = std::make_shared<TabBarController>();
  auto plain = [](const char* title) {
    auto vc = std::make_shared<ViewController>();
    vc->setTitle(title);
    return vc;
  };
  // Built ahead of the list because its badge is set on the finished navigation controller.
  auto mine = tab(plain("我的视频"), 2);
  mine->tabBarItem().setBadgeValue(std::string("3"));
  // Each index passed to tab matches its position in this list, so pictures and tags follow the
  // order on screen. Settings must stay fifth: the scripted scene taps x 64 * 4 + 32 = 288, the
  // middle of the last of five 64-wide tabs.
  shell->setViewControllers({tab(std::make_shared<EpisodeList>(), 0), tab(plain("分类"), 1), mine,
                             tab(std::make_shared<SearchPage>(), 3), tab(std::make_shared<SettingsList>(), 4)},
                            false);
  return shell;
}

}  // namespace sample
