#include "check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "division/division.h"
#include "core/volume_model.h"
#include "output/kvsml_text.h"

namespace lumo {

namespace lumo_check {

namespace {

// Leads a problem text with the byte position in the file it is about.
std::string at(int64_t off) { return strfmt("offset %lld: ", (long long)off); }

// The six floats are the three minima followed by the three maxima, so axis a runs from b[a] to
// b[a + 3]. Nine digits tell any two different floats apart.
std::string box_text(const float* b) {
  return strfmt("[%.9g, %.9g] x [%.9g, %.9g] x [%.9g, %.9g]", b[0], b[3], b[1], b[4], b[2], b[5]);
}

// For extents kept as two arrays; joins them into the six-float form.
std::string box_text(const float* lo, const float* hi) {
  const float b[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  return box_text(b);
}

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN equals a NaN of the same pattern.
// Octree boxes and the 0.0 fill must match to the bit.
bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Octants of a split box: which half each child takes per axis.
constexpr bool kHighX[8] = {false, true, true, false, false, true, true, false};
// Read the three tables down one column: child 6 is high in x, low in y and high in z. As side
// bits that is 1 + 4 = 5, and kChildOfSides[5] gives 6 back. A change to one table must be carried
// into the others.
constexpr bool kHighY[8] = {false, false, true, true, true, true, false, false};
constexpr bool kHighZ[8] = {false, false, false, false, true, true, true, true};
// The inverse: the child on the high side of the axes set in bits 0 (x),
// 1 (y) and 2 (z).
constexpr int kChildOfSides[8] = {0, 1, 3, 2, 7, 6, 4, 5};

// What is at a path, without opening it: opening a FIFO would wait for a
// writer. The size of a regular file, -1 when nothing is there, -2 for
// anything else (a directory, a FIFO, a device).
int64_t regular_file_size(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? int64_t(st.st_size) : -2;
}

// Called for modes that are already known not to be a regular file; the last return covers
// whatever has no word of its own.
const char* file_type_word(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Empty when path is a regular file that can be opened; else the reason.
// Opened without blocking and asked through the open descriptor, so that a
// FIFO, a device or a directory given as the summary is refused at once.
std::string regular_file_error(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strfmt("%s: can not open the summary file", path.c_str());
  struct stat st;
  std::string err;
  if (::fstat(fd, &st) != 0)
    err = strfmt("%s: can not open the summary file", path.c_str());
  else if (!S_ISREG(st.st_mode))
    err = strfmt("%s: is %s, not a summary file", path.c_str(), file_type_word(st.st_mode));
  ::close(fd);
  // An empty string means success; the caller tests for that.
  return err;
}

}  // namespace

const char* kvsml_cell_type(int32_t etype) { return lumo::kvsml_cell_word(etype); }

// Statistics and a small histogram of the counts per sub-volume. An empty list returns the default
// Balance with n = 0, which the report prints as nothing.
Balance balance_of(const std::vector<int32_t>& counts) {
  Balance b;
  std::vector<int64_t> v(counts.begin(), counts.end());
  b.n = int64_t(v.size());
  if (v.empty()) return b;
  int64_t sum = 0;
  for (int64_t c : v) {
    // A negative count is reported elsewhere; here it counts as empty but still enters the sum and
    // the minimum as it stands.
    if (c <= 0) ++b.empty;
    sum += c;
  }
  b.min = *std::min_element(v.begin(), v.end());
  b.max = *std::max_element(v.begin(), v.end());
  b.mean = double(sum) / double(v.size());
  std::vector<int64_t> sorted = v;
  // Partial sorting is enough for the middle element. With an even number of entries this is the
  // upper of the two middle ones: 1, 2, 3, 4 gives 3.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  b.median = sorted[sorted.size() / 2];
  // When all counts are equal there is nothing to spread, so the bins stay empty and no histogram
  // is printed.
  if (b.max <= b.min) return b;
  // Equal-width bins of whole counts, at most ten.
  const int64_t maxbins = 10;
  // For counts from 0 to 25 the width is (25 + 10) / 10 = 3, and the next line gives 25 / 3 + 1 =
  // 9 bins.
  const int64_t w = (b.max - b.min + maxbins) / maxbins;  // ceil((max - min + 1) / maxbins)
  const int64_t bins = (b.max - b.min) / w + 1;
  b.bins.resize(size_t(bins));
  for (int64_t i = 0; i < bins; ++i) {
    b.bins[size_t(i)].lo = b.min + i * w;
    // The last bin is cut at the maximum: in the example it covers 24 to 25, not 24 to 26.
    b.bins[size_t(i)].hi = std::min(b.max, b.min + i * w + w - 1);
  }
  for (int64_t c : v) b.bins[size_t((c - b.min) / w)].count++;
  return b;
}

// ---------------------------------------------------------------- Problems

void Problems::add(const std::string& file, const char* check, const std::string& text) {
  // Counts each problem, also those whose text is not listed, so the result does not depend on the
  // line limit.
  ++count_;
  // The control character between the two parts keeps different pairs of file and check from
  // running together into the same key.
  std::string key = file;
  key += '\x1f';
  key += check;
  auto it = index_.find(key);
  size_t k;
  if (it == index_.end()) {
    // keys_ holds the pairs in the order they first appeared and index_ finds them; finish walks
    // keys_, so its lines come in that order.
    k = keys_.size();
    keys_.push_back({file, check, 0});
    index_.emplace(std::move(key), k);
  } else {
    k = it->second;
  }
  // With a limit of 5, eight problems of one kind in one file give five lines here and one line
  // from finish about the 3 others.
  if (++keys_[k].n <= limit_) lines_.push_back(file + ": " + text);
}

// To be called after the last add and before the lines are taken. It forgets the keys, so a second
// call adds nothing, and the total count stays as it is.
void Problems::finish() {
  for (const Key& k : keys_)
    if (k.n > limit_)
      lines_.push_back(strfmt("%s: %lld more problems of this kind (%s) not listed", k.file.c_str(),
                            (long long)(k.n - limit_), k.check.c_str()));
  keys_.clear();
  index_.clear();
}

// --------------------------------------------------------------- OutputSet

bool OutputSet::open(const std::string& svx_path, Problems& problems, std::string& error) {
  svx_ = Svx();
  svx_.path = svx_path;
  const std::string ext = ".svx";
  if (svx_path.size() <= ext.size() || svx_path.compare(svx_path.size() - ext.size(), ext.size(), ext) != 0) {
    error = strfmt("%s: not a summary file (the name must end in .svx)", svx_path.c_str());
    return false;
  }
  size_t slash = svx_path.rfind('/');
  dir_ = slash == std::string::npos ? "." : svx_path.substr(0, slash);
  if (dir_.empty()) dir_ = "/";
  std::string base = slash == std::string::npos ? svx_path : svx_path.substr(slash + 1);
  prefix_ = base.substr(0, base.size() - ext.size());

  error = regular_file_error(svx_path);
  if (!error.empty()) return false;
  InFile f;
  if (!f.open(svx_path, true)) {
    error = strfmt("%s: can not open the summary file", svx_path.c_str());
    return false;
  }
  namespace svx = lumo::svx;
  Svx& s = svx_;
  s.file_size = f.size();
  if (s.file_size < svx::kHeaderBytes) {
    error = strfmt("%s: the summary is %lld bytes long, too short for its %lld-byte header", svx_path.c_str(),
                 (long long)s.file_size, (long long)svx::kHeaderBytes);
    return false;
  }
  int32_t head[svx::kHeaderFields];
  if (!f.get_array(head, svx::kHeaderFields)) {
    error = strfmt("%s: can not read the summary header", svx_path.c_str());
    return false;
  }
  s.nnodes = head[svx::kNodes];
  s.nelements = head[svx::kElements];
  s.etype = head[svx::kElementType];
  s.layout = head[svx::kLayout];
  s.packed = head[svx::kPacked];
  s.nkinds = head[svx::kKinds];
  s.first_step = head[svx::kFirstStep];
  s.last_step = head[svx::kLastStep];
  s.nvolumes = head[svx::kSubVolumes];

  // Counts that decide where everything else is; without them nothing can
  // be located, so they end the check.
  int64_t v = 1;
  s.n_layer = -1;
  for (int n = 0; n <= 8; ++n, v *= 8)
    if (v == s.nvolumes) s.n_layer = n;
  if (s.n_layer < 0) {
    error = strfmt("%s: %ssub-volume count %d is not a power of 8 from 1 to 8^8", svx_path.c_str(),
                 at(svx::header_offset(svx::kSubVolumes)).c_str(), s.nvolumes);
    return false;
  }
  if (s.nsteps() < 1) {
    error = strfmt("%s: %sstep range %d to %d holds no step", svx_path.c_str(),
                 at(svx::header_offset(svx::kFirstStep)).c_str(), s.first_step, s.last_step);
    return false;
  }
  if (s.nkinds < 0) {
    error = strfmt("%s: %skind count %d is negative", svx_path.c_str(), at(svx::header_offset(svx::kKinds)).c_str(),
                   s.nkinds);
    return false;
  }
  if (s.layout < 0 || s.layout > 2) {
    error = strfmt("%s: %slayout %d is none of 0, 1, 2", svx_path.c_str(), at(svx::header_offset(svx::kLayout)).c_str(),
                   s.layout);
    return false;
  }
  const int64_t V = s.nvolumes;
  const int64_t need = s.off_ranges();
  if (s.file_size < need) {
    error = strfmt("%s: the summary is %lld bytes long, too short for the counts and extents of %lld sub-volumes "
                 "(%lld bytes)",
                 svx_path.c_str(), (long long)s.file_size, (long long)V, (long long)need);
    return false;
  }
  float ext6[svx::kVolumeFloats];
  if (!f.get_array(ext6, svx::kVolumeFloats) || !try_resize(s.nodes, V) || !try_resize(s.elems, V) ||
      !try_resize(s.boxes, svx::kBoxFloats * V)) {
    error = strfmt("%s: can not read the summary (out of memory)", svx_path.c_str());
    return false;
  }
  std::copy(ext6, ext6 + 3, s.vmin);
  std::copy(ext6 + 3, ext6 + 6, s.vmax);
  if (!f.get_array(s.nodes.data(), size_t(V)) || !f.get_array(s.elems.data(), size_t(V)) ||
      !f.get_array(s.boxes.data(), size_t(svx::kBoxFloats * V))) {
    error = strfmt("%s: can not read the summary", svx_path.c_str());
    return false;
  }
  const int64_t nk = s.nsteps() * s.nkinds;
  if (nk > (int64_t(1) << 56)) {
    error = strfmt("%s: %s%lld steps of %d kinds are more value ranges than any file holds", svx_path.c_str(),
                 at(svx::header_offset(svx::kKinds)).c_str(), (long long)s.nsteps(), s.nkinds);
    return false;
  }
  const int64_t full = svx::file_size(V, s.nsteps(), s.nkinds);
  if (s.file_size != full)
    problems.add(svx_path, "size",
                 at(std::min(s.file_size, full)) +
                     strfmt("the summary is %lld bytes long, expected %lld (%lld + %lld x %lld sub-volumes + %lld x %lld "
                          "steps x %d kinds)",
                          (long long)s.file_size, (long long)full, (long long)svx::kFixedBytes,
                          (long long)svx::kBytesPerSubVolume, (long long)V, (long long)svx::kBytesPerRange,
                          (long long)s.nsteps(), s.nkinds));
  // Every kind has a range in every step, and the converter writes them
  // all: a kind count whose first step the summary cannot hold is not the
  // set's (a damaged count would otherwise decide how much is allocated
  // and read for every value file).
  if (s.nkinds > 0 && (s.file_size - need) / svx::kBytesPerRange < s.nkinds) {
    error = strfmt("%s: %skind count %d asks for %lld bytes of value ranges per step, but the summary holds "
                   "%lld after its counts and extents",
                   svx_path.c_str(), at(svx::header_offset(svx::kKinds)).c_str(), s.nkinds,
                   (long long)(svx::kBytesPerRange * s.nkinds), (long long)(s.file_size - need));
    return false;
  }
  // Packed files beyond the sub-volumes hold none, but are written: the
  // last one must be there before tables are made for all of them.
  if (s.layout == 1 && s.packed > s.nvolumes && regular_file_size(packed_name(s.packed - 1)) < 0) {
    error = strfmt("%s: %s%d packed files for %d sub-volumes, but the last, %s, is not there", svx_path.c_str(),
                   at(svx::header_offset(svx::kPacked)).c_str(), s.packed, s.nvolumes, packed_name(s.packed - 1).c_str());
    return false;
  }
  int64_t avail = std::min(nk, (s.file_size - need) / svx::kBytesPerRange);
  if (!try_resize(s.ranges, svx::kRangeFloats * avail) ||
      !f.get_array(s.ranges.data(), size_t(svx::kRangeFloats * avail))) {
    error = strfmt("%s: can not read the value ranges of the summary", svx_path.c_str());
    return false;
  }

  npe_ = lumo::element_nodes(s.etype);
  set_values_per_node(s.nkinds);

  // Boxes: the octree's own boxes, or the bounds of the nodes (what a
  // structured grid's summary holds: element type 3 or 7 with boxes that
  // are not the octree's).
  bool all_octants = true;
  for (int64_t i = 0; i < V && all_octants; ++i) {
    float b[6];
    octree_box(i, b);
    for (int a = 0; a < 6; ++a)
      if (!same_float(b[a], s.boxes[size_t(6 * i + a)])) all_octants = false;
  }
  if (all_octants)
    box_kind_ = BoxKind::Octants;
  else if (s.etype == 3 || s.etype == 7)
    box_kind_ = BoxKind::NodeBounds;
  else
    box_kind_ = BoxKind::Unknown;
  layout_offsets();
  return true;
}

// Rebuilds the box of leaf i by walking down from the root. The result is compared bit by bit, so
// the halving must stay in float and go through octree_midpoint, the function locate uses too.
void OutputSet::octree_box(int64_t i, float box[6]) const {
  const Svx& s = svx_;
  float lo[3] = {s.vmin[0], s.vmin[1], s.vmin[2]};
  float hi[3] = {s.vmax[0], s.vmax[1], s.vmax[2]};
  // Octant digits of the path from the root to leaf first_leaf + i.
  int64_t first_leaf = (int64_t(s.nvolumes) - 1) / 7;
  // The children of tree node p are 8p + 1 to 8p + 8, and the leaves follow all inner nodes. With
  // 64 sub-volumes the first leaf is 63 / 7 = 9, so i = 20 is node 29; its digit is 28 % 8 = 4 and
  // its parent 28 / 8 = 3, whose digit is 2.
  int64_t j = first_leaf + i;
  // Eight digits are enough because open accepts at most 8^8 sub-volumes.
  int digits[8];
  int nd = 0;
  while (j > 0 && nd < 8) {
    digits[nd++] = int((j - 1) % 8);
    j = (j - 1) / 8;
  }
  // The digits were gathered from the leaf upwards, so they are used in reverse: in the example 2
  // first, then 4.
  for (int d = nd - 1; d >= 0; --d) {
    int l = digits[d];
    const bool high[3] = {kHighX[l], kHighY[l], kHighZ[l]};
    for (int a = 0; a < 3; ++a) {
      // The midpoint comes from the half reached so far, not from the whole extent, so each level
      // halves the box of the level above.
      float mid = octree_midpoint(lo[a], hi[a]);
      if (high[a])
        lo[a] = mid;
      else
        hi[a] = mid;
    }
  }
  for (int a = 0; a < 3; ++a) {
    box[a] = lo[a];
    box[3 + a] = hi[a];
  }
}

// The inverse of octree_box: goes down the octree and returns the index, from 0, of the leaf that
// holds p. It does not test the extents, so a point outside still ends in some leaf at the border.
int64_t OutputSet::locate(const float p[3]) const {
  const Svx& s = svx_;
  float lo[3] = {s.vmin[0], s.vmin[1], s.vmin[2]};
  float hi[3] = {s.vmax[0], s.vmax[1], s.vmax[2]};
  int64_t node = 0;
  for (int level = 0; level < s.n_layer; ++level) {
    int sides = 0;
    for (int a = 0; a < 3; ++a) {
      const float mid = octree_midpoint(lo[a], hi[a]);
      // A coordinate exactly on the midpoint belongs to the low side. Another comparison here
      // would move such nodes to a neighbour and give false reports.
      if (p[a] > mid) {
        sides |= 1 << a;
        lo[a] = mid;
      } else {
        hi[a] = mid;
      }
    }
    // With 8 sub-volumes, a point high in x alone has sides 1, child 1 and tree node 2; taking off
    // the one inner node gives index 1, which the messages call sub-volume 2.
    node = 8 * node + 1 + kChildOfSides[sides];
  }
  return node - (int64_t(s.nvolumes) - 1) / 7;
}

// Lists the orders in which per_node values of nkinds kinds can lie in a file. The order of the
// list matters: where several fit equally well, the first is taken, so kind by kind is preferred.
std::vector<ValueOrder> value_order_candidates(int32_t layout, int per_node, int32_t nkinds) {
  std::vector<ValueOrder> c;
  // An empty list means there is no order to decide; the caller then sets just the number of
  // values per node.
  if (per_node <= 0 || nkinds <= 0 || per_node > nkinds) return c;
  // The combined value files of layout 2 always hold every kind, kind by
  // kind (the kinds a component leaves out are 0.0).
  if (layout == 2 || nkinds == 1) {
    c.push_back(ValueOrder{nkinds, true, 0});
    return c;
  }
  if (per_node == nkinds) c.push_back(ValueOrder{nkinds, true, 0});
  // A selected component may start at any kind that leaves room for it: one value per node out of
  // three kinds gives the candidates 0, 1 and 2, and two per node give 0 and 1.
  for (int f = 0; f + per_node <= nkinds; ++f) c.push_back(ValueOrder{per_node, false, f});
  return c;
}

std::string value_order_text(const ValueOrder& o, int32_t nkinds) {
  if (o.per_node <= 0) return "no values";
  // With a single kind both orders place the values alike, so they share one name.
  if (o.by_kind || nkinds == 1) return "kind by kind";
  if (o.per_node == 1) return strfmt("node by node (kind %d)", o.first_kind);
  return strfmt("node by node (kinds %d to %d)", o.first_kind, o.first_kind + o.per_node - 1);
}

// Sub-volumes are numbered from 1 in file names. With the prefix "o", step 3 and sub-volume 2 of 8
// this ends in o_00003_0000002_0000008.kvsml.
std::string OutputSet::kvsml_name(int step, int64_t sv) const {
  return strfmt("%s/%s_%05d_%07lld_%07d.kvsml", dir_.c_str(), prefix_.c_str(), step, (long long)sv, svx_.nvolumes);
}
std::string OutputSet::coord_name0(int64_t sv) const {
  return strfmt("%s/%s_%07lld_%07d_coord.dat", dir_.c_str(), prefix_.c_str(), (long long)sv, svx_.nvolumes);
}
std::string OutputSet::connect_name0(int64_t sv) const {
  return strfmt("%s/%s_%07lld_%07d_connect.dat", dir_.c_str(), prefix_.c_str(), (long long)sv, svx_.nvolumes);
}
std::string OutputSet::value_name0(int step, int64_t sv) const {
  return strfmt("%s/%s_%05d_%07lld_%07d_value.dat", dir_.c_str(), prefix_.c_str(), step, (long long)sv,
              svx_.nvolumes);
}
// g counts from 0 and the name from 1, so group 0 of 4 is 0000001_0000004. The second number is
// the count of packed files, not of sub-volumes.
std::string OutputSet::packed_name(int64_t g) const {
  return strfmt("%s/%s_%07lld_%07lld.dat", dir_.c_str(), prefix_.c_str(), (long long)(g + 1), (long long)svx_.packed);
}
std::string OutputSet::coord_name2() const { return strfmt("%s/%s_coord.dat", dir_.c_str(), prefix_.c_str()); }
std::string OutputSet::connect_name2() const { return strfmt("%s/%s_connect.dat", dir_.c_str(), prefix_.c_str()); }
// In the combined layout the values have one file per step, while the coordinates and connections
// above are stored once for all steps.
std::string OutputSet::value_name2(int step) const {
  return strfmt("%s/%s_%05d_value.dat", dir_.c_str(), prefix_.c_str(), step);
}

// Round-robin dealing: the first V mod P groups hold one sub-volume more.
int64_t OutputSet::group_first(int64_t g) const {
  // A group is an unbroken run of sub-volumes. Eight of them in three files give base 2 and extra
  // 2, so the groups start at 0, 3 and 6. The packed count must be at least 1, as it is the
  // divisor.
  int64_t P = svx_.packed, V = svx_.nvolumes;
  int64_t base = V / P, extra = V % P;
  return g * base + std::min(g, extra);
}
// The last index is inclusive: 2, 5 and 7 in that example. With more files than sub-volumes an
// empty group ends one before its start, so loops from first to last do not run.
int64_t OutputSet::group_last(int64_t g) const {
  int64_t P = svx_.packed, V = svx_.nvolumes;
  int64_t base = V / P, extra = V % P;
  return group_first(g) + base + (g < extra ? 1 : 0) - 1;
}

void OutputSet::layout_offsets() {
  const Svx& s = svx_;
  const int64_t V = s.nvolumes;
  // Sized by counts the summary's bytes hold; should memory still run out,
  // the check ends with that line (main), never indexes a table not made.
  node_before_.assign(size_t(V), 0);
  conn_before_.assign(size_t(V), 0);
  group_of_.assign(size_t(V), 0);
  group_geom_size_.clear();
  group_nodes_.clear();
  node_total_ = conn_total_ = 0;
  auto nodes = [&](int64_t i) { return std::max<int64_t>(0, s.nodes[size_t(i)]); };
  auto conns = [&](int64_t i) {
    return nodes(i) > 0 ? std::max<int64_t>(0, s.elems[size_t(i)]) * npe_ : int64_t(0);
  };
  if (s.layout == 1 && s.packed > 0) {
    int64_t P = s.packed;
    group_geom_size_.assign(size_t(P), 0);
    group_nodes_.assign(size_t(P), 0);
    for (int64_t g = 0; g < P; ++g) {
      int64_t geom = 8, nsum = 0;
      for (int64_t i = group_first(g); i <= group_last(g); ++i) {
        group_of_[size_t(i)] = g;
        node_before_[size_t(i)] = nsum;  // nodes of the group before i
        conn_before_[size_t(i)] = geom;  // byte offset of i's connections
        geom += 4 * conns(i) + 12 * nodes(i);
        nsum += nodes(i);
      }
      group_geom_size_[size_t(g)] = geom;
      group_nodes_[size_t(g)] = nsum;
    }
  } else {
    for (int64_t i = 0; i < V; ++i) {
      node_before_[size_t(i)] = node_total_;
      conn_before_[size_t(i)] = conn_total_;
      node_total_ += nodes(i);
      conn_total_ += conns(i);
    }
  }
}

// Size of the header, the geometry and the values of all steps the summary claims. It follows the
// current value order: with 0 values per node it is the geometry part alone, which
// packed_values_per_node makes use of.
int64_t OutputSet::packed_size(int64_t g) const {
  return group_geom_size_[size_t(g)] + nsteps() * 4 * int64_t(order_.per_node) * group_nodes_[size_t(g)];
}

// A slice gives a file, an offset in bytes and a count of 4-byte entries, so three per node here.
// In a packed file the coordinates come after the connections of the same sub-volume, hence the
// added 4 * c.
Slice OutputSet::coord_slice(int64_t i) const {
  const Svx& s = svx_;
  int64_t n = std::max<int64_t>(0, s.nodes[size_t(i)]);
  int64_t c = n > 0 ? std::max<int64_t>(0, s.elems[size_t(i)]) * npe_ : 0;
  switch (s.layout) {
    case 0: return {coord_name0(i + 1), 0, 3 * n};
    case 1: return {packed_name(group_of_[size_t(i)]), conn_before_[size_t(i)] + 4 * c, 3 * n};
    default: return {coord_name2(), 12 * node_before_[size_t(i)], 3 * n};
  }
}

// The offset is already in bytes for packed files but counts entries for the combined file, so the
// factor 4 appears in the last case alone.
Slice OutputSet::connect_slice(int64_t i) const {
  const Svx& s = svx_;
  int64_t n = std::max<int64_t>(0, s.nodes[size_t(i)]);
  int64_t e = std::max<int64_t>(0, s.elems[size_t(i)]);
  switch (s.layout) {
    case 0: return {connect_name0(i + 1), 0, e * npe_};
    case 1: return {packed_name(group_of_[size_t(i)]), conn_before_[size_t(i)], n > 0 ? e * npe_ : 0};
    default: return {connect_name2(), 4 * conn_before_[size_t(i)], n > 0 ? e * npe_ : 0};
  }
}

// st is a position from 0, not a step number. Files per sub-volume and combined files have one
// value file per step; a packed file holds the steps one after another behind its geometry.
Slice OutputSet::value_slice(int64_t i, int64_t st) const {
  const Svx& s = svx_;
  int64_t n = std::max<int64_t>(0, s.nodes[size_t(i)]);
  int step = step_number(st);
  switch (s.layout) {
    case 0: return {value_name0(step, i + 1), 0, n * order_.per_node};
    case 1: {
      int64_t g = group_of_[size_t(i)];
      // Bytes of one step for the whole group. With 10 nodes and 2 values per node a block is 80
      // bytes; a sub-volume with 4 nodes before it finds its values of position 3 at 3 x 80 + 32
      // behind the geometry.
      int64_t block = 4 * int64_t(order_.per_node) * group_nodes_[size_t(g)];
      return {packed_name(g), group_geom_size_[size_t(g)] + st * block + 4 * int64_t(order_.per_node) * node_before_[size_t(i)],
              n * order_.per_node};
    }
    default: return {value_name2(step), 4 * int64_t(order_.per_node) * node_before_[size_t(i)], n * order_.per_node};
  }
}

bool OutputSet::holds(const Slice& sl) {
  if (sl.count == 0) return true;
  if (!in_.is_open() || in_.name() != sl.file) {
    in_.close();
    // Never opened unless regular: opening a FIFO would wait for a writer.
    if (regular_file_size(sl.file) < 0 || !in_.open(sl.file, true)) return false;
  }
  return sl.offset >= 0 && sl.count > 0 && sl.count <= (in_.size() - sl.offset) / 4;
}

bool OutputSet::read_raw(const Slice& sl, void* dst) {
  if (sl.count == 0) return true;
  if (!holds(sl)) return false;
  if (!in_.seek(sl.offset)) return false;
  return in_.read(dst, size_t(4 * sl.count));
}

// The slice is found in its file before room is made for it: a count that
// the file cannot hold allocates nothing.
bool OutputSet::read(const Slice& sl, std::vector<float>& out) {
  if (!holds(sl) || !try_resize(out, sl.count)) return false;
  if (!read_raw(sl, out.data())) return false;
  if constexpr (!lumo_io::host_is_little) lumo_io::swap_elements(out.data(), 4, out.size());
  return true;
}

bool OutputSet::read(const Slice& sl, std::vector<int32_t>& out) {
  if (!holds(sl) || !try_resize(out, sl.count)) return false;
  if (!read_raw(sl, out.data())) return false;
  if constexpr (!lumo_io::host_is_little) lumo_io::swap_elements(out.data(), 4, out.size());
  return true;
}

bool OutputSet::read(const Slice& sl, float* out) {
  if (!read_raw(sl, out)) return false;
  if constexpr (!lumo_io::host_is_little) lumo_io::swap_elements(out, 4, size_t(sl.count));
  return true;
}

bool OutputSet::read(const Slice& sl, int32_t* out) {
  if (!read_raw(sl, out)) return false;
  if constexpr (!lumo_io::host_is_little) lumo_io::swap_elements(out, 4, size_t(sl.count));
  return true;
}

// ------------------------------------------------------------------- check

namespace {

// Compared by bits, and accepted just for kinds whose range is exactly 0 to 0; elsewhere it is an
// ordinary value.
constexpr float kSurfacePlaceholder = 1.17549435e-38f;  // values of a surface without data

struct Checker {
  OutputSet& set;
  const CheckOptions& opt;
  const Manifest* manifest = nullptr;
  Problems& pr;
  const Svx& s;
  std::vector<float> fbuf;
  std::vector<int32_t> ibuf;
  std::vector<char> bad_node;  // nodes of the sub-volume already reported
  int64_t accepted_nulls = 0;
  int64_t placeholders = 0;
  int64_t nan_values = 0;
  int64_t values_checked = 0;
  int64_t nodes_checked = 0;
  int64_t conns_checked = 0;
  // Steps whose files are checked: all the summary claims, unless it holds
  // the ranges of fewer (then only those; its size is reported).
  int64_t steps = 0;
  // Missing files so far; past opt.max_missing the check stops.
  int64_t missing = 0;
  // Sub-volumes with nodes whose values may be read to find the value order.
  int64_t order_volumes = std::numeric_limits<int64_t>::max();
  bool stopped = false;
  std::vector<std::string> notes;
  // Kinds left out of the range check: in a combined value file with a
  // selected component, the kinds outside it are filled with 0.0.
  std::vector<char> unselected;
  InFile text_in;
  std::string text;

  Checker(OutputSet& st, const CheckOptions& o, Problems& p) : set(st), opt(o), pr(p), s(st.svx()) {
    steps = s.nsteps();
    if (s.nkinds > 0) {
      // Whole steps covered by the ranges that were read: 7 ranges of 3 kinds cover 2 steps.
      // Without kinds no ranges are needed and all steps remain.
      const int64_t with_ranges = s.nranges() / s.nkinds;
      if (with_ranges < steps) {
        notes.push_back(strfmt("only the first %lld of the %lld steps are checked: the summary holds the value ranges "
                               "of these alone",
                               (long long)with_ranges, (long long)steps));
        steps = with_ranges;
      }
    }
  }

  // A file of the set is missing (or is no regular file): one problem;
  // past the limit one closing line, and the check stops.
  void missing_file(const std::string& file, const char* text) {
    if (stopped) return;
    // With a limit of 3, three files are reported by name and the fourth gives the closing line
    // instead of its own.
    if (++missing > opt.max_missing) {
      stopped = true;
      pr.add(s.path, "stopped",
             strfmt("more than %d files of the set are missing; the check stops here", opt.max_missing));
      return;
    }
    pr.add(file, "missing", text);
  }

  // Exists and has the given size; false when missing.
  bool file_size_is(const std::string& file, int64_t expect, const std::string& what) {
    int64_t size = regular_file_size(file);
    if (size < 0) {
      missing_file(file, size == -1 ? "missing" : "not a regular file");
      return false;
    }
    // A wrong size is reported at the point where the file ends too early or goes on too long. The
    // return stays true, so the part that is there can still be checked.
    if (size != expect)
      pr.add(file, "size",
             at(std::min(size, expect)) +
                 strfmt("the file is %lld bytes long, expected %lld (%s)", (long long)size, (long long)expect,
                      what.c_str()));
    return true;
  }

  void counts() {
    const std::string& f = s.path;
    if (s.nnodes < 0) pr.add(f, "counts", at(lumo::svx::header_offset(lumo::svx::kNodes)) + strfmt("node count %d is negative", s.nnodes));
    if (s.nelements < 0) pr.add(f, "counts", at(lumo::svx::header_offset(lumo::svx::kElements)) + strfmt("element count %d is negative", s.nelements));
    if (set.nodes_per_cell() == 0)
      pr.add(f, "counts", at(lumo::svx::header_offset(lumo::svx::kElementType)) + strfmt("element type %d has no node count", s.etype));
    if (s.layout == 1 && s.packed < 1)
      pr.add(f, "counts", at(lumo::svx::header_offset(lumo::svx::kPacked)) + strfmt("layout 1 with %d packed files", s.packed));
    int64_t esum = 0;
    for (int64_t i = 0; i < s.nvolumes; ++i) {
      int64_t n = s.nodes[size_t(i)], e = s.elems[size_t(i)];
      esum += std::max<int64_t>(0, e);
      if (n < 0) pr.add(f, "counts", at(s.off_nodes(i)) + strfmt("sub-volume %lld: node count %lld is negative", (long long)(i + 1), (long long)n));
      if (e < 0) pr.add(f, "counts", at(s.off_elems(i)) + strfmt("sub-volume %lld: element count %lld is negative", (long long)(i + 1), (long long)e));
      if (n < 0 || e < 0) continue;
      if (n > s.nnodes)
        pr.add(f, "counts", at(s.off_nodes(i)) + strfmt("sub-volume %lld: %lld nodes, more than the %d of the whole volume",
                                                      (long long)(i + 1), (long long)n, s.nnodes));
      if ((n == 0) != (e == 0))
        pr.add(f, "counts", at(s.off_nodes(i)) + strfmt("sub-volume %lld: %lld nodes but %lld elements", (long long)(i + 1),
                                                      (long long)n, (long long)e));
      else if (set.nodes_per_cell() > 0 && n > e * set.nodes_per_cell())
        pr.add(f, "counts", at(s.off_nodes(i)) + strfmt("sub-volume %lld: %lld nodes, more than its %lld elements of %d nodes can name",
                                                      (long long)(i + 1), (long long)n, (long long)e, set.nodes_per_cell()));
    }
    if (esum != s.nelements)
      pr.add(f, "counts", at(lumo::svx::header_offset(lumo::svx::kElements)) + strfmt("the elements per sub-volume add up to %lld, the total is %d", (long long)esum,
                                       s.nelements));
    if (set.box_kind() == BoxKind::Unknown) {
      for (int64_t i = 0; i < s.nvolumes; ++i) {
        float b[6];
        set.octree_box(i, b);
        bool same = true;
        for (int a = 0; a < 6; ++a) same = same && same_float(b[a], s.boxes[size_t(6 * i + a)]);
        if (!same)
          pr.add(f, "box", at(s.off_box(i)) + strfmt("sub-volume %lld: box %s is not its octree box %s", (long long)(i + 1),
                                                   box_text(&s.boxes[size_t(6 * i)]).c_str(), box_text(b).c_str()));
      }
    }
  }


  // Nodes and connections of sub-volume i. Every node lies within the
  // volume extents; where the boxes are the bounds of the nodes (structured
  // grids) also within its sub-volume's box. Where the boxes are the
  // octree's (unstructured meshes), an element belongs to the sub-volume
  // whose octant holds its first node, so that node must lie in the
  // sub-volume's octant; its other nodes may lie anywhere in the volume.
  // (A structured cell goes to the octant of its lowest corner, which is
  // its first node too, but an irregular grid is divided in index space,
  // before its coordinates are read: there the octant of a cell does not
  // follow from the coordinates, and the tight boxes are what is checked.)
  void geometry(int64_t i) {
    int64_t n = s.nodes[size_t(i)], e = s.elems[size_t(i)];
    if (n <= 0 || e < 0) return;
    Slice cs = set.coord_slice(i);
    const bool have_coords = set.read(cs, fbuf);
    if (have_coords) {
      bad_node.assign(size_t(n), char(0));
      const float* b = &s.boxes[size_t(6 * i)];
      const bool boxed = set.box_kind() == BoxKind::NodeBounds;
      float bounds[6];
      for (int a = 0; a < 3; ++a) {
        bounds[a] = std::numeric_limits<float>::infinity();
        bounds[3 + a] = -std::numeric_limits<float>::infinity();
      }
      bool all_in = true;
      for (int64_t j = 0; j < n; ++j) {
        const float* p = &fbuf[size_t(3 * j)];
        bool in_volume = true, in_box = true;
        for (int a = 0; a < 3; ++a) {
          in_volume = in_volume && p[a] >= s.vmin[a] && p[a] <= s.vmax[a];
          in_box = in_box && p[a] >= b[a] && p[a] <= b[3 + a];
          bounds[a] = std::min(bounds[a], p[a]);
          bounds[3 + a] = std::max(bounds[3 + a], p[a]);
        }
        if (!in_volume) {
          pr.add(cs.file, "node outside volume",
                 at(cs.offset + 12 * j) +
                     strfmt("node %lld of sub-volume %lld at (%.9g, %.9g, %.9g) lies outside the volume %s",
                            (long long)j, (long long)(i + 1), p[0], p[1], p[2], box_text(s.vmin, s.vmax).c_str()));
        } else if (boxed && !in_box) {
          pr.add(cs.file, "node outside box",
                 at(cs.offset + 12 * j) + strfmt("node %lld of sub-volume %lld at (%.9g, %.9g, %.9g) lies outside its box %s",
                                               (long long)j, (long long)(i + 1), p[0], p[1], p[2], box_text(b).c_str()));
        }
        if (!in_volume || (boxed && !in_box)) {
          all_in = false;
          bad_node[size_t(j)] = 1;
        }
      }
      // The converter shrinks each box to its nodes (over all blocks of a
      // multi-block set), so a box wider than its nodes means that the
      // box or the coordinates are not what was converted. A node outside
      // is the sharper report and stands alone.
      bool tight = true;
      for (int a = 0; a < 6; ++a) tight = tight && bounds[a] == b[a];  // -0 and 0 alike
      if (boxed && all_in && !tight)
        pr.add(s.path, "box",
               at(s.off_box(i)) + strfmt("sub-volume %lld: box %s is not the bounds %s of its nodes in %s",
                                         (long long)(i + 1), box_text(b).c_str(), box_text(bounds).c_str(),
                                         cs.file.c_str()));
      nodes_checked += n;
    }
    Slice ks = set.connect_slice(i);
    const int npe = set.nodes_per_cell();
    if (npe > 0 && set.read(ks, ibuf)) {
      for (int64_t j = 0; j < ks.count; ++j) {
        int32_t c = ibuf[size_t(j)];
        if (c < 0 || c >= n)
          pr.add(ks.file, "connection",
                 at(ks.offset + 4 * j) + strfmt("connection entry %d of cell %lld of sub-volume %lld is not below its node count %lld",
                                              c, (long long)(j / npe), (long long)(i + 1), (long long)n));
      }
      conns_checked += ks.count;
      if (!have_coords || set.box_kind() != BoxKind::Octants) return;
      for (int64_t c = 0; c + npe <= ks.count; c += npe) {
        const int32_t first = ibuf[size_t(c)];
        if (first < 0 || first >= n || bad_node[size_t(first)]) continue;
        const float* p = &fbuf[size_t(3 * first)];
        const int64_t home = set.locate(p);
        if (home == i) continue;
        bad_node[size_t(first)] = 1;
        pr.add(cs.file, "first node outside octant",
               at(cs.offset + 12 * int64_t(first)) +
                   strfmt("node %d of sub-volume %lld at (%.9g, %.9g, %.9g), the first node of its cell %lld, lies in "
                          "the octant of sub-volume %lld: a cell belongs to the sub-volume that holds its first node",
                          first, (long long)(i + 1), p[0], p[1], p[2], (long long)(c / npe), (long long)(home + 1)));
      }
    }
  }

  // Within [lo, hi], or a value the ranges leave out on purpose: a null
  // value, NaN (a value no range holds: "no data"), a surface's placeholder.
  bool fits(float v, float lo, float hi) const {
    if (v >= lo && v <= hi) return true;
    if (std::isnan(v)) return true;
    for (float nv : opt.null_values)
      if (v == nv) return true;
    return lo == 0.0f && hi == 0.0f && same_float(v, kSurfacePlaceholder);
  }

  bool accepted(float v, float lo, float hi) {
    if (v >= lo && v <= hi) return true;
    if (!fits(v, lo, hi)) return false;
    if (std::isnan(v) && std::none_of(opt.null_values.begin(), opt.null_values.end(), [](float nv) { return std::isnan(nv); }))
      ++nan_values;
    else if (lo == 0.0f && hi == 0.0f && same_float(v, kSurfacePlaceholder))
      ++placeholders;
    else
      ++accepted_nulls;
    return true;
  }

  // Position in a value record of the value in slot c (0 .. per_node - 1)
  // of node j of n nodes.
  static int64_t slot(const ValueOrder& o, int64_t n, int64_t j, int c) {
    // For 2 values per node and 5 nodes, slot 1 of node 3 is entry 1 x 5 + 3 = 8 kind by kind, and
    // 3 x 2 + 1 = 7 node by node.
    return o.by_kind ? int64_t(c) * n + j : j * o.per_node + c;
  }

  // Values of the record in buf (n nodes) outside their kind's range of
  // step st, were it written in order o.
  int64_t misfits(const std::vector<float>& buf, int64_t n, int64_t st, const ValueOrder& o) const {
    int64_t bad = 0;
    for (int c = 0; c < o.per_node; ++c) {
      const int k = o.first_kind + c;
      // A kind with no recorded range can not be judged, so it adds no misfits.
      if (!s.has_range(st, k) || (!unselected.empty() && unselected[size_t(k)])) continue;
      const float lo = s.range_min(st, k), hi = s.range_max(st, k);
      for (int64_t j = 0; j < n; ++j)
        if (!fits(buf[size_t(slot(o, n, j, c))], lo, hi)) ++bad;
    }
    return bad;
  }

  // Values of sub-volume i at step position st, in the set's order.
  void values(int64_t i, int64_t st) {
    const ValueOrder& o = set.value_order();
    int64_t n = s.nodes[size_t(i)];
    if (n <= 0 || o.per_node <= 0) return;
    Slice vs = set.value_slice(i, st);
    // A slice that can not be read is passed over quietly; the size or absence of its file has
    // been reported before this call.
    if (!set.read(vs, fbuf)) return;
    // Counts the whole record, including kinds that are passed over below for want of a range.
    values_checked += vs.count;
    for (int c = 0; c < o.per_node; ++c) {
      // Slot c of the record belongs to kind first_kind + c, which is the number the ranges are
      // looked up by.
      const int k = o.first_kind + c;
      if (!s.has_range(st, k) || (!unselected.empty() && unselected[size_t(k)])) continue;
      const float lo = s.range_min(st, k), hi = s.range_max(st, k);
      for (int64_t j = 0; j < n; ++j) {
        const int64_t at_v = slot(o, n, j, c);
        const float v = fbuf[size_t(at_v)];
        if (!accepted(v, lo, hi))
          pr.add(vs.file, "value range",
                 at(vs.offset + 4 * at_v) +
                     strfmt("value %.9g of kind %d at node %lld of sub-volume %lld is outside the range [%.9g, %.9g] of step %d",
                          v, k, (long long)j, (long long)(i + 1), lo, hi, set.step_number(st)));
      }
    }
  }

  // The value order of the set, with per_node values per node. Taken from
  // opt when it is known there; else from the orders the converter can
  // have written: the only one, or the one every value fits (the values are
  // read once per order until a single one is left), or, when several fit,
  // the first of them with a note; when none fits, the one with the fewest
  // values outside their ranges, whose problems are then reported.
  void decide_order(int per_node) {
    if (opt.value_order) {
      set.set_value_order(*opt.value_order);
      return;
    }
    std::vector<ValueOrder> cand = value_order_candidates(s.layout, per_node, s.nkinds);
    if (cand.empty()) {
      set.set_values_per_node(per_node);
      return;
    }
    if (cand.size() > 1) {
      std::vector<int64_t> bad(cand.size(), 0);
      auto fitting = [&] { return std::count(bad.begin(), bad.end(), int64_t(0)); };
      int64_t probed = 0;
      for (int64_t i = 0; i < s.nvolumes && fitting() != 1 && probed < order_volumes; ++i) {
        const int64_t n = s.nodes[size_t(i)];
        if (n <= 0) continue;
        ++probed;
        set.set_value_order(cand[0]);
        for (int64_t st = 0; st < steps && fitting() != 1; ++st)
          if (set.read(set.value_slice(i, st), fbuf))
            for (size_t c = 0; c < cand.size(); ++c) bad[c] += misfits(fbuf, n, st, cand[c]);
      }
      size_t best = 0;
      for (size_t c = 1; c < cand.size(); ++c)
        if (bad[c] < bad[best]) best = c;
      std::string fit_list;
      for (size_t c = 0; c < cand.size(); ++c)
        if (bad[c] == 0) fit_list += (fit_list.empty() ? "" : "; ") + value_order_text(cand[c], s.nkinds);
      if (fitting() > 1)
        notes.push_back(strfmt("the value order is not decidable from the set: every value fits its range in each of "
                               "these orders: %s; checked %s",
                               fit_list.c_str(), value_order_text(cand[best], s.nkinds).c_str()));
      else if (fitting() == 0)
        notes.push_back(strfmt("no value order fits every value; checked %s, the one with the fewest values outside "
                               "their ranges",
                               value_order_text(cand[best], s.nkinds).c_str()));
      std::swap(cand[0], cand[best]);
    }
    set.set_value_order(cand[0]);
  }

  // Parses one KVSML object file; returns its veclen, or -1 when the file is
  // missing or its veclen line cannot be read. Reports nothing when quiet.
  int kvsml(int64_t i, int64_t st, bool quiet) {
    const int step = set.step_number(st);
    const int64_t sv = i + 1;
    const std::string path = set.kvsml_name(step, sv);
    const int64_t kind = regular_file_size(path);
    if (kind < 0) {
      if (!quiet) missing_file(path, kind == -1 ? "missing" : "not a regular file");
      return -1;
    }
    // One small text file: read whole through the one reader kept for all
    // of them, so that millions of object files cost one open each.
    if (!text_in.open(path, true)) {
      if (!quiet) pr.add(path, "missing", "can not be opened");
      return -1;
    }
    constexpr int64_t kMaxObjectFile = 1 << 20;
    if (text_in.size() > kMaxObjectFile) {
      if (!quiet)
        pr.add(path, "kvsml", strfmt("the file is %lld bytes long, far more than a KVSML object file", (long long)text_in.size()));
      text_in.close();
      return -1;
    }
    text.resize(size_t(text_in.size()));
    bool read_ok = text.empty() || text_in.read(text.data(), text.size());
    text_in.close();
    if (!read_ok) {
      if (!quiet) pr.add(path, "missing", "can not be read");
      return -1;
    }
    size_t pos = 0;
    auto next_line = [&](std::string& l) {
      if (pos >= text.size()) return false;
      size_t e = text.find('\n', pos);
      e = e == std::string::npos ? text.size() : e + 1;
      l.assign(text, pos, e - pos);
      pos = e;
      return true;
    };
    // The names as XML attribute text, escaped as the converter writes them.
    const std::string prefix = xml_attribute(set.prefix());
    const std::string geom_base = strfmt("%s_%07lld_%07d", prefix.c_str(), (long long)sv, s.nvolumes);
    const std::string value_base = strfmt("%s_%05d_%07lld_%07d", prefix.c_str(), step, (long long)sv, s.nvolumes);
    lumo::kvsml::Object o;
    o.element_type = s.etype;
    o.nnodes = s.nodes[size_t(i)];
    o.ncells = s.elems[size_t(i)];
    o.value_base = value_base;
    o.geom_base = geom_base;
    std::string fixed[21];
    for (int n = 1; n <= lumo::kvsml::kLines; ++n)
      if (n != lumo::kvsml::kVeclenLine) fixed[n] = lumo::kvsml::line(o, n);  // veclen, checked below
    static const char* what[21] = {"",           "",           "",          "",           "cell type",  "node count",
                                   "veclen",     "value file", "",          "",           "coordinate file",
                                   "",           "",           "cell count", "",          "connection file",
                                   "",           "",           "",          "",           ""};
    int veclen = -1;
    std::string line;
    int ln = 1;
    for (; ln <= 20; ++ln) {
      if (!next_line(line)) {
        if (!quiet) pr.add(path, "kvsml", strfmt("line %d: the file ends; a KVSML object file has 20 lines", ln));
        break;
      }
      bool lf = !line.empty() && line.back() == '\n';
      if (lf) line.pop_back();
      if (ln == lumo::kvsml::kVeclenLine) {
        const std::string pre = lumo::kvsml::kVeclenPrefix, post = lumo::kvsml::kVeclenSuffix;
        bool ok = lf && line.size() > pre.size() + post.size() && line.compare(0, pre.size(), pre) == 0 &&
                  line.compare(line.size() - post.size(), post.size(), post) == 0;
        long long v = -1;
        if (ok) {
          std::string num = line.substr(pre.size(), line.size() - pre.size() - post.size());
          ok = !num.empty() && num.size() < 12 && num.find_first_not_of("0123456789") == std::string::npos;
          if (ok) v = std::atoll(num.c_str());
        }
        if (!ok) {
          if (!quiet) pr.add(path, "kvsml", strfmt("line 6: expected a veclen line, found \"%s\"", line.c_str()));
        } else if (v < (s.nkinds > 0 ? 1 : 0) || v > s.nkinds) {
          // All kinds, or the kinds of one selected component (none of none).
          if (!quiet)
            pr.add(path, "kvsml", strfmt("line 6: veclen %lld is not between 1 and the summary's %d kinds", v,
                                       s.nkinds));
        } else {
          veclen = int(v);
        }
        if (quiet) break;
        continue;
      }
      if (quiet) continue;
      if (!lf || line != fixed[ln]) {
        std::string w = what[ln][0] ? strfmt(" (%s)", what[ln]) : std::string();
        pr.add(path, "kvsml",
               strfmt("line %d%s: expected \"%s\", found \"%s\"%s", ln, w.c_str(), fixed[ln].c_str(), line.c_str(),
                    lf ? "" : " without a line end"));
      }
    }
    if (!quiet && ln > 20 && next_line(line)) pr.add(path, "kvsml", "line 21: text after the end of the object");
    return veclen;
  }

  // One object file and one value file per sub-volume and step, with the geometry files once per
  // sub-volume. A first quiet pass finds the number of values per node, which the order depends
  // on; the second pass reads the object files again and reports.
  void layout0() {
    const int K = s.nkinds;
    // The set's veclen: the first KVSML file that states one (looking no
    // further than the missing files allow).
    int set_veclen = -1;
    // Counts object files across both loops, so at most max_missing + 1 are tried before all kinds
    // are assumed.
    int64_t tries = 0;
    for (int64_t i = 0; i < s.nvolumes && set_veclen < 0 && tries <= opt.max_missing; ++i)
      for (int64_t st = 0; st < steps && set_veclen < 0 && tries <= opt.max_missing; ++st, ++tries)
        set_veclen = kvsml(i, st, true);
    if (set_veclen < 0) set_veclen = K;
    decide_order(set_veclen);
    const ValueOrder order = set.value_order();
    const int npe = set.nodes_per_cell();
    for (int64_t i = 0; i < s.nvolumes && !stopped; ++i) {
      int64_t n = std::max<int32_t>(0, s.nodes[size_t(i)]);
      int64_t e = std::max<int32_t>(0, s.elems[size_t(i)]);
      bool geom = file_size_is(set.coord_name0(i + 1), 12 * n, strfmt("%lld nodes x 3 floats", (long long)n));
      // The size check stands before "&& geom", so it runs and reports even when the coordinate
      // file is missing. The geometry is read only when both files are there.
      if (npe > 0)
        geom = file_size_is(set.connect_name0(i + 1), 4 * e * npe, strfmt("%lld cells x %d entries", (long long)e, npe)) &&
               geom;
      else if (regular_file_size(set.connect_name0(i + 1)) < 0)
        missing_file(set.connect_name0(i + 1), "missing");
      if (geom) geometry(i);
      for (int64_t st = 0; st < steps && !stopped; ++st) {
        int v = kvsml(i, st, false);
        if (v >= 0 && v != set_veclen)
          pr.add(set.kvsml_name(set.step_number(st), i + 1), "kvsml",
                 strfmt("line 6: veclen %d differs from the veclen %d of the other object files", v, set_veclen));
        // The value file is measured by the veclen of its own object file, so one differing file
        // gives the veclen problem without a size problem on top.
        int vpn = v >= 0 ? v : set_veclen;
        std::string vf = set.value_name0(set.step_number(st), i + 1);
        if (!file_size_is(vf, 4 * n * vpn, strfmt("%lld nodes x %d values", (long long)n, vpn))) continue;
        if (vpn != order.per_node) continue;  // its size is reported; its order is unknown
        values(i, st);
      }
    }
  }

  // A packed file holds no counts, and with a selected component fewer
  // values per node than kinds. Takes the values per node from the first
  // group with nodes whose size gives a whole number from 1 to the kinds.
  int packed_values_per_node() {
    const int64_t S = set.nsteps();
    for (int64_t g = 0; g < s.packed; ++g) {
      int64_t nsum = 0;
      for (int64_t i = set.group_first(g); i <= set.group_last(g); ++i) nsum += std::max<int32_t>(0, s.nodes[size_t(i)]);
      if (nsum == 0) continue;
      // The file is consulted for its size alone; a missing one is left to the main loop and the
      // next group is tried.
      int64_t size = regular_file_size(set.packed_name(g));
      if (size < 0) continue;
      // With 0 values per node packed_size returns the header and geometry alone. The caller sets
      // the order again right after this function.
      set.set_values_per_node(0);
      // Whatever follows the geometry must be values: with 2 steps and 10 nodes one value per node
      // takes 80 bytes, so 160 left over mean 2 values per node.
      int64_t rest = size - set.packed_size(g), unit = 4 * S * nsum;
      if (rest > 0 && rest % unit == 0 && rest / unit >= 1 && rest / unit < s.nkinds) return int(rest / unit);
      // If the size gives no smaller whole number, all kinds are assumed, and a wrong size then
      // shows as a problem in the main loop.
      return s.nkinds;
    }
    return s.nkinds;
  }

  void layout1() {
    // The group functions divide by the number of packed files; counts() has reported the bad
    // number.
    if (s.packed < 1) return;
    decide_order(packed_values_per_node());
    for (int64_t g = 0; g < s.packed && !stopped; ++g) {
      std::string f = set.packed_name(g);
      int64_t first = set.group_first(g), last = set.group_last(g);
      int64_t nsum = 0;
      for (int64_t i = first; i <= last; ++i) nsum += std::max<int32_t>(0, s.nodes[size_t(i)]);
      if (!file_size_is(f, set.packed_size(g),
                        strfmt("sub-volumes %lld to %lld: header, geometry and %lld steps of %lld nodes x %d values",
                             (long long)(first + 1), (long long)(last + 1), (long long)set.nsteps(), (long long)nsum,
                             set.values_per_node())))
        continue;
      std::vector<int32_t> head;
      // The header names the sub-volumes from 0, unlike the file name and the messages, which
      // count from 1.
      if (set.read(Slice{f, 0, 2}, head)) {
        if (head[0] != first) pr.add(f, "header", at(0) + strfmt("first sub-volume %d, expected %lld", head[0], (long long)first));
        if (head[1] != last) pr.add(f, "header", at(4) + strfmt("last sub-volume %d, expected %lld", head[1], (long long)last));
      }
      // Only the steps whose value blocks the file holds are read.
      const int64_t block = 4 * int64_t(set.values_per_node()) * nsum;
      // Taking the value blocks off the full size leaves the header and geometry, the place where
      // the steps begin.
      const int64_t geom = set.packed_size(g) - set.nsteps() * block;
      // With 100 bytes of geometry and blocks of 80, a file of 300 bytes holds 200 / 80 = 2 whole
      // steps. Without values in the group there are none to read.
      const int64_t held = block > 0 ? std::min(steps, std::max<int64_t>(0, regular_file_size(f) - geom) / block) : 0;
      for (int64_t i = first; i <= last; ++i) {
        geometry(i);
        for (int64_t st = 0; st < held; ++st) values(i, st);
      }
    }
  }

  // All sub-volumes share one coordinate, one connection and, per step, one value file. The first
  // two results are not needed: geometry finds for itself what it can read.
  void layout2() {
    file_size_is(set.coord_name2(), set.coord_size2(), "the nodes of all sub-volumes x 3 floats");
    file_size_is(set.connect_name2(), set.connect_size2(), "the cells of all sub-volumes x their entries");
    decide_order(s.nkinds);
    // One entry per step tried. If the check stops early the list is shorter than the steps, and
    // the loops below go by its length.
    std::vector<char> have;
    for (int64_t st = 0; st < steps && !stopped; ++st)
      have.push_back(file_size_is(set.value_name2(set.step_number(st)), set.value_size2(),
                                  strfmt("the nodes of all sub-volumes x %d kinds", s.nkinds)));
    for (int64_t i = 0; i < s.nvolumes; ++i) geometry(i);
    // Must run before the values are checked, since values leaves out the kinds it finds;
    // otherwise each fill of 0.0 would be reported as out of range.
    find_unselected(have);
    for (int64_t st = 0; st < int64_t(have.size()); ++st)
      if (have[size_t(st)])
        for (int64_t i = 0; i < s.nvolumes; ++i) values(i, st);
  }

  // A combined value file always holds every kind; with a selected
  // component the converter fills the other kinds with 0.0, and their
  // recorded ranges (taken from the data read) need not hold 0. A kind
  // that is +0.0 at every node of every step while some step's range
  // leaves 0 out is such a fill, as long as another kind holds data.
  void find_unselected(const std::vector<char>& have) {
    const int K = s.nkinds;
    if (K < 2) return;
    // Holds 1 for a kind until some node has something else than +0.0. The comparison by bits
    // makes -0.0 count as data.
    std::vector<char> zero(size_t(K), 1);
    for (int64_t st = 0; st < int64_t(have.size()); ++st) {
      if (!have[size_t(st)]) continue;
      for (int64_t i = 0; i < s.nvolumes; ++i) {
        const int64_t n = s.nodes[size_t(i)];
        if (n <= 0 || !set.read(set.value_slice(i, st), fbuf)) continue;
        // The record is kind by kind, so kind k of node j is entry k * n + j. The inner loop ends
        // at the first entry that is not a fill.
        for (int k = 0; k < K; ++k)
          for (int64_t j = 0; j < n && zero[size_t(k)]; ++j)
            if (!same_float(fbuf[size_t(k * n + j)], 0.0f)) zero[size_t(k)] = 0;
      }
    }
    int data_kinds = 0;
    for (int k = 0; k < K; ++k) {
      bool zero_out_of_range = false;
      for (int64_t st = 0; st < int64_t(have.size()); ++st)
        if (s.has_range(st, k) && !(s.range_min(st, k) <= 0.0f && 0.0f <= s.range_max(st, k))) zero_out_of_range = true;
      // Both signs are needed: a kind that is 0.0 everywhere but whose ranges hold 0 is plain data
      // and stays in the check. With two kinds, one of them 0.0 throughout against a range of 3 to
      // 5, that one is left out and one data kind remains.
      if (!(zero[size_t(k)] && zero_out_of_range)) {
        zero[size_t(k)] = 0;
        ++data_kinds;
      }
    }
    // If no kind holds data, nothing is excused and the zeros are reported against their ranges.
    if (data_kinds > 0 && data_kinds < K) unselected = std::move(zero);
  }
};
// Elements (or nodes) per sub-volume at a glance.
std::string balance(const char* what, const std::vector<int32_t>& counts, bool histogram) {
  const Balance b = balance_of(counts);
  if (b.n == 0) return "";
  std::string out = strfmt("  %-9s per sub-volume: min %lld, median %lld, max %lld, mean %.1f, empty %lld of %lld\n", what,
                           (long long)b.min, (long long)b.median, (long long)b.max, b.mean, (long long)b.empty,
                           (long long)b.n);
  if (!histogram || b.bins.empty()) return out;
  const int64_t width = 40;
  int64_t hmax = 0;
  for (const Balance::Bin& bin : b.bins) hmax = std::max(hmax, bin.count);
  for (const Balance::Bin& bin : b.bins) {
    // Scaled to the fullest bin and rounded up, so a bin with any sub-volume shows a mark: 1
    // against a maximum of 100 gives (40 + 99) / 100 = 1.
    int64_t bar = hmax > 0 ? (bin.count * width + hmax - 1) / hmax : 0;
    std::string label =
        bin.lo == bin.hi ? strfmt("%lld", (long long)bin.lo) : strfmt("%lld .. %lld", (long long)bin.lo, (long long)bin.hi);
    out += strfmt("    %-27s %9lld %s\n", label.c_str(), (long long)bin.count, std::string(size_t(bar), '#').c_str());
  }
  return out;
}

// A kind as a person reads it: its component's name when the manifest
// gives one, else its number.
std::string kind_label(const Checker& c, int k) {
  return c.manifest && c.manifest->present ? c.manifest->kind_label(k) : strfmt("%d", k);
}

std::string summary_text(OutputSet& set, const Checker& c, const CheckResult& r) {
  const Svx& s = set.svx();
  std::string out;
  out += strfmt("summary %s (%lld bytes)\n", s.path.c_str(), (long long)s.file_size);
  static const char* layouts[3] = {"files per sub-volume", "packed files", "combined files"};
  out += strfmt("  layout      %d (%s)", s.layout, layouts[s.layout]);
  if (s.layout == 1) out += strfmt(", %d packed files", s.packed);
  out += "\n";
  out += strfmt("  nodes       %d\n  elements    %d of type %d (%s)\n", s.nnodes, s.nelements, s.etype,
              kvsml_cell_type(s.etype));
  out += strfmt("  sub-volumes %d (depth %d), boxes: %s\n", s.nvolumes, s.n_layer,
              set.box_kind() == BoxKind::Octants      ? "the octree's"
              : set.box_kind() == BoxKind::NodeBounds ? "the bounds of their nodes (structured grid)"
                                                      : "neither the octree's nor a structured grid's");
  out += strfmt("  volume      [%.9g, %.9g] x [%.9g, %.9g] x [%.9g, %.9g]\n", s.vmin[0], s.vmax[0], s.vmin[1], s.vmax[1],
              s.vmin[2], s.vmax[2]);
  out += strfmt("  steps       %lld (%d to %d)\n", (long long)s.nsteps(), s.first_step, s.last_step);
  out += strfmt("  kinds       %d, %d values per node in the value files", s.nkinds, set.values_per_node());
  if (set.values_per_node() > 0) out += ", " + value_order_text(set.value_order(), s.nkinds);
  out += "\n";
  if (c.manifest && c.manifest->present) {
    for (const ManifestComponent& mc : c.manifest->components) {
      std::string l = strfmt("  component   %s", mc.name.empty() ? "(no name)" : mc.name.c_str());
      if (!mc.unit.empty()) l += strfmt(" [%s]", mc.unit.c_str());
      l += mc.veclen == 1 ? strfmt(", kind %d", mc.first_kind)
                          : strfmt(", %d-vector, kinds %d to %d", mc.veclen, mc.first_kind, mc.first_kind + mc.veclen - 1);
      if (mc.element) l += ", element values averaged onto the nodes";
      if (mc.null_flag && !mc.null_values.empty()) l += strfmt(", null value %.9g", mc.null_values[0]);
      out += l + "\n";
    }
  }
  if (s.nkinds > 0) {
    const int64_t S = s.nsteps();
    auto step_line = [&](int64_t st) {
      std::string l = strfmt("    step %-6d", set.step_number(st));
      for (int k = 0; k < s.nkinds; ++k) {
        if (k == 8) {
          l += strfmt(" ... (%d more kinds)", s.nkinds - 8);
          break;
        }
        if (s.has_range(st, k))
          l += strfmt(" %s:[%.6g, %.6g]", kind_label(c, k).c_str(), s.range_min(st, k), s.range_max(st, k));
        else
          l += strfmt(" %s:[no range]", kind_label(c, k).c_str());
      }
      return l + "\n";
    };
    for (int64_t st = 0; st < S; ++st) {
      if (S > 12 && st == 5) {
        out += strfmt("    ... %lld steps ...\n", (long long)(S - 10));
        st = S - 6;
        continue;
      }
      out += step_line(st);
    }
  }
  out += "  balance\n";
  out += balance("nodes", s.nodes, false);
  out += balance("elements", s.elems, true);
  out += strfmt("  checked     %lld connection entries, %lld node positions, %lld values\n", (long long)c.conns_checked,
              (long long)c.nodes_checked, (long long)c.values_checked);
  if (c.accepted_nulls) out += strfmt("  accepted    %lld null values outside the ranges\n", (long long)c.accepted_nulls);
  if (!c.unselected.empty()) {
    std::string ks;
    for (size_t k = 0; k < c.unselected.size(); ++k)
      if (c.unselected[k]) ks += strfmt("%s%zu", ks.empty() ? "" : ", ", k);
    out += strfmt("  unselected  kinds %s: 0.0 everywhere, outside their ranges (not of the selected component)\n",
                  ks.c_str());
  }
  if (c.placeholders)
    out += strfmt("  accepted    %lld placeholder values of a surface without data\n", (long long)c.placeholders);
  if (c.nan_values)
    out += strfmt("  accepted    %lld NaN values (no data, outside every range)\n", (long long)c.nan_values);
  for (const std::string& n : c.notes) out += "  note        " + n + "\n";
  if (c.manifest && c.manifest->present)
    out += strfmt("  manifest    %s: %lld of %zu files match their size and XXH3-64 checksum (%lld bytes)\n",
                  c.manifest->path.c_str(), (long long)r.counts.files_verified, c.manifest->outputs.size(),
                  (long long)r.counts.bytes_verified);
  else
    out += "  manifest    none (a set written before manifests): sizes and ranges only\n";
  return out;
}

}  // namespace

bool is_set_file_name(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = name.substr(prefix.size());
  if (rest == ".svx.tmp" || rest == ".manifest.json.tmp") return true;
  if (rest.size() < 2 || rest[0] != '_') return false;
  rest.erase(0, 1);
  auto ends = [&rest](const std::string& tail) {
    return rest.size() >= tail.size() && rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".dat"))
    rest.resize(rest.size() - 4);
  else if (ends(".kvsml"))
    rest.resize(rest.size() - 6);
  else
    return false;
  for (const char* word : {"coord", "connect", "value"}) {
    const std::string w = word;
    if (rest == w) return true;
    if (ends("_" + w)) {
      rest.resize(rest.size() - w.size() - 1);
      break;
    }
  }
  // Digit groups joined by "_".
  if (rest.empty() || rest.front() == '_' || rest.back() == '_') return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char ch = rest[i];
    if (ch == '_' ? rest[i - 1] == '_' : (ch < '0' || ch > '9')) return false;
  }
  return true;
}

namespace {

// The files of the set's prefix in its folder that the manifest does not
// list (nor the summary or the manifest themselves).
std::vector<std::string> leftover_files(const OutputSet& set, const Manifest& m) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  for (const ManifestFile& f : m.outputs) listed.insert(f.path);
  const std::string dir = set.dir().empty() ? "." : set.dir();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_set_file_name(name, set.prefix()) || listed.count(name)) continue;
    out.push_back(set.dir().empty() ? name : set.dir() + "/" + name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Status check_output_set(const std::string& svx_path, const CheckOptions& opt, CheckResult& result) {
  OutputSet set;
  return check_output_set(svx_path, opt, result, set);
}

Status check_output_set(const std::string& svx_path, const CheckOptions& opt, CheckResult& result, OutputSet& set) {
  result = CheckResult();
  Problems pr(opt.lines_per_check);
  if (!set.open(svx_path, pr, result.error)) return Status::logged();
  // The manifest's null values are accepted like those given with --null.
  std::string merror;
  if (!read_manifest(svx_path, result.manifest, merror, largest_manifest(set.svx())))
    pr.add(result.manifest.path, "manifest", merror);
  CheckOptions options = opt;
  for (float v : result.manifest.null_values()) options.null_values.push_back(v);
  // The order the writers recorded, unless the caller gave one.
  if (!options.value_order && result.manifest.present)
    options.value_order = ValueOrder{result.manifest.values_per_node, result.manifest.kind_major, result.manifest.first_kind};
  Checker c(set, options, pr);
  c.manifest = &result.manifest;
  c.counts();
  if (options.value_order && (options.value_order->per_node < 0 || options.value_order->first_kind < 0 ||
                              options.value_order->first_kind + options.value_order->per_node > set.svx().nkinds)) {
    result.error = strfmt("%s: the given value order of %d values per node from kind %d does not fit the %d kinds",
                          svx_path.c_str(), options.value_order->per_node, options.value_order->first_kind,
                          set.svx().nkinds);
    return Status::logged();
  }
  switch (set.svx().layout) {
    case 0: c.layout0(); break;
    case 1: c.layout1(); break;
    default: c.layout2(); break;
  }
  if (result.manifest.present)
    result.counts.files_verified = verify_outputs(result.manifest, set.dir(), pr, result.counts.bytes_verified);
  pr.finish();
  result.problems = pr.lines();
  result.problem_count = pr.count();
  result.counts.conns = c.conns_checked;
  result.counts.nodes = c.nodes_checked;
  result.counts.values = c.values_checked;
  result.counts.accepted_nulls = c.accepted_nulls;
  result.counts.placeholders = c.placeholders;
  result.counts.nan_values = c.nan_values;
  for (size_t k = 0; k < c.unselected.size(); ++k)
    if (c.unselected[k]) result.counts.unselected.push_back(int(k));
  if (result.manifest.present) {
    result.leftovers = leftover_files(set, result.manifest);
    if (!result.leftovers.empty()) {
      const size_t n = result.leftovers.size();
      std::string names;
      for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) names += (i ? ", " : "") + result.leftovers[i];
      if (n > 3) names += strfmt(", ... (%zu more)", n - 3);
      c.notes.push_back(strfmt("%zu file%s of the prefix %s %s not part of this set (left by an earlier run): %s; "
                               "remove %s with: lumo_check --leftovers %s | xargs -d '\\n' rm --",
                               n, n == 1 ? "" : "s", set.prefix().c_str(), n == 1 ? "is" : "are", names.c_str(),
                               n == 1 ? "it" : "them", svx_path.c_str()));
    }
  }
  result.notes = c.notes;
  result.summary = summary_text(set, c, result);
  result.summary += result.problem_count == 0 ? "  problems    none\n"
                                              : strfmt("  problems    %lld\n", (long long)result.problem_count);
  return result.problem_count == 0 ? Status::done() : Status::logged();
}

bool open_for_reading(const std::string& svx_path, OutputSet& set, Manifest& manifest, std::string& error) {
  Problems pr(1);
  if (!set.open(svx_path, pr, error)) return false;
  pr.finish();
  if (pr.count() > 0) {
    error = pr.lines()[0] + " (the set's summary is not complete)";
    return false;
  }
  if (!read_manifest(svx_path, manifest, error)) {
    error = manifest.path + ": " + error;
    return false;
  }
  CheckOptions opt;
  opt.null_values = manifest.null_values();
  if (manifest.present)
    opt.value_order = ValueOrder{manifest.values_per_node, manifest.kind_major, manifest.first_kind};
  Checker c(set, opt, pr);
  c.manifest = &manifest;
  c.order_volumes = 1;
  c.counts();
  pr.finish();
  if (pr.count() > 0) {
    error = pr.lines()[0];
    return false;
  }
  const Svx& s = set.svx();
  if (opt.value_order && (opt.value_order->per_node < 0 || opt.value_order->first_kind < 0 ||
                          opt.value_order->first_kind + opt.value_order->per_node > s.nkinds)) {
    error = strfmt("%s: the value order of %d values per node from kind %d does not fit the %d kinds",
                   manifest.path.c_str(), opt.value_order->per_node, opt.value_order->first_kind, s.nkinds);
    return false;
  }
  int per_node = s.nkinds;
  if (s.layout == 0) {
    per_node = -1;
    for (int64_t i = 0; i < s.nvolumes && per_node < 0; ++i)
      if (s.nodes[size_t(i)] > 0) per_node = c.kvsml(i, 0, true);
    if (per_node < 0) per_node = s.nkinds;
  } else if (s.layout == 1) {
    per_node = c.packed_values_per_node();
  }
  c.decide_order(per_node);
  return true;
}

}  // namespace lumo_check

}  // namespace lumo
