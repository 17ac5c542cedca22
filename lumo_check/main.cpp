// lumo_check: verifies a converted output set through its svx summary file,
// prints a summary of it, and optionally exports it as VTK XML files.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "check.h"
#include "json_report.h"
#include "vtk_export.h"

#ifndef LUMO_VERSION
// Used when the build does not define the version; --version then prints "lumo_check unknown".
#define LUMO_VERSION "unknown"
#endif

using namespace lumo;

namespace {

// Printed with fputs, so a percent sign in the text needs no doubling. The exit statuses at its
// end are a promise to scripts and must stay in step with what main returns.
const char* kUsage =
    "usage: lumo_check [--null VALUE]... [--json] [--vtk DIR [--vtk-appended]] [--leftovers] SVXFILE\n"
    "       lumo_check --help | --version\n"
    "\n"
    "Checks the output set that the summary file SVXFILE (DIR/PREFIX.svx) describes,\n"
    "in whichever layout the summary records:\n"
    "  layout 0: the KVSML object files and the coordinate, connection and value\n"
    "            files of every sub-volume and step;\n"
    "  layout 1: the packed files PREFIX_ggggggg_NNNNNNN.dat;\n"
    "  layout 2: PREFIX_coord.dat, PREFIX_connect.dat and PREFIX_sssss_value.dat.\n"
    "Every file must exist with exactly the size its counts give; the KVSML counts,\n"
    "veclen and file names must agree with the summary; every connection entry must\n"
    "be below its sub-volume's node count; the elements per sub-volume must add up\n"
    "to the total; every value must lie within its step's recorded range, read in\n"
    "the order the converter's `component` setting gave (a note says when the set\n"
    "leaves that order open); every node must lie within the volume extents; in an\n"
    "unstructured mesh the first node of every element must lie in its\n"
    "sub-volume's octant; and where the summary's boxes are the bounds of the nodes\n"
    "(structured grids), every node must lie inside or on its sub-volume's box and\n"
    "each box must be exactly the bounds of its nodes. Each problem is printed on\n"
    "one line, naming the file and the byte offset (the line, for KVSML files).\n"
    "Only the steps whose ranges the summary holds are checked, and after 20\n"
    "missing files the check stops.\n"
    "A summary follows: totals, layout, steps, the range of every kind per step,\n"
    "and the balance of the division with a histogram of elements per sub-volume.\n"
    "Where the set has a manifest (PREFIX.manifest.json beside the summary), every\n"
    "file it lists must also have its recorded size and XXH3-64 checksum, the value\n"
    "order is the one it records, its null values are accepted outside the ranges,\n"
    "and kinds are shown by their component names and units.\n"
    "\n"
    "  --null VALUE  accept VALUE outside the ranges: the null value of kinds whose\n"
    "                null flag is set, which the recorded ranges leave out\n"
    "                (repeat for several values)\n"
    "  --json        print the summary and the problems as one JSON object\n"
    "  --vtk DIR     after a check without problems, write the data set into DIR\n"
    "                as VTK XML files for ParaView or VisIt: PREFIX_sssss_iiiiiii_\n"
    "                NNNNNNN.vtu per sub-volume and step, PREFIX_sssss.pvtu per\n"
    "                step and PREFIX.pvd over all steps (open the .pvd); the\n"
    "                arrays are inline base64, which every ParaView reads\n"
    "  --vtk-appended  with --vtk, the arrays as raw bytes appended to each\n"
    "                piece: a quarter smaller and faster to read, but not\n"
    "                readable by VTK 9.2 with expat 2.5's reparse deferral\n"
    "                (ParaView 5.11 of an up-to-date Debian 12)\n"
    "  --leftovers   only list, one path a line, the files of the set's prefix\n"
    "                in its folder that its manifest does not list (left by an\n"
    "                earlier run with another n_layer, layout or step range);\n"
    "                remove them with: lumo_check --leftovers SVXFILE | xargs -d '\\n' rm --\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 when there is no problem, 1 when there is one or the check\n"
    "could not run (a summary file that is missing, too short or no regular file),\n"
    "2 for a wrong command line.\n";

// Repeats the first line of kUsage, so a new option has to be added to both. It ends in a newline,
// which usage_error relies on.
const char* kShortUsage = "usage: lumo_check [--null VALUE]... [--json] [--vtk DIR [--vtk-appended]] [--leftovers] SVXFILE\n";

// Returns the status so that callers can write "return fail(...)". It writes to standard error,
// which keeps standard output clean for the JSON object and the list of paths.
int fail(const std::string& line) {
  std::fprintf(stderr, "lumo_check: %s\n", line.c_str());
  return 1;
}

// A wrong command line: what was wrong and the usage line, status 2 (1 is
// "the set has problems", which a script must tell apart from a typo).
int usage_error(const std::string& line) {
  std::fprintf(stderr, "lumo_check: %s\n%s", line.c_str(), kShortUsage);
  return 2;
}

}  // namespace

// Reads the whole command line first, then runs the check once and prints its result in one of
// three forms: leftover paths, JSON or text. The export comes last because it depends on the
// check's status.
int main(int argc, char** argv) {
  std::string vtk_dir, svx;
  bool as_json = false, leftovers = false, appended = false;
  lumo_check::CheckOptions opt;
  // Arguments are handled from left to right and the first decisive one ends the run: "--help
  // --bogus" prints the help with status 0, "--bogus --help" is a usage error with status 2.
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("lumo_check %s\n", LUMO_VERSION);
      return 0;
    } else if (arg == "--json") {
      as_json = true;
    } else if (arg == "--leftovers") {
      leftovers = true;
    } else if (arg == "--vtk-appended") {
      appended = true;
    } else if (arg == "--vtk" || arg == "--null") {
      // The next argument is taken as the value whatever it looks like, which is what lets "--null
      // -1" work although -1 begins with a dash.
      if (a + 1 >= argc) return usage_error(arg + " needs a value (see --help)");
      std::string v = argv[++a];
      if (arg == "--vtk") {
        // An empty vtk_dir means further down that no export was asked for, so an empty name must
        // be refused here or the option would be silently ignored.
        if (v.empty()) return usage_error("--vtk needs a directory (see --help)");
        vtk_dir = v;
      } else {
        char* end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would be taken for a failure.
        errno = 0;
        float f = std::strtof(v.c_str(), &end);
        // The whole text must be consumed: "12x" stops at the x and is refused, and "1e99" is
        // refused through ERANGE. The empty string needs its own test, because there end already
        // points at the terminating zero.
        if (v.empty() || *end != '\0' || errno == ERANGE) return usage_error("--null " + v + ": not a number");
        // Repeated --null options add up, whereas a repeated --vtk replaces the directory given
        // before.
        opt.null_values.push_back(f);
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usage_error("unknown option " + arg + " (see --help)");
    } else if (svx.empty()) {
      // An empty argument also lands here and leaves svx empty, so it ends in the "no summary
      // file" message below.
      svx = arg;
    } else {
      return usage_error("more than one summary file given (see --help)");
    }
  }
  if (svx.empty()) return usage_error("no summary file given (see --help)");
  // Tested after the loop so that --vtk-appended may stand before or after --vtk.
  if (appended && vtk_dir.empty()) return usage_error("--vtk-appended needs --vtk DIR (see --help)");

  lumo_check::OutputSet set;
  lumo_check::CheckResult r;
  // Stays 1 if the check is cut short by an exception, so a check that did not finish can not end
  // with status 0.
  int rc = 1;
  // Every count is checked against the bytes that exist before anything is
  // made for it; should memory still run out, the check says so.
  try {
    rc = lumo_check::check_output_set(svx, opt, r, set).code(1);
  } catch (const std::bad_alloc&) {
    // Drops whatever the interrupted check had collected; the error set next keeps the code below
    // from using the half-filled set.
    r = lumo_check::CheckResult();
    r.error = svx + ": out of memory while checking the set";
  }
  // Comes before the other output forms and returns, so with --leftovers neither --json nor --vtk
  // has an effect.
  if (leftovers) {
    // For a pipe into rm: the paths alone; the set's problems do not stop it.
    if (!r.error.empty()) return fail(r.error);
    // Without this an empty list could mean either that nothing is left over or that nobody can
    // tell.
    if (!r.manifest.present)
      return fail(svx + ": the set has no manifest, so its files can not be told from others of its prefix");
    for (const std::string& p : r.leftovers) std::printf("%s\n", p.c_str());
    return 0;
  }
  if (as_json) {
    // One JSON object on standard output, whatever happened; the export
    // (if any) reports on standard error.
    std::fputs(r.error.empty() ? lumo_check::json_report(set, r).c_str()
                               : lumo_check::json_error_report(svx, r.error).c_str(),
               stdout);
    // Pushes the report out before the export starts, so it is already delivered if the export
    // takes long or fails.
    std::fflush(stdout);
    // The error object has been printed, so only the status remains; the export must not go on
    // with a set that could not be checked.
    if (!r.error.empty()) return 1;
  } else {
    if (!r.error.empty()) return fail(r.error);
    for (const std::string& p : r.problems) std::printf("%s\n", p.c_str());
    std::fputs(r.summary.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!vtk_dir.empty()) {
    // A set with problems is not exported. The message goes to standard error, so with --json
    // standard output still holds the one object.
    if (rc != 0)
      return fail(strfmt("not exported to %s: the output set has %lld problems", vtk_dir.c_str(),
                                   (long long)r.problem_count));
    std::string err;
    lumo_check::ExportCounts n;
    if (lumo_check::export_vtk(set, vtk_dir, err, &n, &r.manifest,
                               appended ? lumo_check::VtkForm::AppendedRaw : lumo_check::VtkForm::InlineBase64) != 0) return fail(err);
    // The text form adds this line to the summary; with --json it must go elsewhere, or standard
    // output would no longer parse as a single object.
    std::fprintf(as_json ? stderr : stdout, "  exported    %lld pieces over %lld steps to %s/%s\n", (long long)n.pieces,
                 (long long)n.steps, vtk_dir.c_str(), lumo_check::pvd_name(set).c_str());
  }
  return rc;
}
