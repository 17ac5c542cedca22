#include "input/input_check.h"

#include <algorithm>
#include <unordered_map>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/filter_log.h"
#include "input/struct_common.h"
#include "input/ucd_ascii_internal.h"
#include "core/io/binio.h"

namespace lumo {

using struct_io::contains;

namespace {

// The size of a regular file, or -1 after the line that says why not.
int64_t regular_size(const std::string& path) {
  OpenRefusal why;
  int64_t size = 0;
  const int fd = open_regular_file(path, why, &size);
  if (fd < 0) {
    if (why == OpenRefusal::not_regular)
      log_message(LOG_ERR, "%s is not a regular file.\n", path.c_str());
    else
      log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return -1;
  }
  ::close(fd);
  return size;
}

// Saturating arithmetic: a header can ask for more bytes than 64 bits hold.
constexpr int64_t kHuge = INT64_MAX / 4;
int64_t add(int64_t a, int64_t b) { return a >= kHuge - b ? kHuge : a + b; }
int64_t mul(int64_t a, int64_t b) { return (a != 0 && b > kHuge / a) ? kHuge : a * b; }

// Bytes one read of `want` numbers takes at least. Binary: skip bytes, then
// every stride-th element up to the last one. Text: skip lines of at least
// a line feed each, then the words passed over and taken, each at least one
// character and one separator.
int64_t read_bytes(const fld_file_entry& e, int64_t want, int64_t elem_size, bool text) {
  if (want <= 0) return 0;
  const int64_t stride = std::max<int64_t>(e.stride, 1);
  const int64_t skip = std::max<int32_t>(e.skip, 0);
  if (!text) return add(skip, mul(add(mul(want - 1, stride), 1), elem_size));
  const int64_t words = add(add(std::max<int32_t>(e.offset, 0), mul(want - 1, stride)), 1);
  return add(skip, mul(words, 2) - 1);
}

struct Need {
  std::string path;
  int64_t bytes = 0;
  std::string what;
};

// The files in the order the header first names them, each with the most
// any read of the run takes from it.
struct Needs {
  std::vector<Need> list;
  std::unordered_map<std::string, size_t> at;
};

Status check_needs(const Fparam& fp, const Needs& needs) {
  for (const Need& need : needs.list) {
    const std::string& path = need.path;
    const int64_t size = regular_size(path);
    if (size < 0) return Status::logged();
    if (size < need.bytes) {
      log_message(LOG_ERR, "%s holds %lld bytes, but the field header %s asks for at least %lld (%s).\n",
                  path.c_str(), static_cast<long long>(size), fp.field_file.c_str(),
                  static_cast<long long>(need.bytes), need.what.c_str());
      return Status::logged();
    }
  }
  return Status::done();
}

void note(Needs& needs, const std::string& path, int64_t bytes, const std::string& what) {
  auto [it, fresh] = needs.at.emplace(path, needs.list.size());
  if (fresh) needs.list.push_back(Need{path, 0, std::string()});
  Need& n = needs.list[it->second];
  if (bytes > n.bytes) {
    n.bytes = bytes;
    n.what = what;
  }
}

}  // namespace

Status check_struct_files(const Fparam& fp, const Model& m) {
  Needs needs;
  const int64_t nnodes = m.m_nnodes;

  // Coordinates (a uniform grid computes them).
  if (!contains(m.grid.field, "uniform")) {
    if (!m.grid.coordfile[0].empty()) {
      if (!m.grid.stepf.empty()) {
        const bool irregular = contains(m.grid.field, "irregular");
        const int64_t dims[3] = {m.grid.dim1, m.grid.dim2, m.grid.ndim == 3 ? m.grid.dim3 : 1};
        const int64_t es = struct_io::elem_size(struct_io::coord_elem_kind(m.grid.data));
        const std::vector<fld_file_entry>& coords = m.grid.stepf[0].coord;
        for (size_t a = 0; a < coords.size() && a < 3 && static_cast<int64_t>(a) < m.grid.nspace; ++a) {
          const fld_file_entry& e = coords[a];
          const bool text = contains(e.ftype, "ascii");
          if (e.fname.empty() || (!text && es == 0)) continue;
          const int64_t want = irregular ? nnodes : dims[a];
          note(needs, fp.in_dir + "/" + e.fname, read_bytes(e, want, es, text),
               "axis " + std::to_string(a + 1) + ": " + std::to_string(want) + " coordinates");
        }
      }
    } else {
      // The binary geometry file: 656 bytes of header records, then x, y
      // and z of every node as floats.
      note(needs, fp.in_dir + "/" + fp.geom_file, add(656, mul(nnodes, 12)),
           std::to_string(nnodes) + " nodes");
    }
  }

  const int64_t run_steps = fp.end_step - fp.start_step + 1;
  if (!fp.in_prefix.empty()) {
    // One binary file per step: a 244-byte header, then a float per node.
    if (m.m_nkinds > 0)
      for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
        Needs one;
        note(one, step_file_name(fp, s), add(244, mul(nnodes, 4)), std::to_string(nnodes) + " values");
        if (check_needs(fp, one) != 0) return Status::logged();
      }
  } else if (m.m_nkinds > 0) {
    // The step table, read position by position: a file that a step leaves
    // open (close=0) is read on from where the step before ended.
    const int64_t es = struct_io::elem_size(struct_io::value_elem_kind(m.grid.data));
    const int64_t positions = std::min<int64_t>(run_steps, static_cast<int64_t>(m.grid.stepf.size()));
    for (int32_t d = 0; d < m.m_nkinds; ++d) {
      std::string open_path;
      int64_t at = 0;
      for (int64_t f = 0; f < positions; ++f) {
        const std::vector<fld_file_entry>& values = m.grid.stepf[static_cast<size_t>(f)].value;
        if (static_cast<size_t>(d) >= values.size()) break;
        const fld_file_entry& e = values[static_cast<size_t>(d)];
        const bool text = contains(e.ftype, "ascii");
        if (open_path.empty()) {
          if (e.fname.empty()) break;  // the reader names this itself
          open_path = fp.in_dir + "/" + e.fname;
          at = 0;
        }
        if (!text && es == 0) break;
        // A binary value read takes skip bytes and one element per node.
        at = add(at, text ? read_bytes(e, nnodes, es, true) : add(std::max<int32_t>(e.skip, 0), mul(nnodes, es)));
        note(needs, open_path, at,
             "value component " + std::to_string(d + 1) + " up to step position " + std::to_string(f));
        if (e.close == 1) open_path.clear();
      }
    }
  }
  return check_needs(fp, needs);
}

Status check_step_files(const Fparam& fp) {
  for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
    const std::string path = step_file_name(fp, s);
    if (regular_size(path) < 0) {
      log_message(LOG_ERR, "the step file of step %lld can not be read: the run asks for steps %lld to %lld.\n",
                  static_cast<long long>(s), static_cast<long long>(fp.start_step),
                  static_cast<long long>(fp.end_step));
      return Status::logged();
    }
  }
  return Status::done();
}

Status check_ucd_ascii_steps(const Fparam& fp, const UcdAsciiFile& u) {
  // The old single-step form serves every step from its one block.
  if (u.oldformat != 0) return Status::done();
  const int64_t run_steps = fp.end_step - fp.start_step + 1;
  if (run_steps <= u.nstep) return Status::done();
  log_message(LOG_ERR, "%s holds %lld steps, but the run asks for %lld (steps %lld to %lld).\n",
              ucd_ascii::inp_path(fp).c_str(), static_cast<long long>(u.nstep),
              static_cast<long long>(run_steps), static_cast<long long>(fp.start_step),
              static_cast<long long>(fp.end_step));
  return Status::logged();
}

}  // namespace lumo
