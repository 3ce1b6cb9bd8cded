/*
 * Collects the bytes an AVR ELF file would load, as address and byte pairs. The content is first
 * checked to be a 32-bit ELF file for AVR, then its program headers are walked. A header that
 * cannot be read gives no image at all, not a partial one.
 */
#include "operations/elf_image.hpp"

#include <gelf.h>
#include <libelf.h>

#include <memory>
#include <vector>

namespace pelk {
namespace {

constexpr unsigned kAvrMachine = 83;  // EM_AVR

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

}  // namespace

std::optional<std::vector<HexPair>> read_avr_elf_image(ByteView content) {
  // libelf requires this call before its other functions are used.
  if (elf_version(EV_CURRENT) == EV_NONE) return std::nullopt;
  // libelf works on a buffer it may touch; it gets a copy of its own.
  std::vector<char> buffer(content.begin(), content.end());
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(buffer.data(), buffer.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getclass(elf.get()) != ELFCLASS32) return std::nullopt;
  GElf_Ehdr header;
  if (gelf_getehdr(elf.get(), &header) == nullptr || header.e_machine != kAvrMachine) return std::nullopt;
  std::size_t segments = 0;
  if (elf_getphdrnum(elf.get(), &segments) != 0) return std::nullopt;

  std::vector<HexPair> pairs;
  for (std::size_t i = 0; i < segments; ++i) {
    GElf_Phdr segment;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &segment) == nullptr) return std::nullopt;
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    // Written as a subtraction because offset plus size could wrap round. With 100 bytes of
    // content, offset 90 and size 20, 20 exceeds the remaining 10 and the file is refused.
    if (segment.p_offset > content.size() || segment.p_filesz > content.size() - segment.p_offset) return std::nullopt;
    for (std::uint64_t k = 0; k < segment.p_filesz; ++k) {
      pairs.push_back({segment.p_paddr + k, content[segment.p_offset + k]});
    }
  }
  return pairs;
}

}  // namespace pelk
