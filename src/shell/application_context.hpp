#pragma once
// The application context the desktop shell is started with: identity, the main window, the
// updater settings, the default window icon, the embedded front end and the capability.
// Built once, on the context thread, before the shell starts; read-only afterwards.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

inline constexpr const char* kProductName = "Pelk Programmer";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const SemanticVersion&) const = default;
};

/// "1.1.25" → {1, 1, 25}; false for anything else.
bool parse_semantic_version(const std::string& text, SemanticVersion& out);

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = kProductName;
  int width = 1360;
  int height = 840;
  int min_width = 1024;
  int min_height = 680;
  bool decorations = false;
  bool resizable = true;
  bool centered = true;
  bool file_drop = true;
};

/// Where the self-update looks and the key that must have signed its packages, from the
/// build's update settings (updates/update_settings.hpp); never from the environment.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;
};

struct PackageIdentity {
  std::string name = kProductName;
  SemanticVersion version;
  std::string authors = "Kestrune";
  std::string description = "Pelk Programmer AVR and PIC programmer";
  std::string package_name = "corvane-programmer";
};

struct ApplicationContext {
  std::string identifier = "com.kestrune.programmer";
  std::string product_name = kProductName;
  std::string version = application_version();  // the CMake project version, the one source
  WindowSettings main_window;
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
  PackageIdentity package;
  std::vector<std::uint8_t> default_window_icon;  // 32 × 32 RGBA, 4,096 bytes
  AssetTable assets;
  std::vector<std::string> script_hashes;
};

/// The built-in 32 × 32 RGBA emblem (an orange badge on a transparent background).
std::vector<std::uint8_t> default_window_icon_rgba();

/// The updater settings of these update settings: the endpoint on an https base URL (none
/// otherwise) and the updater public key.
UpdaterSettings updater_settings_from(const UpdateSettings& settings);

ApplicationContext build_application_context(AssetTable assets, std::vector<std::string> script_hashes);

/// The context-thread body: the context around the embedded asset table.
ApplicationContext load_application_context();

}  // namespace pelk
