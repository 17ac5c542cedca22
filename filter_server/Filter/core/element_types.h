// The element types, once: for each type code its node count, the word of
// the KVSML object files, the name the manifest writes (and standard error
// shows), and the VTK cell type the export and the ParaView reader give it.
// The converter, lumo_check, the plugin and the test fixtures read this
// table; nothing else spells these facts.
#pragma once

#include <cstdint>

namespace lumo {

struct ElementType {
  int32_t code;
  int32_t nodes;            // nodes per element
  const char* kvsml_word;   // cell_type="..." of the KVSML object file
  const char* name;         // manifest "element_types" and standard error
  int32_t vtk_cell;         // VTK cell type; 0 where the export has none
};

// Codes 0..14 have a node count; the per-code tables of the converter hold
// one more entry (code 15, which no reader accepts).
inline constexpr int kElementTypeCount = 15;

// The manifest is a stored format: its names stay as the manifest has
// always written them (schema_version unchanged). The KVSML words are the
// renderer's; codes it has no word for are "unknown".
inline constexpr ElementType kElementTypes[kElementTypeCount] = {
    {0, 1, "unknown", "point", 1},
    {1, 2, "unknown", "line", 3},
    {2, 3, "triangle", "triangle", 5},
    {3, 4, "quadratic", "quadrilateral", 9},
    {4, 4, "tetrahedra", "tetrahedron", 10},
    {5, 5, "pyramid", "pyramid", 14},
    {6, 6, "prism", "prism", 13},
    {7, 8, "hexahedra", "hexahedron", 12},
    {8, 3, "unknown", "line2", 0},
    {9, 6, "triangle2", "triangle2", 22},
    {10, 8, "quadratic2", "quadrilateral2", 23},
    {11, 10, "quadratic tetrahedra", "tetrahedron2", 24},
    {12, 13, "unknown", "pyramid2", 27},
    {13, 15, "unknown", "prism2", 26},
    {14, 20, "quadratic hexahedra", "hexahedron2", 25},
};

constexpr bool element_table_in_order() {
  for (int i = 0; i < kElementTypeCount; ++i)
    if (kElementTypes[i].code != i) return false;
  return true;
}
static_assert(element_table_in_order(), "kElementTypes is indexed by code");

// The entry of a code, or nullptr for a code without one.
constexpr const ElementType* element_type(int64_t code) {
  return code >= 0 && code < kElementTypeCount ? &kElementTypes[code] : nullptr;
}

// Nodes per element of a code, 0 for a code without a node count.
constexpr int32_t element_nodes(int64_t code) {
  const ElementType* t = element_type(code);
  return t ? t->nodes : 0;
}

// The KVSML cell word of a code; "unknown" for every other code.
constexpr const char* kvsml_cell_word(int64_t code) {
  const ElementType* t = element_type(code);
  return t ? t->kvsml_word : "unknown";
}

// The name of a code in the manifest and on standard error.
constexpr const char* element_type_name(int64_t code) {
  const ElementType* t = element_type(code);
  return t ? t->name : "unknown";
}

// The VTK cell type of a code; 0 where the export has none.
constexpr int32_t vtk_cell_type_of(int64_t code) {
  const ElementType* t = element_type(code);
  return t ? t->vtk_cell : 0;
}

namespace detail {
struct NodeCounts {
  int32_t n[kElementTypeCount];
};
constexpr NodeCounts node_counts() {
  NodeCounts c{};
  for (int i = 0; i < kElementTypeCount; ++i) c.n[i] = kElementTypes[i].nodes;
  return c;
}
inline constexpr NodeCounts kNodeCounts = node_counts();
}  // namespace detail

// The node counts by code as one array (the model's m_nodes_per_type
// points here unless a test gives its own).
inline constexpr const int32_t* kNodesPerType = detail::kNodeCounts.n;

}  // namespace lumo
