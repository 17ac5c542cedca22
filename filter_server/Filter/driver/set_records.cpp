#include "driver/set_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <sys/stat.h>

#include "core/filter_log.h"
#include "core/run_record.h"
#include "core/fparam.h"
#include "output/output.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"
#include "core/volume_model.h"

namespace lumo {

namespace {

// A blank-padded 16-character name without its padding.
std::string trimmed(const name16& n) {
  size_t len = n.size();
  while (len > 0 && (n[len - 1] == ' ' || n[len - 1] == '\0')) --len;
  size_t start = 0;
  while (start < len && n[start] == ' ') ++start;
  return std::string(n.data() + start, len - start);
}

bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void begin_output_set(RunRecord& run, const Fparam& fp) {
  SetRecord& s = run.set;
  s.outputs.clear();
  s.out_dir = fp.out_dir;
  s.prefix = fp.out_prefix;
  s.open = true;
  s.passes = 0;
  s.nnodes = s.nelements = 0;
  s.element_types.clear();
  s.components.clear();
  s.inputs.clear();
  s.nkinds = 0;
  s.order = ValueOrder{};
}

void note_pass(RunRecord& run, const Fparam& fp, const Model& m) {
  SetRecord& s = run.set;
  const bool first = s.passes == 0;
  ++s.passes;
  s.nnodes += whole_nodes(m, m);
  s.nelements += whole_elements(m, m);
  for (int a = 0; a < 3; ++a) {
    s.min[a] = first ? m.m_min[a] : std::min(s.min[a], m.m_min[a]);
    s.max[a] = first ? m.m_max[a] : std::max(s.max[a], m.m_max[a]);
  }
  // The element types of the mesh: those the element table names, else the
  // one type of the pass.
  std::vector<char> seen(16, 0);
  for (int8_t t : m.m_elemtypes)
    if (t >= 0 && t < 16) seen[static_cast<size_t>(t)] = 1;
  if (m.m_elemtypes.empty() && m.m_element_type >= 0 && m.m_element_type < 16)
    seen[static_cast<size_t>(m.m_element_type)] = 1;
  for (int32_t t = 0; t < 16; ++t)
    if (seen[static_cast<size_t>(t)] && std::find(s.element_types.begin(), s.element_types.end(), t) == s.element_types.end())
      s.element_types.push_back(t);
  std::sort(s.element_types.begin(), s.element_types.end());
  s.layout = static_cast<int32_t>(fp.file_type);
  s.packed_files = fp.file_type == OutputLayout::packed ? m.run.out_num : 0;
  s.nvolumes = m.m_nvolumes;
  s.n_layer = static_cast<int32_t>(m.run.n_layer);
  s.first_step = fp.start_step;
  s.last_step = fp.end_step;
  s.structured = m.shape.structured;
  if (!first) return;  // every block of a multi-block set has the same kinds

  s.nkinds = m.m_nkinds;
  s.order = value_order(fp, m);
  const int64_t S = fp.end_step - fp.start_step + 1;
  int32_t kind = 0;
  for (int32_t c = 0; c < m.m_ncomponents; ++c) {
    ComponentRecord r;
    const size_t u = static_cast<size_t>(c);
    // A structured grid's input names no component: the model's
    // placeholder names reach no output file and are not recorded.
    if (!s.structured && u < m.m_cname.size()) r.name = trimmed(m.m_cname[u]);
    if (!s.structured && u < m.m_cname_whole.size() && m.m_cname_whole[u].size() > 16 &&
        m.m_cname_whole[u].compare(0, 16, std::string(m.m_cname[u].data(), 16)) == 0)
      r.name = m.m_cname_whole[u];
    if (!s.structured && u < m.m_cunit.size()) r.unit = trimmed(m.m_cunit[u]);
    r.veclen = u < m.m_veclen.size() ? m.m_veclen[u] : 1;
    r.first_kind = kind;
    r.element = (c >= m.m_nnodecomponents && m.m_nelemcomponents > 0) ||
                (run.split_node_components >= 0 && c >= run.split_node_components);
    // Null flags are kept per step and kind; the component's are those of
    // its kinds at every step.
    for (int32_t k = kind; k < kind + r.veclen && k < m.m_nkinds; ++k) {
      for (int64_t st = 0; st < S; ++st) {
        const size_t i = static_cast<size_t>(st * m.m_nkinds + k);
        if (i >= m.mt_nullflag.size() || i >= m.mt_nulldata.size() || m.mt_nullflag[i] == 0) continue;
        r.null_flag = true;
        const float v = m.mt_nulldata[i];
        if (std::none_of(r.null_values.begin(), r.null_values.end(), [&](float x) { return same_float(x, v); }))
          r.null_values.push_back(v);
      }
      if (static_cast<size_t>(k) < m.m_nullflag.size() && m.m_nullflag[static_cast<size_t>(k)] != 0 &&
          static_cast<size_t>(k) < m.m_nulldata.size()) {
        r.null_flag = true;
        const float v = m.m_nulldata[static_cast<size_t>(k)];
        if (std::none_of(r.null_values.begin(), r.null_values.end(), [&](float x) { return same_float(x, v); }))
          r.null_values.push_back(v);
      }
    }
    kind += r.veclen;
    s.components.push_back(std::move(r));
  }
}

void drop_output_set(RunRecord& run) {
  if (!run.set.open) return;
  for (InputRecord& r : run.set.inputs) {
    auto same = [&](const InputRecord& x) { return x.path == r.path; };
    if (std::none_of(run.inputs.begin(), run.inputs.end(), same)) run.inputs.push_back(std::move(r));
  }
  run.set = SetRecord();
}

void end_output_set(RunRecord& run) {
  if (!run.set.open) return;
  run.set.open = false;
  run.finished.push_back(std::move(run.set));
  run.set = SetRecord();
}

Status commit_output_sets(RunRecord& run) {
  int rc = 0;
  for (SetRecord& s : run.finished) {
    // The summary was written under its temporary name; it is renamed into
    // place once every manifest is, and the manifest names it so.
    s.outputs.rename(svx_temp_path(s.out_dir, s.prefix), svx_path(s.out_dir, s.prefix));
    if (run.write_manifest && run.write_manifest(run, s) != 0) {
      rc = 1;
      break;
    }
  }
  run.finished.clear();
  return rc;
}

namespace {

// The records of one rank as bytes: numbers in the machine's order (every
// rank of a run runs the same binary), strings as their length and bytes.
class Packer {
 public:
  void num(int64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void u64(uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void real(double v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(const std::string& t) {
    num(static_cast<int64_t>(t.size()));
    out_ += t;
  }
  void inputs(const std::vector<InputRecord>& list) {
    num(static_cast<int64_t>(list.size()));
    for (const InputRecord& r : list) {
      text(r.path);
      num(r.size);
      num(r.mtime_ns);
      text(r.format);
      num(static_cast<int64_t>(r.form.size()));
      for (const FormItem& f : r.form) {
        num(static_cast<int64_t>(f.type));
        text(f.key);
        text(f.text);
        real(f.number);
        num(f.flag ? 1 : 0);
      }
    }
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

class Unpacker {
 public:
  explicit Unpacker(const std::string& b) : b_(b) {}
  bool ok() const { return ok_; }
  int64_t num() { return take<int64_t>(); }
  uint64_t u64() { return take<uint64_t>(); }
  double real() { return take<double>(); }
  std::string text() {
    const int64_t n = num();
    if (!ok_ || n < 0 || static_cast<uint64_t>(n) > b_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::string t = b_.substr(at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return t;
  }
  // A count of items that take at least min_bytes each.
  int64_t count(size_t min_bytes) {
    const int64_t n = num();
    if (!ok_ || n < 0 || static_cast<uint64_t>(n) > (b_.size() - at_) / min_bytes) ok_ = false;
    return ok_ ? n : 0;
  }
  bool inputs(std::vector<InputRecord>& list) {
    const int64_t n = count(4 * sizeof(int64_t));
    for (int64_t i = 0; ok_ && i < n; ++i) {
      InputRecord r;
      r.path = text();
      r.size = num();
      r.mtime_ns = num();
      r.format = text();
      const int64_t nf = count(5 * sizeof(int64_t));
      for (int64_t k = 0; ok_ && k < nf; ++k) {
        FormItem f;
        const int64_t type = num();
        f.type = type == FormItem::Number ? FormItem::Number : type == FormItem::Flag ? FormItem::Flag : FormItem::Text;
        f.key = text();
        f.text = text();
        f.number = real();
        f.flag = num() != 0;
        r.form.push_back(std::move(f));
      }
      list.push_back(std::move(r));
    }
    return ok_;
  }
  bool at_end() const { return ok_ && at_ == b_.size(); }

 private:
  template <class T>
  T take() {
    T v{};
    if (!ok_ || b_.size() - at_ < sizeof v) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, b_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  const std::string& b_;
  size_t at_ = 0;
  bool ok_ = true;
};

// What one rank recorded of one finished set.
struct RankSet {
  std::vector<InputRecord> inputs;
  std::vector<WrittenFile> files;
  std::vector<std::string> shares;
};

std::string pack_records(const RunRecord& run) {
  Packer p;
  p.inputs(run.inputs);
  p.num(static_cast<int64_t>(run.finished.size()));
  for (const SetRecord& s : run.finished) {
    p.inputs(s.inputs);
    const std::vector<WrittenFile> files = s.outputs.files();
    p.num(static_cast<int64_t>(files.size()));
    for (const WrittenFile& f : files) {
      p.text(f.path);
      p.num(f.size);
      p.u64(f.xxh3);
    }
    const std::vector<std::string> shares = s.outputs.shares();
    p.num(static_cast<int64_t>(shares.size()));
    for (const std::string& t : shares) p.text(t);
  }
  return std::move(p.bytes());
}

bool unpack_records(const std::string& bytes, std::vector<InputRecord>& run_inputs, std::vector<RankSet>& sets) {
  Unpacker u(bytes);
  if (!u.inputs(run_inputs)) return false;
  const int64_t n = u.count(3 * sizeof(int64_t));
  sets.resize(static_cast<size_t>(n));
  for (RankSet& s : sets) {
    if (!u.inputs(s.inputs)) return false;
    const int64_t nf = u.count(3 * sizeof(int64_t));
    for (int64_t i = 0; u.ok() && i < nf; ++i) {
      WrittenFile f;
      f.path = u.text();
      f.size = u.num();
      f.xxh3 = u.u64();
      s.files.push_back(std::move(f));
    }
    const int64_t ns = u.count(sizeof(int64_t));
    for (int64_t i = 0; u.ok() && i < ns; ++i) s.shares.push_back(u.text());
  }
  return u.at_end();
}

// The inputs of a later rank after those of the ranks before it, as
// note_input would have taken them in one process: a path already there
// keeps its place (and takes the later form, when there is one).
void merge_inputs(std::vector<InputRecord>& list, std::vector<InputRecord>&& more) {
  for (InputRecord& r : more) {
    auto it = std::find_if(list.begin(), list.end(), [&](const InputRecord& x) { return x.path == r.path; });
    if (it == list.end()) {
      list.push_back(std::move(r));
    } else if (!r.form.empty() || it->format.empty()) {
      it->format = std::move(r.format);
      it->form = std::move(r.form);
    }
  }
}

// The files of a set that ranks wrote in part are read back whole for
// their checksums, once every rank has written its parts. The ranks share
// that reading: each rank but 0 hashes the files of its own parts whose
// place in its sorted list of them falls to it (place % ranks == rank),
// quietly, and sends set, path, size and checksum of each it could read;
// rank 0 reads every other file (and any that no answer holds) itself.
std::string hash_shared_parts(RunRecord& run) {
  const int64_t size = par_size(), rank = par_rank();
  struct Item {
    int32_t set;
    WrittenFile f;
    bool ok = false;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < run.finished.size(); ++i) {
    const std::vector<std::string>& shares = run.finished[i].outputs.shares();
    const std::set<std::string> sorted(shares.begin(), shares.end());
    int64_t place = 0;
    for (const std::string& path : sorted)
      if (place++ % size == rank) items.push_back({static_cast<int32_t>(i), WrittenFile{path, 0, 0}});
  }
  parallel_ranges(static_cast<int64_t>(items.size()), 1, [&](int64_t a, int64_t z) {
    for (int64_t k = a; k < z; ++k) {
      Item& it = items[static_cast<size_t>(k)];
      it.ok = xxh3_of_file(it.f.path, it.f.xxh3, it.f.size, true);
    }
  });
  std::string out;
  for (const Item& it : items) {
    if (!it.ok) continue;
    const int32_t len = static_cast<int32_t>(it.f.path.size());
    out.append(reinterpret_cast<const char*>(&it.set), 4);
    out.append(reinterpret_cast<const char*>(&len), 4);
    out.append(it.f.path);
    out.append(reinterpret_cast<const char*>(&it.f.size), 8);
    out.append(reinterpret_cast<const char*>(&it.f.xxh3), 8);
  }
  return out;
}

// The answers of hash_shared_parts: per set, path -> (size, checksum).
bool read_shared_hashes(const std::vector<std::string>& all, size_t sets,
                        std::vector<std::map<std::string, WrittenFile>>& known) {
  known.assign(sets, {});
  for (const std::string& b : all)
    for (size_t at = 0; at < b.size();) {
      int32_t set = 0, len = 0;
      if (at + 8 > b.size()) return false;
      std::memcpy(&set, b.data() + at, 4);
      std::memcpy(&len, b.data() + at + 4, 4);
      if (set < 0 || static_cast<size_t>(set) >= sets || len < 0 || at + 24 + static_cast<size_t>(len) > b.size())
        return false;
      WrittenFile f;
      f.path.assign(b.data() + at + 8, static_cast<size_t>(len));
      std::memcpy(&f.size, b.data() + at + 8 + len, 8);
      std::memcpy(&f.xxh3, b.data() + at + 16 + len, 8);
      known[static_cast<size_t>(set)].emplace(f.path, f);
      at += 24 + static_cast<size_t>(len);
    }
  return true;
}

}  // namespace

Status gather_output_sets(RunRecord& run) {
  if (par_size() == 1) return Status::done();
  std::string mine;
  bool packed = true;
  try {
    mine = par_rank() == 0 ? std::string() : pack_records(run);
  } catch (const std::bad_alloc&) {
    // Every rank still meets in the gather: rank 0 finds the records short.
    log_message(LOG_ERR, "can not allocate memory(records of the output sets).\n");
    mine.clear();
    packed = false;
  }
  std::vector<std::string> all, hashes;
  LUMO_TRY(par_gather_bytes(mine, all));
  std::string my_hashes;
  try {
    if (par_rank() != 0) my_hashes = hash_shared_parts(run);
  } catch (const std::bad_alloc&) {
    my_hashes.clear();  // rank 0 reads them all
  }
  LUMO_TRY(par_gather_bytes(my_hashes, hashes));
  if (par_rank() != 0) return packed ? Status::done() : Status::logged();
  try {
    // Per set: every path a rank wrote whole, with the ranks that wrote it,
    // and the paths that ranks wrote in part.
    std::vector<std::map<std::string, std::pair<int, WrittenFile>>> whole(run.finished.size());
    std::vector<std::set<std::string>> parts(run.finished.size());
    for (size_t i = 0; i < run.finished.size(); ++i) {
      for (WrittenFile& f : run.finished[i].outputs.files()) {
        const std::string path = f.path;
        whole[i][path] = {1, std::move(f)};
      }
      for (std::string& t : run.finished[i].outputs.shares()) parts[i].insert(std::move(t));
    }
    for (size_t r = 1; r < all.size(); ++r) {
      std::vector<InputRecord> run_inputs;
      std::vector<RankSet> sets;
      if (!unpack_records(all[r], run_inputs, sets) || sets.size() != run.finished.size()) {
        log_message(LOG_ERR, "the records of the output sets from rank %d are not whole.\n", static_cast<int>(r));
        return Status::logged();
      }
      all[r].clear();
      all[r].shrink_to_fit();
      merge_inputs(run.inputs, std::move(run_inputs));
      for (size_t i = 0; i < sets.size(); ++i) {
        merge_inputs(run.finished[i].inputs, std::move(sets[i].inputs));
        for (WrittenFile& f : sets[i].files) {
          auto [it, fresh] = whole[i].try_emplace(f.path, 0, WrittenFile{});
          ++it->second.first;
          if (fresh) it->second.second = std::move(f);
        }
        for (std::string& t : sets[i].shares) parts[i].insert(std::move(t));
      }
    }
    // What the other ranks read back already (nothing, if their answers
    // are not whole: rank 0 reads every file then).
    std::vector<std::map<std::string, WrittenFile>> known;
    if (!read_shared_hashes(hashes, run.finished.size(), known)) known.assign(run.finished.size(), {});
    for (size_t i = 0; i < run.finished.size(); ++i) {
      OutputLedger merged;
      for (auto& [path, entry] : whole[i]) {
        // A file some rank wrote in part, or that two ranks wrote, is read
        // back whole below.
        if (parts[i].count(path) != 0 || entry.first > 1) {
          parts[i].insert(path);
          continue;
        }
        merged.record(path, entry.second.size, entry.second.xxh3, nullptr);
      }
      // The files are hashed by the threads of rank 0, a file per task (a
      // packed layout can make every file of the set one of these), and
      // recorded in path order.
      const std::vector<std::string> paths(parts[i].begin(), parts[i].end());
      std::vector<WrittenFile> hashed(paths.size());
      struct Task {
        void begin_chunk(int64_t, int64_t) {}
      };
      const bool ok = ordered_items<Task>(
          static_cast<int64_t>(paths.size()), [](int64_t) { return int64_t{1}; }, 1, 1,
          [&](Task&, int64_t k) {
            WrittenFile& w = hashed[static_cast<size_t>(k)];
            w.path = paths[static_cast<size_t>(k)];
            const auto got = known[i].find(w.path);
            if (got != known[i].end()) {
              w = got->second;
              return true;
            }
            return xxh3_of_file(w.path, w.xxh3, w.size);
          },
          [&](Task&, int64_t k) {
            const WrittenFile& w = hashed[static_cast<size_t>(k)];
            merged.record(w.path, w.size, w.xxh3, nullptr);
            return true;
          });
      if (!ok) return Status::logged();
      run.finished[i].outputs = std::move(merged);
    }
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(records of the output sets).\n");
    return Status::logged();
  }
  return Status::done();
}

}  // namespace lumo
