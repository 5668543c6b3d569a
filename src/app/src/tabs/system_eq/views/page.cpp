#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

void SystemEQTab::setActive(bool shown) {
    if (shown && !pageActive) curvesDirty = true;
    pageActive = shown;
}

void SystemEQTab::render(float, float) {}

}  // namespace zemb
