// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320), the one
// checksum of the format: block headers keep its low 16 bits; entry data, the
// packed data of split entries and standard filter programs use all 32.
// The register is the caller's: start from 0xFFFFFFFF and complement the result.
//
// Two engines compute the same function. The table engine works on 16 bytes
// per step with sixteen 256-entry tables (slicing by 16); the carry-less
// engine folds 64 bytes per step with PCLMULQDQ where the processor has it
// and hands the folded remainder to the table engine; its wide form folds
// 128 bytes per step on 256-bit registers (VPCLMULQDQ). Crc32Init picks the
// fastest the processor has; all are always built and tested.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Builds the process-wide tables and picks the engine; Crc32Update also does
// it on first use.
void Crc32Init();

// Returns the register after feeding `size` bytes; no inversion inside.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

enum Crc32Engine { CRC32_ENGINE_TABLE, CRC32_ENGINE_CLMUL, CRC32_ENGINE_CLMUL256 };

bool Crc32EngineAvailable(Crc32Engine engine);
// Makes Crc32Update use `engine` (tests, benchmarks). False, and no change,
// when the processor lacks it.
bool Crc32UseEngine(Crc32Engine engine);
Crc32Engine Crc32ActiveEngine();

// The engines themselves. Crc32UpdateClmul and Crc32UpdateClmul256 require
// their engine to be available; all require Crc32Init to have run.
uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t size);
uint32_t Crc32UpdateClmul(uint32_t crc, const void* data, size_t size);
uint32_t Crc32UpdateClmul256(uint32_t crc, const void* data, size_t size);
