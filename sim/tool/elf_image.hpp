#pragma once
// The loadable bytes of a 32-bit little-endian ELF file (AVR toolchain output): each PT_LOAD
// segment's file bytes at its physical (load) address.

#include <string>

#include "common/result.hpp"
#include "intel_hex.hpp"

namespace pelk::sim::tool {

Result<HexPairs> read_elf_image(const std::string& bytes);

}  // namespace pelk::sim::tool
