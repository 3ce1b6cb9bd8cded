#pragma once
// The firmware update's way to the confirmed manifest, the update cache and the artifact
// checks (programmer_firmware_source.hpp), provided by the update check and download.

namespace pelk {

/// Installs this subsystem's FirmwarePackageAccess; called once while the commands register.
void install_update_firmware_package_access();

}  // namespace pelk
