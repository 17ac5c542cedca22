// VTK input in a build without expat, zlib, LZ4 or LZMA: refused with one
// line when the run opens it (CMake compiles this file instead of the
// reader).
#include "core/filter_log.h"
#include "input/readers.h"
#include "input/vtk/vtk_input.h"

namespace lumo {

bool vtk_input_available() { return false; }

namespace {

class VtkUnavailableReader final : public InputReader {
 public:
  VtkUnavailableReader() { shape_.splits_types = true; }
  lumo::Status open(const Fparam&, Model&) override {
    log_message(LOG_ERR, "VTK input is not enabled in this build (it needs expat, zlib, LZ4 and LZMA).\n");
    return lumo::Status::logged();
  }
  // Never reached: the run stops at open.
  lumo::Status read_geometry(const Fparam&, Model&) override { return lumo::Status::logged(); }
  lumo::Status read_step(const Fparam&, Model&, int64_t) override { return lumo::Status::logged(); }
};

}  // namespace

std::unique_ptr<InputReader> make_vtk_reader() { return std::make_unique<VtkUnavailableReader>(); }

}  // namespace lumo
