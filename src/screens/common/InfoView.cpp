/*
 * Swaps the empty-state picture of a parent view: show clears earlier ones through removeAll
 * before adding its own. Both accept a null parent and then do nothing.
 */
#include "screens/common/InfoView.h"

#include <typeinfo>
#include <vector>

#include "ui/view/Color.h"
#include "ui/view/Image.h"

namespace screens {

size_t InfoView::removeAll(const ui::ViewPtr& parent) {
  if (!parent) return 0;
  // Gathered first and removed afterwards, since removing a view while walking the parent's
  // subviews could upset the walk.
  std::vector<ui::ViewPtr> found;
  for (const ui::ViewPtr& v : parent->subviews()) {
    // Exactly this class: a subclass of it is some other screen's view.
    if (v && typeid(*v) == typeid(InfoView)) found.push_back(v);
  }
  for (const ui::ViewPtr& v : found) v->removeFromSuperview();
  return found.size();
}

std::shared_ptr<InfoView> InfoView::show(const ui::ViewPtr& parent, std::string_view pictureName, ui::Point center) {
  if (!parent) return nullptr;
  removeAll(parent);
  auto view = std::make_shared<InfoView>(ui::Rect(0, 0, kWidth, kHeight));
  view->setBackgroundColor(ui::Color::patternImage(ui::Image::fromBundle(pictureName, "png")));
  view->setCenter(center);
  parent->addSubview(view);
  return view;
}

}  // namespace screens
