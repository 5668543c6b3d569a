#pragma once
// The program's first start on a person's machine sets the machine up as `./zemb run` does.

namespace zemb {

// When the machine (the default platform root; a root someone chose is set up by whoever chose
// it) has never been set up, sets it up with the build's zplat and audio engine: the machine's
// outputs become the endpoints and the audio service runs. Logs what it did; never fails the start.
void startMachineOnFirstRun();

}  // namespace zemb
