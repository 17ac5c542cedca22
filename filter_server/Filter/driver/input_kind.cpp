// The kind of input, decided once: the reader of the form the parameters
// name. Nothing else in the driver or the writers looks at the format.
#include "driver/input_kind.h"

#include "filter_io_plot3d/plot3d.h"
#include "input/readers.h"

namespace lumo {

std::unique_ptr<InputReader> make_input_reader(const Fparam& fp) {
  switch (fp.input_format) {
    case InputFormat::avs:
      if (structured_input(fp)) return make_field_grid_reader();
      if (!fp.ucd_inp.empty()) return make_ucd_ascii_reader();
      return make_ucd_binary_reader();
    case InputFormat::stl_ascii:
      return make_stl_ascii_reader();
    case InputFormat::stl_binary:
      return make_stl_binary_reader();
    case InputFormat::plot3d:
      return make_plot3d_reader();
    case InputFormat::vtk:
      return make_vtk_reader();
    default:
      return nullptr;
  }
}

bool names_no_input(const Fparam& fp) {
  return fp.input_format == InputFormat::avs && fp.ucd_inp.empty() && fp.field_file.empty() &&
         fp.geom_file.empty() && fp.in_prefix.empty() && fp.in_suffix.empty();
}

std::unique_ptr<InputReader> make_per_type_reader() { return make_ucd_binary_reader(); }

}  // namespace lumo
