// Helpers shared by the field-header, coordinate and value readers of a
// structured grid: element types of binary files and the word rule of text
// coordinate and value files.
#pragma once

#include <cstdint>
#include <string>

#include "core/io/binio.h"
#include "core/io/textio.h"

namespace lumo {

namespace struct_io {

inline bool contains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// Element kinds of binary coordinate and value files.
enum ElemKind { EK_NONE = 0, EK_BYTE, EK_SHORT, EK_INT, EK_FLOAT, EK_DOUBLE };

// `data` as the coordinate reader knows it ("int", and "integer" as AVS
// writes it), and as the value reader knows it ("integer" only).
ElemKind coord_elem_kind(const std::string& data);
ElemKind value_elem_kind(const std::string& data);
int elem_size(ElemKind k);  // 0 for EK_NONE

// Reads count elements of kind k (little-endian) and converts them to
// floats: integers exactly where they fit, doubles to the nearest float.
// False after InFile's message on a short read.
bool read_elems_as_float(InFile& f, ElemKind k, float* out, int64_t count, int64_t block);

// One element of kind k as a float; false after InFile's message.
bool read_elem_as_float(InFile& f, ElemKind k, float& out);

// Passes over `lines` lines (pieces of at most 511 characters). False when
// the file ends first.
bool skip_lines(LineReader& r, int64_t lines);

// Takes numbers from the words of a text file: blanks and tabs separate
// words, and so do line ends; the first `offset` words are passed over,
// then the first word and every stride-th word after it is read as a
// decimal real number (through a double, rounded to single precision) and
// stored, until `want` numbers are stored or the file ends. nan and inf are
// taken unless finite_only is set (coordinates). Reading stops right after
// the line that held the last number. Returns the count stored, or -1
// after an error line naming the file, the line and the field when a word
// taken is not such a number.
int64_t take_text_numbers(LineReader& r, int64_t offset, int64_t stride, float* out, int64_t want,
                          bool finite_only);

}  // namespace struct_io

}  // namespace lumo
