// The status every fallible function below the stages returns: what it
// carries up a chain of LUMO_TRY unchanged, and the old integer results it
// stands for while callers are converted.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/status.h"

using namespace lumo;

namespace {


constexpr lumo::AbortLine kBlockFailed{"Failed to read function block", 358, "filter_io_plot3d_dataSetF.cpp"};

// A bool result meant the opposite of an int one: it does not convert.
static_assert(!std::is_constructible_v<Status, bool>);
static_assert(std::is_trivially_copyable_v<Status>);

Status innermost(const Status& s) { return s; }
Status middle(const Status& s) {
  LUMO_TRY(innermost(s));
  return Status::done();
}
Status outer(const Status& s) {
  LUMO_TRY(middle(s));
  return Status::done();
}

TEST(Status, FailuresTravelUpUnchanged) {
  struct Case {
    const char* name;
    Status in;
    Status::Kind kind;
  } cases[] = {{"logged", Status::logged(), Status::Kind::failed},
               {"carried", Status::carry("can not read the block table"), Status::Kind::carried},
               {"fatal", Status::abort(kBlockFailed), Status::Kind::fatal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status got = outer(c.in);
    EXPECT_TRUE(got.failed());
    EXPECT_EQ(got.kind(), c.kind);
    EXPECT_EQ(got.message(), c.in.message());
    EXPECT_EQ(got.abort_line(), c.in.abort_line());
  }
  const Status fatal = outer(Status::abort(kBlockFailed));
  ASSERT_NE(fatal.abort_line(), nullptr);
  EXPECT_STREQ(fatal.abort_line()->message, "Failed to read function block");
  EXPECT_EQ(fatal.abort_line()->line, 358);
  EXPECT_EQ(fatal.message(), nullptr);  // a fatal status carries no message to log
  EXPECT_TRUE(outer(Status::done()).ok());
}

TEST(Status, StandsForTheOldResults) {
  // 0 was done; 255 (and the stages' 1) a failure already logged.
  for (int legacy : {0, 1, 255}) {
    SCOPED_TRACE(legacy);
    const Status s = legacy;
    EXPECT_EQ(s.ok(), legacy == 0);
    EXPECT_EQ(s == 0, legacy == 0);
    EXPECT_EQ(s != 0, legacy != 0);
    EXPECT_EQ(s.kind(), legacy == 0 ? Status::Kind::ok : Status::Kind::failed);
    EXPECT_EQ(s.code(), legacy == 0 ? 0 : 255);
    EXPECT_EQ(s.code(1), legacy == 0 ? 0 : 1);
  }
  // Every failure kind compares as a failure with the old results.
  EXPECT_TRUE(Status::carry("x") != 0);
  EXPECT_TRUE(Status::abort(kBlockFailed) != 0);
  EXPECT_EQ(Status::abort(kBlockFailed).code(1), 1);
  // The bool of a primitive that logs its own failure: true is done, false
  // a failure already logged (not a message for the caller to log).
  EXPECT_TRUE(Status::done_if(true).ok());
  EXPECT_EQ(Status::done_if(false).kind(), Status::Kind::failed);
  EXPECT_EQ(Status::done_if(false).message(), nullptr);
}

}  // namespace
