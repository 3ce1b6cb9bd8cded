/*
 * Connects the command name to the catalog check; the handler ignores its call argument.
 */
#include "catalog/commands.hpp"

#include "catalog/catalog_validation.hpp"

namespace pelk {

Status register_catalog_commands(Router& router) {
  return router.add("get_device_catalog", CommandMode::Sync, [](CommandCall&) { return get_device_catalog(); });
}

}  // namespace pelk
