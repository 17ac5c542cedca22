// KVSML object files: one small XML file per sub-volume and step that tells
// the renderer the cell type, the counts and the names of the three binary
// arrays of the sub-volume, named relative to the KVSML file itself.
#include <string>

#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "output/kvsml_text.h"
#include "output/output.h"

namespace lumo {

namespace {

Status write_file(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t ncells, int64_t nnodes) {
  const long long st = step, s = sv, nv = nvolumes;
  const std::string name =
      strfmt("%s/%s_%05lld_%07lld_%07lld.kvsml", fp.out_dir.c_str(), fp.out_prefix.c_str(), st, s, nv);
  // The arrays lie beside the KVSML file, so a prefix with a folder part
  // ("run1/case") names them by the part after its last slash.
  const size_t slash = fp.out_prefix.rfind('/');
  const std::string base = xml_attribute(slash == std::string::npos ? fp.out_prefix : fp.out_prefix.substr(slash + 1));
  lumo::kvsml::Object o;
  o.geom_base = strfmt("%s_%07lld_%07lld", base.c_str(), s, nv);
  o.value_base = strfmt("%s_%05lld_%07lld_%07lld", base.c_str(), st, s, nv);
  o.element_type = m.m_element_type;
  o.nnodes = nnodes;
  // veclen is the number of values per node in the value file: every kind,
  // or the kinds of the selected component (all kinds again when the number
  // is beyond the last component, as the value file then holds them all).
  if (fp.component < 0 || fp.component >= m.m_ncomponents)
    o.veclen = m.m_nkinds;
  else if (static_cast<size_t>(fp.component) < m.m_veclen.size())
    o.veclen = m.m_veclen[static_cast<size_t>(fp.component)];
  else
    o.veclen = 1;
  o.ncells = ncells;

  OutFile f(&m.record.set.outputs);
  if (!f.open(name, "wb")) return Status::logged();
  f.puts(lumo::kvsml::text(o));
  // Any failed write above shows here ("can not write %s.\n" is logged once).
  if (!f.close()) return Status::logged();
  return Status::done();
}

}  // namespace

const char* kvsml_name_problem(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t') return "holds a control character";
      ++i;
      continue;
    }
    // The shortest form of one code point, not a surrogate, at most U+10FFFF.
    size_t len;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return "is not UTF-8 text";
    }
    if (i + len > n) return "is not UTF-8 text";
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return "is not UTF-8 text";
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return "is not UTF-8 text";
    if (cp == 0xFFFE || cp == 0xFFFF) return "holds a character that XML does not allow";
    i += len;
  }
  return nullptr;
}

Status write_kvsml_xmls(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t ncells,
                     int64_t nnodes) {
  return write_file(fp, m, step, sv, nvolumes, ncells, nnodes);
}

Status write_kvsml_xmls_multi(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t ncells,
                           int64_t nnodes) {
  MultiBlockOutput& mb = m.multi_block;
  if (m.m_block == 0 && static_cast<int64_t>(mb.kvsml_nnodes.size()) != nvolumes) {
    if (!assign_or_log(mb.kvsml_nnodes, nvolumes, int64_t{0}, "kvsml totals") ||
        !assign_or_log(mb.kvsml_ncells, nvolumes, int64_t{0}, "kvsml totals") ||
        !assign_or_log(mb.kvsml_block, nvolumes, int32_t{-1}, "kvsml totals"))
      return Status::logged();
  }
  if (sv < 1 || sv > static_cast<int64_t>(mb.kvsml_nnodes.size())) {
    log_message(LOG_ERR, "block %d, sub-volume %lld: the KVSML totals of the earlier blocks are missing.\n",
                m.m_block, static_cast<long long>(sv));
    return Status::logged();
  }
  const size_t i = static_cast<size_t>(sv - 1);
  // A block's counts are the same at every step; they enter the totals once.
  // The first block starts the totals afresh at each of its steps.
  if (m.m_block == 0) {
    mb.kvsml_nnodes[i] = nnodes;
    mb.kvsml_ncells[i] = ncells;
    mb.kvsml_block[i] = 0;
  } else if (mb.kvsml_block[i] != m.m_block) {
    mb.kvsml_nnodes[i] += nnodes;
    mb.kvsml_ncells[i] += ncells;
    mb.kvsml_block[i] = m.m_block;
  }
  if (m.m_block < m.m_nblocks - 1) return Status::done();
  LUMO_TRY(write_file(fp, m, step, sv, nvolumes, mb.kvsml_ncells[i], mb.kvsml_nnodes[i]));
  if (sv == m.m_nvolumes) log_message(LOG_ERR, "write_kvsml_xmls_multi ONE TIME FREE\n");
  return Status::done();
}

}  // namespace lumo
