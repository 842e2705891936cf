// The category page's drop-down sort panel. No control of the page opens it: the page keeps the
// slot (always empty) and its open flag (always false), and the panel has no behaviour.
#pragma once

#include "ui/view/ViewController.h"

namespace screens::category {

class VideoSortViewController : public ui::ViewController {};

}  // namespace screens::category
