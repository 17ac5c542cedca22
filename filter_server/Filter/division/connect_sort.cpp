// Renumbering of connections from node ids to node numbers, for meshes whose
// node ids are not 1, 2, ... in node order.
#include <new>
#include <unordered_map>

#include "division/division.h"
#include "core/filter_log.h"

namespace lumo {

Status connect_sort(Model& m) {
  const int64_t n = m.m_connectsize;
  if (n <= 0) return Status::done();
  std::vector<int32_t> fresh;
  if (!assign_or_log(fresh, n, int32_t{0}, "m_connections")) return Status::logged();
  // The first node that carries each id, found through a hash table instead
  // of a scan of all nodes per entry: the same numbers, in linear time.
  std::unordered_map<int32_t, int32_t> first_with_id;
  try {
    first_with_id.reserve(static_cast<size_t>(m.m_nnodes));
    for (int64_t p = 0; p < m.m_nnodes; ++p)
      first_with_id.emplace(m.m_ids[static_cast<size_t>(p)], static_cast<int32_t>(p + 1));
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(m_connections).\n");
    return Status::logged();
  }
  for (int64_t k = 0; k < n; ++k) {
    int32_t id = m.m_connections[static_cast<size_t>(k)];
    auto it = first_with_id.find(id);
    if (it == first_with_id.end()) {
      // A connection to no node would be written as node 0 and point every
      // reader of the output outside its tables.
      log_message(LOG_ERR, "connection %lld names node id %d, which no node has.\n",
                  static_cast<long long>(k + 1), id);
      return Status::logged();
    }
    fresh[static_cast<size_t>(k)] = it->second;
  }
  m.m_connections.swap(fresh);
  return Status::done();
}

}  // namespace lumo
