#pragma once
// The conversion of one firmware file of an AVR-type chip into memory images, one memory at a
// time. The application converts with the programming tool's simulated programmer (see
// dryrun_converter.hpp); tests put their own converter in its place.
//
// Threads: a converter belongs to the one inspection that opened it.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/firmware_format.hpp"

namespace pelk {

class FirmwareConverter {
 public:
  virtual ~FirmwareConverter() = default;
  /// The image of memory `region_id` as the file fills it; none when the file holds nothing
  /// for that memory. An error ends the inspection.
  virtual Result<std::optional<Bytes>> convert(std::string_view region_id) = 0;
};

/// Prepares the conversions of one file's content for one chip; the converter owns whatever
/// the conversions need (files, folders) and releases it when it goes.
using FirmwareConverterFactory = std::function<Result<std::unique_ptr<FirmwareConverter>>(
    const CatalogIndexEntry& entry, ByteView content, FirmwareFormat format)>;

}  // namespace pelk
