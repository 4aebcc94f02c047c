// The signature that marks a program as a self-extracting module of ours.
//
// The module's image carries these bytes in one piece (run/main.cpp); the
// packer refuses to put anything in front of an archive that does not, so
// that a wrong --module (any other program, a script, a data file) is caught
// before it is packed instead of producing a program that cannot extract.
// Everything else keeps the bytes masked, as it does the archive marker, so
// that the packer itself, the tests and their tools do not pass for modules.
#pragma once

enum { MODULE_SIGNATURE_SIZE = 16 };

// Each byte of the signature XOR MODULE_SIGNATURE_MASK.
enum { MODULE_SIGNATURE_MASK = 0x5A };
inline void BuildModuleSignature(char out[MODULE_SIGNATURE_SIZE]) {
  static const unsigned char masked[MODULE_SIGNATURE_SIZE] = {0x2C, 0x35, 0x31, 0x7A, 0x29, 0x3C,
                                                              0x22, 0x7A, 0x37, 0x35, 0x3E, 0x2F,
                                                              0x36, 0x3F, 0x7A, 0x6B};
  // The mask is read at run time: with a constant one the compiler would
  // fold the loop into the signature itself, in one piece in the image.
  static volatile unsigned char mask = MODULE_SIGNATURE_MASK;
  const unsigned char m = mask;
  for (int i = 0; i < MODULE_SIGNATURE_SIZE; i++) out[i] = static_cast<char>(masked[i] ^ m);
}
