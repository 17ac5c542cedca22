// The check's summary and problems as one JSON object, for scripts: the same
// content as the text summary, in fields.
#pragma once

#include <string>

#include "check.h"

namespace lumo {

namespace lumo_check {

// The report of a check that ran (result.error empty); set is the opened set.
std::string json_report(const OutputSet& set, const CheckResult& result);
// The report of a check that could not run: the error alone.
std::string json_error_report(const std::string& svx_path, const std::string& error);

}  // namespace lumo_check

}  // namespace lumo
