// vexo-draw-resources FOLDER: draws the client's pictures into FOLDER (the build runs it).
#include <cstdio>

#include "ResourceArt.h"
#include "ui/view/Application.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexo-draw-resources FOLDER\n");
    return 2;
  }
  ui::Application::initHeadless();
  return vexo::drawResources(argv[1]) ? 0 : 1;
}
