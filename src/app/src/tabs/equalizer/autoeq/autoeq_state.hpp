#pragma once
// The AutoEQ settings, the automatic preamp switch, the fit in flight and the flash that marks its
// end. The tab's AutoEQ operations (autoeq/) start and step the run. UI thread only.

#include "autoeq/autoeq_settings.hpp"
#include "graph/autoeq_run.hpp"

namespace zemb::equalizer {

class AutoEQState {
public:
    AutoEQSettings& autoEQSettings() { return autoEQSettings_; }
    const AutoEQSettings& autoEQSettings() const { return autoEQSettings_; }
    bool& autoPreampEnabled() { return autoPreampEnabled_; }
    bool autoPreampEnabled() const { return autoPreampEnabled_; }
    AutoEQRun& autoEQRun() { return autoEQRun_; }
    const AutoEQRun& autoEQRun() const { return autoEQRun_; }
    float& autoEQFlash() { return autoEQFlash_; }
    float autoEQFlash() const { return autoEQFlash_; }

private:
    AutoEQSettings autoEQSettings_{};
    bool autoPreampEnabled_ = true;
    AutoEQRun autoEQRun_{};
    float autoEQFlash_ = 0.0f;
};

}  // namespace zemb::equalizer
