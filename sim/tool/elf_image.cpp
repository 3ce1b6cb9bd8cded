/*
 * Turns an ELF image into address and byte pairs by walking its program header table. Header and
 * segment ranges are checked against the file size before they are read, since the little-endian
 * reader does no checks of its own.
 */
#include "elf_image.hpp"

#include <cstdint>

namespace pelk::sim::tool {
namespace {

std::uint32_t le(const std::string& b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < width; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
  return v;
}

}  // namespace

Result<HexPairs> read_elf_image(const std::string& b) {
  // 52 bytes is the size of a 32-bit ELF header, so the fixed fields read below are present.
  if (b.size() < 52 || b.compare(0, 4, "\x7F" "ELF") != 0) return fail("avrdude: not an ELF file");
  if (b[4] != 1 || b[5] != 1) return fail("avrdude: ELF file is not 32-bit little-endian");
  const std::uint32_t phoff = le(b, 28, 4);
  const std::uint32_t phentsize = le(b, 42, 2);
  const std::uint32_t phnum = le(b, 44, 2);
  // The sum is widened to 64 bits so that a huge offset cannot wrap around and pass the size test.
  if (phentsize < 32 || static_cast<std::uint64_t>(phoff) + static_cast<std::uint64_t>(phentsize) * phnum > b.size()) {
    return fail("avrdude: ELF program headers lie outside the file");
  }
  HexPairs pairs;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + static_cast<std::size_t>(i) * phentsize;
    if (le(b, ph, 4) != 1) continue;  // PT_LOAD only
    const std::uint32_t offset = le(b, ph + 4, 4);
    const std::uint32_t paddr = le(b, ph + 12, 4);
    // This is the size in the file, not in memory, so zero-filled data such as .bss yields no
    // pairs.
    const std::uint32_t filesz = le(b, ph + 16, 4);
    if (static_cast<std::uint64_t>(offset) + filesz > b.size()) return fail("avrdude: ELF segment lies outside the file");
    for (std::uint32_t k = 0; k < filesz; ++k) {
      pairs.emplace_back(static_cast<std::uint64_t>(paddr) + k, static_cast<std::uint8_t>(b[offset + k]));
    }
  }
  return pairs;
}

}  // namespace pelk::sim::tool
