// Downloads go to the tab's download queue.
#include "tabs/measurements/measurements_tab.hpp"

namespace zemb {

bool MeasurementsTab::queueDownload(int row, bool install) { return downloads.queueDownload(row, install); }

}  // namespace zemb
