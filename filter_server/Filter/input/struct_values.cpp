// Node values of a structured grid for one time step: from the value
// entries of the field header (any number of kinds, text or binary, several
// steps per file) or from one binary file per step named by in_prefix.
#include <memory>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "input/struct_common.h"
#include "input/struct_input.h"
#include "core/io/value_range.h"

namespace lumo {

using struct_io::contains;

namespace {

// The step's values of one kind are in scratch: store them node-major and
// record the kind's range for step position i.
void store_kind(Model& m, const std::vector<float>& scratch, int64_t i, int32_t d) {
  // Relies on tables_ready having passed for step i, since no index is checked here.
  const int64_t nk = m.m_nkinds;
  float* v = m.m_values.data();
  ValueRange r;
  for (int64_t n = 0; n < m.m_nnodes; ++n) {
    const float x = scratch[static_cast<size_t>(n)];
    // m_values holds one step at a time, so the position i does not enter this index and the step
    // before is overwritten.
    v[n * nk + d] = x;
    r.take(x);
  }
  // The range tables do keep the steps apart, nk slots for each: step position 2 with 3 kinds puts
  // kind 1 at 2 * 3 + 1 = 7.
  m.m_value_max[static_cast<size_t>(i * nk + d)] = r.max();
  m.m_value_min[static_cast<size_t>(i * nk + d)] = r.min();
}

Status tables_ready(const Model& m, int64_t i) {
  const int64_t nk = m.m_nkinds;
  // The value table must hold one step, the range tables the steps up to and including i, hence i
  // + 1: position 2 with 3 kinds needs 9 slots.
  if (m.m_nnodes < 1 || static_cast<int64_t>(m.m_values.size()) < m.m_nnodes * nk ||
      static_cast<int64_t>(m.m_value_min.size()) < (i + 1) * nk ||
      static_cast<int64_t>(m.m_value_max.size()) < (i + 1) * nk) {
    log_message(LOG_ERR, "the value tables are not allocated for %lld nodes, %lld kinds and step position %lld.\n",
                static_cast<long long>(m.m_nnodes), static_cast<long long>(nk), static_cast<long long>(i));
    return Status::logged();
  }
  return Status::done();
}

// One kind of step position f, text form. The file stays where the last
// number was taken.
Status read_text_step(const std::string& path, LineReader& r, const fld_file_entry& e, int64_t nnodes,
                   std::vector<float>& scratch) {
  // In a text file the skip counts lines; in the binary form below it counts bytes.
  if (!struct_io::skip_lines(r, e.skip)) {
    r.close();
    log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return Status::logged();
  }
  const int64_t got = struct_io::take_text_numbers(r, e.offset, e.stride, scratch.data(), nnodes, false);
  if (got < 0) {
    r.close();
    return Status::logged();
  }
  // Fewer numbers than nodes is an error even if some were read; the caller returns before
  // store_kind, so the partial scratch never reaches the model.
  if (got < nnodes) {
    log_message(LOG_ERR, "unexpected end of file %s: %lld of the %lld values of a step.\n", path.c_str(),
                static_cast<long long>(got), static_cast<long long>(nnodes));
    r.close();
    return Status::logged();
  }
  return Status::done();
}

// One kind of step position f, binary form: passed over (read == false) or
// read into scratch.
Status read_binary_step(const std::string& path, InFile& f, const fld_file_entry& e, struct_io::ElemKind kind,
                     int64_t nnodes, int64_t blocksize, bool read, std::vector<float>& scratch) {
  if (e.skip < 0) {
    log_message(LOG_ERR, "skip %d for the value file %s is negative.\n", e.skip, path.c_str());
    return Status::logged();
  }
  const int64_t s = struct_io::elem_size(kind);
  // A step that is not wanted is passed in one move: a skip of 8 and 100 nodes of 2 bytes move the
  // file by 208. The position afterwards is the same as after a read, which the next step depends
  // on.
  if (!read) return f.skip(e.skip + nnodes * s) ? Status::done() : Status::logged();
  if (!f.skip(e.skip)) return Status::logged();
  // Measured after the skip, so it counts only what is left for the values. Bytes of an incomplete
  // last element are dropped by the division.
  const int64_t delivered = f.remaining() / s;
  if (delivered < nnodes) {
    f.report_eof();
    log_message(LOG_ERR, "read error %lld != %lld .\n", static_cast<long long>(delivered),
                static_cast<long long>(nnodes));
    return Status::logged();
  }
  return struct_io::read_elems_as_float(f, kind, scratch.data(), nnodes, blocksize) ? Status::done() : Status::logged();
}

}  // namespace

// The time-step stage passes the step number in both cases; the step table
// is addressed by the step's position in the run.
Status read_variables_per_step(const Fparam& fp, Model& m, lumo::FieldGridFiles& files, int64_t step) {
  // Prefix files are opened and closed within one call, so this path leaves `files` untouched.
  if (!fp.in_prefix.empty()) return read_prefix_values(fp, m, step);
  return read_fld_values(fp, m, files, step - fp.start_step);
}

Status read_fld_values(const Fparam& fp, Model& m, lumo::FieldGridFiles& files, int64_t i) {
  const int32_t nk = m.m_nkinds;
  if (i < 0 || i >= static_cast<int64_t>(m.grid.stepf.size())) {
    log_message(LOG_ERR, "step position %lld is outside the %lld steps of the field header %s.\n",
                static_cast<long long>(i), static_cast<long long>(m.grid.stepf.size()), fp.field_file.c_str());
    return Status::logged();
  }
  // The steps between the last one read and i are validated before any file is touched, because
  // the loop below indexes value[d] of each. With the last read at 1 and i = 4 these are 2, 3 and
  // 4.
  for (int64_t f = files.last_value_step + 1; f <= i; ++f) {
    if (f < 0) continue;
    if (static_cast<int64_t>(m.grid.stepf[static_cast<size_t>(f)].value.size()) < nk) {
      log_message(LOG_ERR, "the field header %s has %lld value entries for %d kinds.\n", fp.field_file.c_str(),
                  static_cast<long long>(m.grid.stepf[static_cast<size_t>(f)].value.size()), nk);
      return Status::logged();
    }
  }
  // The open files only move forward. A position at or before the last one read succeeds without
  // reading, and the model keeps the values it has.
  if (i <= files.last_value_step) return Status::done();
  LUMO_TRY(tables_ready(m, i));
  // Only ever grown, so files left open by the step before keep their slots.
  if (static_cast<int64_t>(files.values.size()) < nk) files.values.resize(static_cast<size_t>(nk));
  if (static_cast<int64_t>(files.value_texts.size()) < nk) files.value_texts.resize(static_cast<size_t>(nk));

  std::vector<float> scratch;
  if (!resize_or_log(scratch, m.m_nnodes, "values")) return Status::logged();
  // Kind by kind, because each has its own open file and walks through the passed steps on its
  // own.
  for (int32_t d = 0; d < nk; ++d) {
    for (int64_t f = files.last_value_step + 1; f <= i; ++f) {
      if (f < 0) continue;
      const fld_file_entry& e = m.grid.stepf[static_cast<size_t>(f)].value[static_cast<size_t>(d)];
      const std::string path = fp.in_dir + "/" + e.fname;
      // An empty name is accepted while a file of this kind is still open, as the entry then reads
      // on in that file.
      if (e.fname.empty() && !files.values[static_cast<size_t>(d)] &&
          !files.value_texts[static_cast<size_t>(d)]) {
        log_message(LOG_ERR, "the field header %s names no file for value component %d of step position %lld.\n",
                    fp.field_file.c_str(), d + 1, static_cast<long long>(f));
        return Status::logged();
      }
      const bool text = contains(e.ftype, "ascii");
      Status rc;
      if (text) {
        std::unique_ptr<LineReader>& slot = files.value_texts[static_cast<size_t>(d)];
        // An open file wins over the name in the entry. A new one is opened in a local first, so a
        // failed open leaves the slot empty.
        if (!slot) {
          auto r = std::make_unique<LineReader>();
          if (!r->open(path)) return Status::logged();
          slot = std::move(r);
        }
        const std::string& name = slot->name();
        // Text steps before i are parsed as well, since only taking their numbers finds where the
        // next step begins. Their values are overwritten in scratch by the step that follows.
        rc = read_text_step(name, *slot, e, m.m_nnodes, scratch);
        if (rc != 0) {
          // After a failed read the file's position is not usable, so the slot is emptied rather
          // than left for a later step.
          slot.reset();
          return rc;
        }
        // Emptying the slot closes the file; the next entry of this kind must then name one and is
        // read from its start.
        if (e.close == 1) slot.reset();
      } else {
        const struct_io::ElemKind kind = struct_io::value_elem_kind(m.grid.data);
        if (kind == struct_io::EK_NONE) {
          log_message(LOG_ERR, "data %s of the value file %s is not byte, short, integer, float or double.\n",
                      m.grid.data.c_str(), path.c_str());
          return Status::logged();
        }
        std::unique_ptr<InFile>& slot = files.values[static_cast<size_t>(d)];
        if (!slot) {
          auto in = std::make_unique<InFile>();
          if (!in->open(path)) return Status::logged();
          slot = std::move(in);
        }
        // f == i makes this a read; for the earlier steps the file only moves forward and scratch
        // stays as it was.
        rc = read_binary_step(slot->name(), *slot, e, kind, m.m_nnodes, fp.blocksize, f == i, scratch);
        if (rc != 0) {
          slot.reset();
          return rc;
        }
        if (e.close == 1) slot.reset();
      }
      // Only the wanted step reaches the model, so steps passed over get no entry in the range
      // tables from this call.
      if (f == i) store_kind(m, scratch, i, d);
    }
  }
  // Moved on only after the last kind is stored; the error returns above leave it at the old step.
  files.last_value_step = static_cast<int32_t>(i);
  return Status::done();
}

Status read_prefix_values(const Fparam& fp, Model& m, int64_t step) {
  // The step number names the file, while its position in the run addresses the range tables.
  const int64_t i = step - fp.start_step;
  const std::string path = step_file_name(fp, step);
  if (m.m_nkinds != 1) {
    log_message(LOG_ERR, "%s holds one value per node, but the grid has %d kinds.\n", path.c_str(), m.m_nkinds);
    return Status::logged();
  }
  // A step before start_step would give a negative index into the range tables.
  if (i < 0 || tables_ready(m, i).failed()) return Status::logged();
  InFile f;
  if (!f.open(path)) return Status::logged();
  if (!f.skip(244)) return Status::logged();
  // The values are read as 4-byte floats whatever the header's data type says.
  const int64_t delivered = f.remaining() / 4;
  if (delivered < m.m_nnodes) {
    f.report_eof();
    log_message(LOG_ERR, "read error %lld != %lld .\n", static_cast<long long>(delivered),
                static_cast<long long>(m.m_nnodes));
    return Status::logged();
  }
  // With a single kind the node-major table has the same order as the file, so the values go in
  // directly without a scratch buffer.
  if (!struct_io::read_elems_as_float(f, struct_io::EK_FLOAT, m.m_values.data(), m.m_nnodes, fp.blocksize))
    return Status::logged();
  f.close();
  ValueRange r;
  for (int64_t n = 0; n < m.m_nnodes; ++n) r.take(m.m_values[static_cast<size_t>(n)]);
  // With one kind, i * nk + d is just i, the slot store_kind would use.
  m.m_value_max[static_cast<size_t>(i)] = r.max();
  m.m_value_min[static_cast<size_t>(i)] = r.min();
  return Status::done();
}

}  // namespace lumo
