// pelk-catalog-index-gen: writes the C++ source of the catalog document's index.
//   pelk-catalog-index-gen <device-catalog.json> <out.cpp>
// A document that does not read fails the build with the reader's message.

#include <filesystem>
#include <iostream>

#include "catalog_index_source.hpp"
#include "common/file_io.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pelk-catalog-index-gen <device-catalog.json> <out.cpp>\n";
    return 2;
  }
  auto document = pelk::read_file(argv[1]);
  if (!document) {
    std::cerr << "cannot read " << argv[1] << ": " << document.error() << "\n";
    return 1;
  }
  auto source = pelk::catalog_index_source(*document);
  if (!source) {
    std::cerr << argv[1] << ": the catalog index cannot be built: " << source.error() << "\n";
    return 1;
  }
  const std::filesystem::path out = argv[2];
  if (auto written = pelk::write_file_atomically(out, *source); !written) {
    std::cerr << "cannot write " << out.string() << ": " << written.error() << "\n";
    return 1;
  }
  return 0;
}
