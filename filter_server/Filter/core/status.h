// What a fallible function below the stages reports to its caller, and what
// a stage reports to the driver: one small value, returned and checked.
//
//   ok       the work is done.
//   failed   the work stopped; the function has written its error-log line
//            (or lines) already. The caller adds nothing but, where the run
//            keeps a breadcrumb, its own "<function> error." line, and hands
//            the failure up.
//   carried  the work stopped; the message is not logged yet. The caller
//            that knows the context (a file name, a step) logs it, or hands
//            it up for a caller that does. The text is static.
//   fatal    the work stopped, its lines are logged, and the run ends with
//            the fatal-abort line it names (fatal_abort's one format),
//            written where the run ends: the time-step stage's step read,
//            and the PLOT3D reader's open.
//
// A Status is two words and trivially copyable: it travels in registers.
#pragma once

#include <cstdint>

namespace lumo {

// The fatal-abort line a run ends with: text, line and source file as
// fatal_abort writes them. Each one is a constant of the reader that stops.
struct AbortLine {
  const char* message;
  int line;
  const char* file;
};

class [[nodiscard]] Status {
 public:
  enum class Kind : uint8_t { ok, failed, carried, fatal };

  constexpr Status() = default;

  // Transitional: the old results of the functions being converted, 0 for
  // done and anything else (255, 1) for a failure that is logged, so that
  // a body's `return 255;` and a caller's `if (f() != 0)` keep compiling
  // while the conversion goes one layer at a time.
  constexpr Status(int legacy) : kind_(legacy == 0 ? Kind::ok : Kind::failed) {}  // NOLINT
  // A bool result is ambiguous (true meant done, while 1 meant failed):
  // such a function's callers are converted by hand.
  Status(bool) = delete;

  static constexpr Status done() { return Status(); }
  // The result of a step that writes its own error-log line when it fails
  // (an I/O primitive, an allocation): done, or failed and logged.
  static constexpr Status done_if(bool ok) { return ok ? Status() : Status(Kind::failed, nullptr); }
  static constexpr Status logged() { return Status(Kind::failed, nullptr); }
  static constexpr Status carry(const char* message) { return Status(Kind::carried, message); }
  static constexpr Status abort(const AbortLine& line) {
    Status s(Kind::fatal, nullptr);
    s.abort_ = &line;
    return s;
  }

  constexpr bool ok() const { return kind_ == Kind::ok; }
  constexpr bool failed() const { return kind_ != Kind::ok; }
  constexpr Kind kind() const { return kind_; }
  // The message of a carried status (nullptr otherwise).
  constexpr const char* message() const { return kind_ == Kind::carried ? text_ : nullptr; }
  // The fatal-abort line of a fatal status (nullptr otherwise).
  constexpr const AbortLine* abort_line() const { return kind_ == Kind::fatal ? abort_ : nullptr; }

  // Transitional: the old integer result, 0 or the given failure value.
  constexpr int code(int failure = 255) const { return ok() ? 0 : failure; }

  // Transitional, with the int constructor: `f() == 0`, `f() != 0`.
  friend constexpr bool operator==(Status s, int legacy) { return s.ok() == (legacy == 0); }

 private:
  constexpr Status(Kind kind, const char* text) : kind_(kind), text_(text) {}

  Kind kind_ = Kind::ok;
  union {
    const char* text_ = nullptr;
    const AbortLine* abort_;
  };
};

static_assert(sizeof(Status) <= 2 * sizeof(void*));

}  // namespace lumo

// Hands a failed status up to the caller.
#define LUMO_TRY(expr)                         \
  do {                                         \
    const ::lumo::Status lumo_try_st_ = (expr); \
    if (lumo_try_st_.failed()) return lumo_try_st_; \
  } while (0)
