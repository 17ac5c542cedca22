// The name and version of the manifest's schema, once: the converter writes
// them and lumo_check asks for them.
#pragma once

namespace lumo {

inline constexpr const char* kManifestSchema = "lumo_filter.manifest";
inline constexpr int kManifestSchemaVersion = 1;

}  // namespace lumo
