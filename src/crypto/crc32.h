// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320), the one
// checksum of the format: block headers keep its low 16 bits; entry data, the
// packed data of split entries and standard filter programs use all 32.
// The register is the caller's: start from 0xFFFFFFFF and complement the result.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Builds the process-wide table; Crc32Update also builds it on first use.
void Crc32Init();

// Returns the register after feeding `size` bytes; no inversion inside.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);
