// What a PLOT3D reading step reports to the run. A step that fails has
// written its own error-log lines; the status then names the fatal-abort
// line the run ends with (message, line and source file). The readers never
// end the process themselves: the PLOT3D reader (its open) and the time-step stage do, once,
// with the status they were handed.
#pragma once

namespace lumo {

struct [[nodiscard]] plot3d_status {
  bool failed = false;
  // Text, line and source file of the fatal-abort line. A failure without a
  // message ends the run with status 1 and no such line (its one error-log
  // line says everything).
  const char* message = nullptr;
  int line = 0;
  const char* file = nullptr;

  bool ok() const { return !failed; }
};

inline plot3d_status plot3d_ok() { return {}; }
inline plot3d_status plot3d_abort(const char* message, int line, const char* file) {
  return {true, message, line, file};
}
// A failure whose message is already in the error log and that ends the run
// without a fatal-abort line.
inline plot3d_status plot3d_refused() { return {true, nullptr, 0, nullptr}; }

// Hands a failed status up to the caller.
#define PLOT3D_TRY(expr)                   \
  do {                                     \
    const plot3d_status st_ = (expr);      \
    if (!st_.ok()) return st_;             \
  } while (0)

}  // namespace lumo
