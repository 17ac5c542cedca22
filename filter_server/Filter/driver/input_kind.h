// The kind of input, decided once (driver/input_kind.cpp).
#pragma once

#include <memory>

#include "core/reader.h"
#include "core/fparam.h"

namespace lumo {

// The reader of the input the parameters name (core/reader.h). nullptr for
// a format this build does not know (the entry says so).
std::unique_ptr<InputReader> make_input_reader(const Fparam& fp);
// The reader of one per-type pass: the UCD binary files the split wrote,
// named by the pass's parameters.
std::unique_ptr<InputReader> make_per_type_reader();
// True when the parameters name no input at all (no key of any form): the
// run would look for UCD binary step files named by the step number alone.
bool names_no_input(const Fparam& fp);

}  // namespace lumo
