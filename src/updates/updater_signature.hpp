#pragma once
// The check of an application package against the updater key: the package's minisign
// signature (prehashed only), carried as Base64 text of the signature file, verified with the
// updater public key (Base64 text of the public-key file).

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "updates/minisign.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

/// The updater's configuration document: its endpoint on the service's host and its key.
std::string updater_configuration_text(const UpdateSettings& settings);

/// `text` without surrounding white space, decoded from strict Base64 and checked as UTF-8;
/// failures are `label` followed by "不是有效 Base64" or "不是有效 UTF-8".
Result<std::string> decode_updater_text(std::string_view text, std::string_view label);

/// Verifies `package` with the signature text and the settings' updater public key.
Status verify_updater_signature(ByteView package, std::string_view signature_text, const UpdateSettings& settings);

/// The same with the package's BLAKE2b-512 digest (made while it was received) in its place.
Status verify_updater_signature(const MinisignPrehash& package_blake2b512, std::string_view signature_text,
                                const UpdateSettings& settings);

}  // namespace pelk
