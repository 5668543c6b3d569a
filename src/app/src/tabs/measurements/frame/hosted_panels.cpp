// The jobs the page hosts in their simplest form: no downloads. Each is replaced as a whole by its
// full component.
#include "tabs/measurements/measurements_tab.hpp"

namespace zemb {

bool MeasurementsTab::queueDownload(int, bool) { return false; }

}  // namespace zemb
