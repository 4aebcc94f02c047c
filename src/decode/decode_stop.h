// How a decoder stops. A decoding step returns true to go on and false to
// stop, and every false comes through one of these names, so that each stop
// says why. Decoders report nothing themselves: data that stops early or
// decodes wrong fails the entry's CRC check, which reports it.
#pragma once

// The entry's data is complete, or its stream says that it ends here.
inline bool StopAtEntryEnd() {
  return false;
}

// The packed data ran out before the step could complete.
inline bool StopInputEnded() {
  return false;
}

// The data holds what no encoder writes: a value out of range, or a model or
// filter record that contradicts itself.
inline bool StopCorrupt() {
  return false;
}
