#include "catalog/embedded_catalog.hpp"

// The assembler includes the document file as read-only data; the build passes its path in
// PELK_DEVICE_CATALOG_PATH and recompiles this file when the document changes.
#ifndef PELK_DEVICE_CATALOG_PATH
#error "PELK_DEVICE_CATALOG_PATH must name device-catalog.json"
#endif

asm(".pushsection .rodata.pelk_device_catalog, \"a\", @progbits\n"
    ".global pelk_device_catalog_begin\n"
    ".hidden pelk_device_catalog_begin\n"
    ".global pelk_device_catalog_end\n"
    ".hidden pelk_device_catalog_end\n"
    "pelk_device_catalog_begin:\n"
    ".incbin \"" PELK_DEVICE_CATALOG_PATH "\"\n"
    "pelk_device_catalog_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char pelk_device_catalog_begin[];
extern "C" const char pelk_device_catalog_end[];

namespace pelk {

std::string_view embedded_catalog_text() {
  return {pelk_device_catalog_begin, static_cast<std::size_t>(pelk_device_catalog_end - pelk_device_catalog_begin)};
}

}  // namespace pelk
