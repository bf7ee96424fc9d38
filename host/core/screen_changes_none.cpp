// Systems without a change source of their own: the page judges changes from what it sends.
#include "screen_changes.h"

namespace skarvo::host {

struct ScreenChangeWatcher::Impl {};

ScreenChangeWatcher::ScreenChangeWatcher(std::function<void()>, std::function<void()>) {}
ScreenChangeWatcher::~ScreenChangeWatcher() = default;
bool ScreenChangeWatcher::watching() const {
  return false;
}

}  // namespace skarvo::host
