// The update service's snapshot, as the title bar and the updates window draw it.
#pragma once

#include "updates/update_snapshot.hpp"
