// Pages a web view loads: the resource scan and the title never read out of bounds, stay
// within their limits and only name web addresses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/view/WebView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  const auto resources = ui::webPageResources(html, "http://v.example.com/play/1.html");
  if (resources.size() > ui::WebView::kMaxResources) __builtin_trap();
  for (const std::string& r : resources)
    if (r.rfind("http://", 0) != 0 && r.rfind("https://", 0) != 0) __builtin_trap();
  (void)ui::webPageTitle(html);
  return 0;
}
