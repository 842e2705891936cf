// The screens' catalogue: the factory of every screen of src/screens that is in, under the
// screen name the shell and the interface files ask for (the tabs' root screens under the names of
// AppDelegate::kTabs). The client registers it before the placeholders, so a tab whose screen is
// in shows it and the others keep their placeholder.
#pragma once

#include <string>
#include <vector>

#include "ui/view/ViewController.h"

namespace screens {

class ScreenFactories {
 public:
  struct Entry {
    const char* name;
    ui::ViewController::Factory factory;
  };

  ScreenFactories() = delete;

  // The screens that are in, one entry per screen name.
  static std::vector<Entry> entries();
  // Registers every entry's factory (replacing an earlier one of the same name); answers how many.
  static int registerAll();
};

}  // namespace screens
