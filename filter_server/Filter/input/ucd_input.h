// Readers of AVS UCD (binary per step, multi-step ASCII) and STL input.
// Every routine returns 0 on success and 255 after logging its own message.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/reader.h"
#include "core/status.h"
#include "core/fparam.h"
#include "core/io/binio.h"
#include "core/io/textio.h"
#include "core/volume_model.h"

namespace lumo {

struct RankGroup;
struct UcdAsciiIndex;

// UCD binary, one file per step.
lumo::Status read_ucdbin_geom(const Fparam& fp, Model& m);
// The geometry file's counts, element types, connection count and
// component tables, without its node and element tables (a rank that reads
// a share of the mesh).
lumo::Status read_ucdbin_header(const Fparam& fp, Model& m);
lumo::Status read_ucdbin_data(const Fparam& fp, Model& m, int64_t step);

// Multi-step UCD ASCII file named by ucd_inp, kept open over the run by its
// reader (input/readers.cpp) in a UcdAsciiFile: the file, its form and the
// step the reader stands at.
struct UcdAsciiFile {
  std::unique_ptr<LineReader> reader;
  int8_t binary = 1;      // the file names UCD binary files (refused); 0 once read
  int32_t kind = 0;       // 1 data_geom, 2 data (and the old form), 3 geom; 0 unread
  int8_t oldformat = 0;   // 1 for the old single-step form
  int64_t step = -1;      // step whose step line find_ucd_step found last (-1: none)
  int64_t nstep = 1;      // steps the file says it holds
};
lumo::Status read_ucd_inp_file(const Fparam& fp, Model& m, UcdAsciiFile& u);
lumo::Status find_ucd_step(const Fparam& fp, UcdAsciiFile& u, int64_t step);
lumo::Status skip_ucd_ascii_geom(const Fparam& fp, Model& m, UcdAsciiFile& u, const UcdAsciiIndex* index = nullptr);
lumo::Status read_ucd_ascii_geom(const Fparam& fp, Model& m, UcdAsciiFile& u);
lumo::Status read_ucd_ascii_values(const Fparam& fp, Model& m, UcdAsciiFile& u, int64_t step);
// Opens the file in u as read_ucd_inp_file does, without noting or
// announcing anything, and stands before the geometry count line of the
// mesh read_ucd_ascii_geom reads (step 1's block, or the old form's).
lumo::Status open_ucd_mesh(const Fparam& fp, UcdAsciiFile& u);
// Parts of that mesh, each read by its own reader of the file: the lines
// before the part are only scanned for their ends, the part's lines parsed
// as the whole read parses them. The counts of the geometry count line;
// nodes [first, first + count) (3 floats and the id per node); cells
// [first, first + count) (their node ids as the lines give them, not
// checked against the nodes, and type codes).
lumo::Status ucd_ascii_counts(const Fparam& fp, int64_t& nnodes, int64_t& nelems);

// Where the counted lines of the mesh's file begin, from its node lines on
// (record 0: the first node line; the cell lines follow the node lines):
// a mark every few thousand records, each at a line start, with the records
// and the lines of the file before it. Built by the ranks of a group
// together (ucd_ascii_header with a group of several ranks), each rank
// scanning a contiguous byte chunk of the file; a share's reads then start
// at the mark before their first line instead of scanning every line before
// it. Not built (built false): every read scans from the count line.
struct UcdAsciiIndex {
  struct Mark {
    int64_t rec = 0, pos = 0, line = 0;
  };
  bool built = false;
  int64_t start = 0;    // byte offset of record 0's line (after the count line)
  int64_t records = 0;  // the counted records from start to the end of the file
  std::vector<Mark> marks;
};

lumo::Status ucd_ascii_nodes(const Fparam& fp, int64_t first, int64_t count, std::vector<float>& xyz,
                             std::vector<int32_t>* ids, const UcdAsciiIndex* index = nullptr);
lumo::Status ucd_ascii_cells(const Fparam& fp, int64_t first, int64_t count, std::vector<int32_t>& conn,
                             std::vector<int8_t>& types, const UcdAsciiIndex* index = nullptr);

// A share of the mesh (the volume divided among the ranks) and the steps
// in parts. A part call that meets a fault of the input (a line the whole
// read refuses, a file that ends early) writes the whole read's line and
// answers Status::carry(kInputFault): a caller that reads shares leaves
// the pass to the whole read, which reports the fault in its place.
//
// What the part reads learn once of the file: the mesh's counts and the
// kind counts of the variable section the geometry read reads (step 1's
// block, or the old form's).
struct UcdAsciiFacts {
  bool known = false;
  int64_t nnodes = 0, nelems = 0, nnodekinds = 0, nelemkinds = 0;
};
// The components of one part (node or cell) of a variable section.
struct UcdAsciiComponents {
  int32_t ncomp = 0;
  std::vector<int32_t> veclen;
  std::vector<name16> name, unit;
};
// The steps read in parts: a cursor of its own that follows the step
// blocks as read_step does (the step line, the geometry passed over when
// read_step passes over it), and where the located step's data lines begin.
struct UcdAsciiSteps {
  UcdAsciiFile u;
  UcdAsciiFacts facts;
  int64_t step = -1;  // the step located (-1: none)
  int64_t nnk = 0, nek = 0;
  int64_t node_pos = 0, node_line = 0;  // the first node data line
  int64_t cell_pos = 0, cell_line = 0;  // the first cell data line
  int64_t end_pos = 0, end_line = 0;    // after the section
  UcdAsciiComponents nodes, cells;
  // The file's marks when the group's header read built them (else null):
  // the data lines of a step are then passed over from the mark before
  // their end or before a range's first line.
  const UcdAsciiIndex* index = nullptr;
  int64_t node_rec = -1, cell_rec = -1;  // record numbers of node_pos, cell_pos (-1: not known)
};
// The whole mesh's description as read_ucd_ascii_geom and the structure
// pass of read_ucd_ascii_values leave it, without the mesh's tables: the
// counts, the element types (every cell line's type field), the connection
// count, the component tables; facts filled. The node lines are only
// passed over; the cell lines' heads and the first section's data lines
// checked as the whole read checks them, none kept.
lumo::Status ucd_ascii_header(const Fparam& fp, Model& m, UcdAsciiFacts& facts);
// The same description found by the ranks of group g together (every rank
// of the group calls it at the same point): index built from each rank's
// byte chunk of the file, then each rank checks its share of the cell
// lines' heads and of the first section's data lines, the type tallies and
// the faults summed over the group. A fault any rank meets is every rank's
// kInputFault. A group of one rank, or a file whose lines the chunks can
// not follow (a line longer than the scan window), reads as above, index
// not built.
lumo::Status ucd_ascii_header(const Fparam& fp, Model& m, UcdAsciiFacts& facts, const RankGroup& g,
                              UcdAsciiIndex& index);
// The ids of cells [first, first + count).
lumo::Status ucd_ascii_cell_ids(const Fparam& fp, int64_t first, int64_t count, std::vector<int32_t>& ids,
                                const UcdAsciiIndex* index = nullptr);
// Step values of node ranges (the step's node kinds per node) and of cell
// ranges (its cell kinds per cell), the ranges one after the other in the
// order asked: exactly the floats read_ucd_ascii_values reads from those
// lines. The data lines before a range are only passed over.
lumo::Status ucd_ascii_step_nodes(const Fparam& fp, UcdAsciiSteps& st, int64_t step,
                                  const std::vector<NodeRange>& ranges, std::vector<float>& values);
lumo::Status ucd_ascii_step_cells(const Fparam& fp, UcdAsciiSteps& st, int64_t step,
                                  const std::vector<ElementRange>& ranges, std::vector<float>& values);
// The component tables of step's variable section into m, as
// read_ucd_ascii_values sets them for the step.
lumo::Status ucd_ascii_note_step(const Fparam& fp, UcdAsciiSteps& st, Model& m, int64_t step);

// STL surfaces.
lumo::Status stl_ascii_read_geom(const Fparam& fp, Model& m);
lumo::Status stl_bin_read_geom(const Fparam& fp, Model& m);
lumo::Status setup_stl_geom(const Fparam& fp, Model& m);
// What one scan of an ASCII STL file finds without parsing a number: the
// facets the whole read closes, the "facet normal" lines of its preliminary
// count, and where every kStride-th facet opens (the byte position of its
// "facet normal" line and the number of the line before it), so that a part
// read starts at the mark at or before its first facet instead of at the
// start of the file. The scan fails, after the whole read's line, on what
// the whole read refuses but for numbers (a bad command, a facet of more or
// fewer than three vertices, an end inside a facet, no facets, too many).
struct StlAsciiIndex {
  static constexpr int64_t kStride = 1024;
  int64_t size = 0;  // the file's size when it was scanned
  int64_t facets = 0, facet_lines = 0;
  std::vector<int64_t> pos, line;  // mark k: facet k * kStride
};
lumo::Status stl_ascii_index(const Fparam& fp, StlAsciiIndex& ix);
// Parts of an ASCII STL file, the facets numbered as stl_ascii_read_geom
// numbers them (closed facets only), each part read by a reader of its own
// that stops after the part's last facet: the lines are followed by the same
// rules, only the part's numbers parsed. Facets [first, first + count) (9
// floats each into xyz, when not null), closed: the facets closed when the
// read stopped, first + count when the file holds the range, all of them
// when not (the caller names the range that is not there); with ix (the
// scan of the same file) the read starts at the mark at or before first.
lumo::Status stl_ascii_facets(const Fparam& fp, int64_t first, int64_t count, std::vector<float>* xyz,
                              int64_t& closed, const StlAsciiIndex* ix = nullptr);
// A binary STL file opened and its header read as stl_bin_read_geom reads
// it (its run-log lines, the input noted in m.record, the facet count
// refused as the whole read refuses it); in stands at the first facet.
lumo::Status stl_bin_open(const Fparam& fp, Model& m, InFile& in, int64_t& count);
// n facet records of a binary STL file (50 bytes each, facet f0 the first):
// every normal and vertex coordinate finite, else the whole read's line.
lumo::Status stl_bin_check_facets(const std::string& path, const unsigned char* records, int64_t f0, int64_t n);
// The description of a surface of nf facets as setup_stl_geom sets it,
// without its tables (a rank that reads a share), with its run-log lines
// but for those of the tables and the extents.
lumo::Status stl_surface_header(Model& m, int64_t nf);

}  // namespace lumo
