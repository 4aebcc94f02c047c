// How a decoder stops. A decoding step returns true to go on and false to
// stop, and every false is one of these names, so that each stop says why.
// They are constants, not functions, so that naming a stop leaves the code
// of the hot loops exactly as a plain false would (a call, even one always
// inlined, changes the compiler's inlining decisions around it). Decoders
// report nothing themselves: data that stops early or decodes wrong fails
// the entry's CRC check, which reports it.
#pragma once

// The entry's data is complete, or its stream says that it ends here.
constexpr bool STOP_AT_ENTRY_END = false;

// The packed data ran out before the step could complete.
constexpr bool STOP_INPUT_ENDED = false;

// The data holds what no encoder writes: a value out of range, or a model or
// filter record that contradicts itself.
constexpr bool STOP_CORRUPT = false;
