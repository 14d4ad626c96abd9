#include "Sorvi/engine/ChordNetwork.h"

namespace tavrin {

// No network is compiled in yet: the front end still runs, the network
// stage reports a failure.
std::unique_ptr<ChordNetwork> loadStoredChordNetwork() { return nullptr; }

} // namespace tavrin
