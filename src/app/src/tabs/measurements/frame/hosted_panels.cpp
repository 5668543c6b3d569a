// The jobs the page hosts in their simplest form: no downloads and no web view. Each is replaced as
// a whole by its full component.
#include "tabs/measurements/measurements_tab.hpp"

namespace zemb {

bool MeasurementsTab::queueDownload(int, bool) { return false; }

bool MeasurementsTab::ensureWebView() { return false; }

void MeasurementsTab::hideWebView() {}

}  // namespace zemb
